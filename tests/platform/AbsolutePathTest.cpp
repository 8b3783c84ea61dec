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

TEST(AbsolutePathOf, KeepsLinkNamesAndTakesDotDotAgainstTheRealFolders) {
    CTempTree tree;
    tree.Folder("real/inner");
    tree.Link("link", tree.Path("real/inner"));
    const CInFolder inTree(tree.Root());
    struct CRow {
        const char* pGiven;
        EAbsolutePath eResult;
        std::string strExpected;
    };
    const CRow rows[] = {
        {"link", EAbsolutePath::Done, tree.Path("link")}, // a link keeps its name
        {"./real//inner/", EAbsolutePath::Done, tree.Path("real/inner")},
        {"link/..", EAbsolutePath::Done, tree.Path("real")}, // the real parent, not the tree
        {"missing/..", EAbsolutePath::Unresolved, ""},
        {"/", EAbsolutePath::Done, "/"},
    };
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.pGiven);
        std::string out;
        int nError = 0;
        EXPECT_EQ(AbsolutePathOf(row.pGiven, out, nError), row.eResult);
        if (row.eResult == EAbsolutePath::Done)
            EXPECT_EQ(out, row.strExpected);
        else
            EXPECT_EQ(nError, ENOENT);
    }
}
