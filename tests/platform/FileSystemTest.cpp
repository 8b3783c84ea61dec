#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

CFileDescriptor OpenFolder(const std::string& path) {
    return CFileDescriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::multiset<std::string> NamesOf(const CFolderListing& listing) {
    std::multiset<std::string> names;
    for (std::size_t i = 0; i < listing.Count(); ++i)
        names.emplace(listing.Name(i));
    return names;
}

} // namespace

// A folder whose entries take several reads of the system, read again through the same
// descriptor: every entry once each time, with its kind, "." and ".." left out.
TEST(FolderListing, ListsAFolderOfManyReadsWholeAndAgainThroughTheSameDescriptor) {
    CTempTree tree;
    std::multiset<std::string> expected;
    // 3,000 entries of 60-byte names: well over 100 KiB of entries.
    for (int i = 0; i < 3000; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 60 - name.size(), i % 2 ? 'f' : 'd');
        if (i % 2)
            tree.File(name, "x");
        else
            tree.Folder(name);
        expected.insert(name);
    }
    const CFileDescriptor folder = OpenFolder(tree.Root());
    ASSERT_TRUE(folder);
    CFolderListing listing;
    for (const char* round : {"first", "again", "after the descriptor was read to its end"}) {
        SCOPED_TRACE(round);
        int nError = 0;
        ASSERT_TRUE(listing.Read(folder.Get(), nError)) << ErrorText(nError);
        EXPECT_EQ(NamesOf(listing), expected);
        for (std::size_t i = 0; i < listing.Count(); ++i) {
            const unsigned char nExpected = listing.Name(i)[0] == 'f' ? DT_REG : DT_DIR;
            if (listing.Type(i) != DT_UNKNOWN) // a file system may not tell
                ASSERT_EQ(listing.Type(i), nExpected) << listing.Name(i);
            ASSERT_STREQ(listing.CName(i), std::string(listing.Name(i)).c_str());
        }
        // The caller's own reading leaves the descriptor at the end; the next listing still
        // starts at the beginning.
        DIR* dir = fdopendir(dup(folder.Get()));
        ASSERT_NE(dir, nullptr);
        while (readdir(dir) != nullptr) {
        }
        closedir(dir);
    }
}

TEST(FolderListing, AFolderThatCannotBeListedFailsWithWhy) {
    CTempTree tree;
    tree.File("file", "x");
    tree.Folder("gone");
    struct CCase {
        const char* name;
        CFileDescriptor fd;
        int nError;
    } cases[] = {
        {"a file", CFileDescriptor(open(tree.Path("file").c_str(), O_RDONLY | O_CLOEXEC)), ENOTDIR},
        {"a folder removed while it is held open", OpenFolder(tree.Path("gone")), ENOENT},
        {"a descriptor that only names a folder",
         CFileDescriptor(open(tree.Root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), EBADF},
    };
    ASSERT_EQ(rmdir(tree.Path("gone").c_str()), 0);
    for (CCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.fd);
        CFolderListing listing;
        int nError = 0;
        EXPECT_FALSE(listing.Read(c.fd.Get(), nError));
        EXPECT_EQ(nError, c.nError) << ErrorText(nError);
        EXPECT_EQ(listing.Count(), 0u);
    }
}
