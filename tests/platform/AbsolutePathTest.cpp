#include "platform/FileSystem.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

namespace {

/// Runs in the tree's folder and goes back to the old working folder when it goes.
class CInFolder {
public:
    explicit CInFolder(const std::string& path) {
        int nError = 0;
        if (!WorkingFolder(m_strOld, nError) || chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    ~CInFolder() {
        if (chdir(m_strOld.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << m_strOld;
    }
    CInFolder(const CInFolder&) = delete;
    CInFolder& operator=(const CInFolder&) = delete;

private:
    std::string m_strOld;
};

} // namespace

// A ".." takes away the name before it where that is a folder, so link names stay; after a
// link it leads to the real parent of the link's target, as the system goes.
TEST(AbsolutePathOf, KeepsLinkNamesAndTakesDotDotAsTheSystemDoes) {
    CTempTree tree;
    tree.Folder("real/inner");
    tree.File("real/file");
    tree.Link("link", tree.Path("real/inner"));
    tree.Link("lr", "real"); // relative: the system takes it from the link's folder
    tree.Link("link-to-file", tree.Path("real/file"));
    const CInFolder inReal(tree.Path("real"));
    struct CRow {
        std::string strGiven;
        EAbsolutePath eResult;
        std::string strExpected; // for Done
        int nError;              // for Unresolved
    };
    const CRow rows[] = {
        {"../link", EAbsolutePath::Done, tree.Path("link"), 0}, // a link keeps its name
        {"./inner//", EAbsolutePath::Done, tree.Path("real/inner"), 0},
        {"inner/.", EAbsolutePath::Done, tree.Path("real/inner"), 0},
        {"../link/..", EAbsolutePath::Done, tree.Path("real"), 0}, // the target's real parent
        {"../link/../file", EAbsolutePath::Done, tree.Path("real/file"), 0},
        {"../lr/inner/..", EAbsolutePath::Done, tree.Path("lr"), 0}, // the link before stays
        {"../lr/./inner/../file", EAbsolutePath::Done, tree.Path("lr/file"), 0},
        {"../lr/inner/../../link", EAbsolutePath::Done, tree.Path("link"), 0},
        {"inner/../../lr", EAbsolutePath::Done, tree.Path("lr"), 0},
        {tree.Path("lr") + "/..", EAbsolutePath::Done, tree.Root(), 0},
        {"/", EAbsolutePath::Done, "/", 0},
        {"/..//../", EAbsolutePath::Done, "/", 0},
        {"../missing/..", EAbsolutePath::Unresolved, "", ENOENT},
        {"file/..", EAbsolutePath::Unresolved, "", ENOTDIR},
        {"../link-to-file/..", EAbsolutePath::Unresolved, "", ENOTDIR},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.strGiven);
        std::string out = "old";
        int nError = 0;
        EXPECT_EQ(AbsolutePathOf(row.strGiven, out, nError), row.eResult);
        if (row.eResult == EAbsolutePath::Done) {
            EXPECT_EQ(out, row.strExpected);
        } else {
            EXPECT_EQ(nError, row.nError);
            EXPECT_EQ(out, "");
        }
    }
}
