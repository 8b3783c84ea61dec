#include "platform/BirthTime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

bool KeepsBirthTime(const std::string& path, bool& bKept, int& nError) {
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BTIME,
              &sx) != 0) {
        if (errno != ENOSYS) {
            nError = errno;
            return false;
        }
        // An old kernel: the stat calls in use report no birth time for any file.
        bKept = false;
        return true;
    }
    bKept = (sx.stx_mask & STATX_BTIME) != 0;
    return true;
}
