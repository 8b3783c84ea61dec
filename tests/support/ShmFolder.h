#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace TovTest {

/// A folder in /dev/shm, removed with everything below it when the object goes: on another file
/// system than the temporary folder where this machine has one, for what must work between two.
class CShmFolder {
public:
    CShmFolder() {
        char pattern[] = "/dev/shm/tov-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_path = pattern;
    }
    ~CShmFolder() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    CShmFolder(const CShmFolder&) = delete;
    CShmFolder& operator=(const CShmFolder&) = delete;

    /// Empty when there is no /dev/shm.
    [[nodiscard]] const std::string& Path() const { return m_path; }
    /// Empty when there is no /dev/shm or it is the same file system as `other`.
    [[nodiscard]] std::string OtherThan(const std::string& other) const {
        struct stat a {
        }, b{};
        if (m_path.empty() || stat(m_path.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0 ||
            a.st_dev == b.st_dev)
            return {};
        return m_path;
    }

private:
    std::string m_path;
};

} // namespace TovTest
