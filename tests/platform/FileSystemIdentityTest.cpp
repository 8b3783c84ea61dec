#include "platform/FileSystemIdentity.h"

#include "platform/FileSystem.h"
#include "support/LoopFileSystem.h"
#include "support/ShmFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

namespace {

/// The key of the file system of `path`, by an open descriptor; fails the test when none.
std::string KeyOf(const std::string& path) {
    const CFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.Get(), 0) << path;
    std::string strKey, strError;
    EXPECT_TRUE(FileSystemKeyOf(fd.Get(), strKey, strError)) << strError;
    return strKey;
}

std::string DeviceKeyOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    std::string strKey, strError;
    EXPECT_TRUE(FileSystemKeyOfDevice(st.st_dev, strKey, strError)) << strError;
    return strKey;
}

// However the path was typed (through a link to a folder) and whichever way it is asked, one
// file system has one key; asked again after the kept answers are dropped, the same.
TEST(FileSystemIdentity, OneFileSystemHasOneKey) {
    CTempTree tree;
    const std::string a = tree.File("one/a.txt", "a");
    const std::string b = tree.File("two/deeper/b.txt", "b");
    tree.Link("via-link", tree.Path("two"));
    const std::string key = KeyOf(a);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(KeyOf(b), key);
    EXPECT_EQ(KeyOf(tree.Path("via-link/deeper/b.txt")), key);
    EXPECT_EQ(DeviceKeyOf(b), key);
    ForgetFileSystemKeys();
    EXPECT_EQ(DeviceKeyOf(a), key);
    EXPECT_EQ(KeyOf(a), key);
    EXPECT_EQ(key.find('\n'), std::string::npos);
}

TEST(FileSystemIdentity, TwoFileSystemsHaveTwoKeys) {
    CTempTree tree;
    TovTest::CShmFolder shm;
    const std::string other = shm.OtherThan(tree.Root());
    if (other.empty())
        GTEST_SKIP() << "/dev/shm is missing or on the file system of the temporary folder";
    EXPECT_NE(KeyOf(tree.File("a", "a")), KeyOf(other));
}

// tmpfs has no UUID: the fallback names the type, the file system's f_fsid and the mount
// source, and two mounts of the same source are still told apart by their f_fsid.
TEST(FileSystemIdentity, FileSystemWithoutUuidGetsTheFallbackForm) {
    TovTest::CShmFolder shm;
    if (shm.Path().empty())
        GTEST_SKIP() << "no /dev/shm";
    const std::string key = KeyOf(shm.Path());
    EXPECT_EQ(key.rfind("fs:tmpfs:", 0), 0U) << key;
    EXPECT_EQ(DeviceKeyOf(shm.Path()), key);

    CTempTree tree;
    const std::string first = tree.Folder("first"), second = tree.Folder("second");
    if (mount("tov-same", first.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << ErrorText(errno);
    const bool bSecond = mount("tov-same", second.c_str(), "tmpfs", 0, "size=1m") == 0;
    const std::string firstKey = KeyOf(first), secondKey = bSecond ? KeyOf(second) : "";
    umount2(first.c_str(), MNT_DETACH);
    if (bSecond)
        umount2(second.c_str(), MNT_DETACH);
    ASSERT_TRUE(bSecond);
    EXPECT_EQ(firstKey.rfind("fs:tmpfs:", 0), 0U) << firstKey;
    EXPECT_NE(firstKey.find(":tov-same"), std::string::npos) << firstKey;
    EXPECT_NE(firstKey, secondKey);
}

// A file system with a UUID is known by it, wherever it is mounted: after an unmount and a
// mount at another folder (and a device number handed out afresh) the key is the same.
TEST(FileSystemIdentity, FileSystemWithUuidIsKnownByItWhereverMounted) {
    CTempTree tree;
    const std::string uuid = "0b5e6c1a-1111-4222-8333-944455556666";
    TovTest::CLoopFileSystem disk(tree.Path("disk.img"), uuid);
    if (!disk.Mount(tree.Folder("here")))
        GTEST_SKIP() << disk.Why();
    const std::string key = KeyOf(tree.Path("here"));
    EXPECT_EQ(key, "uuid:" + uuid);
    EXPECT_EQ(DeviceKeyOf(tree.Path("here")), key);

    ASSERT_TRUE(disk.Mount(tree.Folder("elsewhere/renamed"))) << disk.Why();
    ForgetFileSystemKeys();
    EXPECT_EQ(KeyOf(tree.Path("elsewhere/renamed")), key);
}

TEST(FileSystemIdentity, DeviceWithoutMountIsAnError) {
    std::string strKey, strError;
    EXPECT_FALSE(FileSystemKeyOfDevice(makedev(4000, 12345), strKey, strError));
    EXPECT_NE(strError.find("4000:12345"), std::string::npos) << strError;

    std::string strFdError;
    EXPECT_FALSE(FileSystemKeyOf(-1, strKey, strFdError));
    EXPECT_FALSE(strFdError.empty());
}

} // namespace
