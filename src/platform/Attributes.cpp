#include "platform/Attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsHidden(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

bool IsReadOnly(const std::string& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0;
}

bool IsSystem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    return st.st_uid != geteuid();
}

bool ClearReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    return chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}
