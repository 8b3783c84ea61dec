#include "engine/ContentCompare.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

class CReader {
public:
    explicit CReader(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd >= 0)
            posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~CReader() {
        if (m_fd >= 0)
            close(m_fd);
    }
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }

    /// Fills the buffer as far as the file goes; -1 on a read error.
    ssize_t Fill(char* buffer, std::size_t nSize) {
        std::size_t nDone = 0;
        while (nDone < nSize) {
            const ssize_t n = read(m_fd, buffer + nDone, nSize - nDone);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            nDone += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(nDone);
    }

private:
    int m_fd;
};

constexpr std::size_t BlockSize = 64 * 1024;

} // namespace

bool CompareFileContents(const std::string& sourcePath, const std::string& targetPath,
                         const std::function<bool()>& yieldStep) {
    CReader source(sourcePath);
    if (!source.IsOpen())
        return false;
    CReader target(targetPath);
    if (!target.IsOpen())
        return false;
    std::vector<char> sourceBlock(BlockSize);
    std::vector<char> targetBlock(BlockSize);
    for (;;) {
        const ssize_t nSource = source.Fill(sourceBlock.data(), BlockSize);
        const ssize_t nTarget = target.Fill(targetBlock.data(), BlockSize);
        if (nSource < 0 || nTarget < 0 || nSource != nTarget)
            return false;
        if (nSource == 0)
            return true;
        if (std::memcmp(sourceBlock.data(), targetBlock.data(), static_cast<std::size_t>(nSource)) != 0)
            return false;
        if (yieldStep())
            return false;
        if (static_cast<std::size_t>(nSource) < BlockSize) {
            // Both ended together; a file that grew since would show in the next read, so
            // make sure neither has more.
            char extra = 0;
            const ssize_t nMoreSource = source.Fill(&extra, 1);
            const ssize_t nMoreTarget = target.Fill(&extra, 1);
            return nMoreSource == 0 && nMoreTarget == 0;
        }
    }
}
