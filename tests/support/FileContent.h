#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace TovTest {

/// Every byte of the file at `path`; empty when it cannot be read.
[[nodiscard]] inline std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace TovTest
