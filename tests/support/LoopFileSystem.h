#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TovTest {

/// A small ext4 file system with a UUID of the test's choosing, in an image file, loop-mounted
/// while the object lives: a real file system with a UUID, whose first files get the same
/// inode numbers as those of another made the same way, and which can be mounted again at
/// another folder. Needs root, mkfs.ext4 and loop devices; `Why` says what was missing where
/// `IsMounted` is false. Declare it after the temporary tree that holds the image, so that it
/// is unmounted before the tree goes.
class CLoopFileSystem {
public:
    CLoopFileSystem(const std::string& image, const std::string& uuid) : m_image(image) {
        if (geteuid() != 0) {
            m_why = "needs root to mount a file system";
            return;
        }
        const std::string make = "truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -U " + uuid +
                                 " '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            m_why = "cannot make an ext4 image (mkfs.ext4)";
    }
    ~CLoopFileSystem() { Unmount(); }
    CLoopFileSystem(const CLoopFileSystem&) = delete;
    CLoopFileSystem& operator=(const CLoopFileSystem&) = delete;

    /// Mounts the image at `folder` (an existing empty folder); false with `Why` set.
    bool Mount(const std::string& folder) {
        if (!m_why.empty())
            return false;
        Unmount();
        const std::string command =
            "mount -o loop '" + m_image + "' '" + folder + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            m_why = "cannot loop-mount a file system here";
            return false;
        }
        m_mountPoint = folder;
        return true;
    }
    void Unmount() {
        if (!m_mountPoint.empty())
            umount2(m_mountPoint.c_str(), MNT_DETACH);
        m_mountPoint.clear();
    }
    [[nodiscard]] bool IsMounted() const { return !m_mountPoint.empty(); }
    [[nodiscard]] const std::string& Why() const { return m_why; }

private:
    std::string m_image;
    std::string m_mountPoint;
    std::string m_why;
};

} // namespace TovTest
