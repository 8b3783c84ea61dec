#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace TovTest {

/// Every byte of the file at `path`; empty when it cannot be read.
[[nodiscard]] inline std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// What `lstat` says of a path: its type bits and, for a link, its target; "missing" when
/// there is nothing.
[[nodiscard]] inline std::string EntryState(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    std::string state = std::to_string(st.st_mode & S_IFMT);
    if (S_ISLNK(st.st_mode)) {
        std::error_code error;
        state += " -> " + std::filesystem::read_symlink(path, error).string();
    }
    return state;
}

} // namespace TovTest
