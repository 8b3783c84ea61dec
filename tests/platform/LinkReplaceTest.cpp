// Replacing a copy by a hard link or a clone of its source, on real files: done whole, refused
// with the target untouched, and a failure at every step leaving the target as it was.

#include "platform/LinkReplace.h"
#include "support/FileContent.h"
#include "support/ShmFolder.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using TovTest::Content;

/// Larger than one piece of the comparison, so that the second piece is compared too.
constexpr std::size_t kSize = 300'000;

struct stat LStat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

/// The names in `folder`, sorted, each followed by a blank: shows a temporary left behind.
std::string Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

/// A clone made by copying the bytes, where no file system at hand clones.
int CopyForClone(int fdTo, int fdFrom) {
    off_t nIn = 0;
    off_t nOut = 0;
    for (;;) {
        const ssize_t n = copy_file_range(fdFrom, &nIn, fdTo, &nOut, 1 << 20, 0);
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
    }
}

/// The step at which the hook fails, and what it does there first.
ELinkStep g_failAt = ELinkStep::OpenFiles;
int g_nFailWith = 0;
std::function<void()> g_atStep;

int StepHook(ELinkStep step) {
    if (step != g_failAt)
        return 0;
    if (g_atStep)
        g_atStep();
    return g_nFailWith;
}

/// A source s/a.bin and its copy t/a.bin, with both folders held open.
class LinkReplaceTest : public ::testing::Test {
public:
    /// What the search would record of the entry `name` in the held folder `dirFd`.
    static CFileStat Record(int dirFd, const char* name) {
        CFileStat stat;
        int nError = 0;
        EXPECT_TRUE(StatAt(dirFd, name, false, stat, nError)) << name << ": " << ErrorText(nError);
        return stat;
    }
    [[nodiscard]] int TargetFolder() const { return m_fdTarget; }

protected:
    void SetUp() override {
        m_content = PatternText(kSize, 'k');
        m_strSource = m_tree.File("s/a.bin", m_content);
        m_strTarget = m_tree.File("t/a.bin", m_content);
        m_tree.Chmod("s/a.bin", 0644);
        m_tree.Chmod("t/a.bin", 0644);
        m_tree.SetModified("t/a.bin", 1'000'000'000);
        Hold();
    }
    void TearDown() override {
        g_pfnLinkStep = nullptr;
        g_pfnClone = nullptr;
        g_atStep = nullptr;
        g_nFailWith = 0;
        Release();
    }
    void Hold() {
        Release();
        m_fdSource = open(m_tree.Path("s").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_fdTarget = open(m_tree.Path("t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_fdSource, 0);
        ASSERT_GE(m_fdTarget, 0);
    }
    void Release() {
        if (m_fdSource >= 0)
            close(m_fdSource);
        if (m_fdTarget >= 0)
            close(m_fdTarget);
        m_fdSource = m_fdTarget = -1;
    }
    void RecordBoth() {
        m_target = Record(m_fdTarget, "a.bin");
        m_source = Record(m_fdSource, "a.bin");
    }
    CLinkResult Replace(ELinkKind kind) {
        // The sides only view the folders' paths: the strings must outlive the call.
        const std::string targetFolder = m_tree.Path("t");
        const std::string sourceFolder = m_tree.Path("s");
        const CLinkSide target{m_fdTarget, targetFolder, "a.bin", m_target};
        const CLinkSide source{m_fdSource, sourceFolder, "a.bin", m_source};
        return ReplaceWithLink(target, source, kind);
    }
    /// The target is the file it was, with its bytes, and nothing was left beside it.
    void ExpectTargetAsItWas(const struct stat& before, const std::string& strNames = "a.bin ") {
        const struct stat now = LStat(m_strTarget);
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_nlink, before.st_nlink);
        EXPECT_EQ(Content(m_strTarget), m_content);
        EXPECT_EQ(Names(m_tree.Path("t")), strNames);
        EXPECT_EQ(LStat(m_strSource).st_nlink, 1U);
    }

    CTempTree m_tree;
    std::string m_content;
    std::string m_strSource;
    std::string m_strTarget;
    int m_fdSource = -1;
    int m_fdTarget = -1;
    CFileStat m_source;
    CFileStat m_target;
};

TEST_F(LinkReplaceTest, AHardLinkTakesTheTargetsNameAndFreesItsSize) {
    RecordBoth();
    const CLinkResult result = Replace(ELinkKind::HardLink);
    ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
    EXPECT_EQ(result.strError, "");
    EXPECT_EQ(LStat(m_strTarget).st_ino, LStat(m_strSource).st_ino);
    EXPECT_EQ(LStat(m_strSource).st_nlink, 2U);
    EXPECT_EQ(Content(m_strTarget), m_content);
    EXPECT_EQ(result.nBytesFreed, kSize);
    EXPECT_EQ(result.target.Id(), m_source.Id());
    EXPECT_EQ(Names(m_tree.Path("t")), "a.bin ");
}

TEST_F(LinkReplaceTest, ATargetWithAnotherNameFreesNothingAndTheOtherNameKeepsItsBytes) {
    m_tree.HardLink("t/also.bin", "t/a.bin");
    RecordBoth();
    const CLinkResult result = Replace(ELinkKind::HardLink);
    ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
    EXPECT_EQ(result.nBytesFreed, 0U);
    EXPECT_EQ(LStat(m_tree.Path("t/also.bin")).st_ino, m_target.inode);
    EXPECT_EQ(LStat(m_tree.Path("t/also.bin")).st_nlink, 1U);
    EXPECT_EQ(Content(m_tree.Path("t/also.bin")), m_content);
}

TEST_F(LinkReplaceTest, ACloneKeepsTheTargetsOwnModeTimesAndAttributes) {
    g_pfnClone = &CopyForClone;
    m_tree.Chmod("t/a.bin", 0640);
    const bool bAttribute = setxattr(m_strTarget.c_str(), "user.tov-note", "kept", 4, 0) == 0;
    m_tree.SetModified("t/a.bin", 1'000'000'000);
    RecordBoth();
    const struct stat before = LStat(m_strTarget);
    const CLinkResult result = Replace(ELinkKind::Clone);
    ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
    const struct stat now = LStat(m_strTarget);
    EXPECT_NE(now.st_ino, before.st_ino);
    EXPECT_NE(now.st_ino, LStat(m_strSource).st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0640U);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_EQ(Content(m_strTarget), m_content);
    EXPECT_EQ(result.nBytesFreed, static_cast<std::uint64_t>(before.st_blocks) * 512);
    if (bAttribute) {
        char value[16] = "";
        EXPECT_EQ(getxattr(m_strTarget.c_str(), "user.tov-note", value, sizeof value), 4);
        EXPECT_EQ(std::string(value, 4), "kept");
    }
    EXPECT_EQ(Names(m_tree.Path("t")), "a.bin ");
}

// A real clone where the file system can make one; elsewhere the refusal says so and the target
// stays. No file system here may clone (ext4 and tmpfs cannot): then only the refusal is seen.
TEST_F(LinkReplaceTest, ARealCloneIsMadeOrRefusedAsNotSupported) {
    TovTest::CShmFolder shm;
    std::vector<std::string> folders = {m_tree.Root()};
    if (!shm.Path().empty())
        folders.push_back(shm.Path());
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string sourcePath = folder + "/clone-source";
        const std::string targetPath = folder + "/clone-target";
        {
            std::FILE* pSource = std::fopen(sourcePath.c_str(), "wb");
            std::FILE* pTarget = std::fopen(targetPath.c_str(), "wb");
            ASSERT_TRUE(pSource && pTarget);
            std::fwrite(m_content.data(), 1, m_content.size(), pSource);
            std::fwrite(m_content.data(), 1, m_content.size(), pTarget);
            std::fclose(pSource);
            std::fclose(pTarget);
        }
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const struct stat before = LStat(targetPath);
        const CLinkSide target{fd, folder, "clone-target", Record(fd, "clone-target")};
        const CLinkSide source{fd, folder, "clone-source", Record(fd, "clone-source")};
        const CLinkResult result = ReplaceWithLink(target, source, ELinkKind::Clone);
        if (result.outcome == ELinkOutcome::CloneNotSupported) {
            std::printf("[ info ] %s cannot clone: %s\n", folder.c_str(), result.strError.c_str());
            EXPECT_EQ(LStat(targetPath).st_ino, before.st_ino);
        } else {
            ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
            EXPECT_NE(LStat(targetPath).st_ino, LStat(sourcePath).st_ino);
        }
        EXPECT_EQ(Content(targetPath), m_content);
        close(fd);
        for (const auto& item : fs::directory_iterator(folder))
            EXPECT_FALSE(item.path().filename().string().starts_with(".tov-link-"));
        fs::remove(sourcePath);
        fs::remove(targetPath);
    }
}

/// A refusal: what is done to the files after they were recorded (or to the records), what the
/// outcome is.
struct CRefusal {
    const char* pszName;
    ELinkKind kind;
    std::function<void(LinkReplaceTest&, CTempTree&, CFileStat&, CFileStat&)> change;
    ELinkOutcome expected;
};

class LinkReplaceRefusalTest : public LinkReplaceTest,
                               public ::testing::WithParamInterface<CRefusal> {};

TEST_P(LinkReplaceRefusalTest, IsRefusedAndTheTargetStays) {
    const CRefusal& refusal = GetParam();
    RecordBoth();
    refusal.change(*this, m_tree, m_target, m_source);
    const struct stat before = LStat(m_strTarget);
    const std::string content = Content(m_strTarget);
    const CLinkResult result = Replace(refusal.kind);
    EXPECT_EQ(result.outcome, refusal.expected) << result.strError;
    EXPECT_NE(result.strError, "");
    EXPECT_EQ(result.nBytesFreed, 0U);
    EXPECT_EQ(LStat(m_strTarget).st_ino, before.st_ino);
    EXPECT_EQ(Content(m_strTarget), content);
    for (const auto& item : fs::directory_iterator(m_tree.Path("t")))
        EXPECT_FALSE(item.path().filename().string().starts_with(".tov-link-"));
}

void Rewrite(CTempTree& tree, const char* relative, std::size_t nAt) {
    std::string content = Content(tree.Path(relative));
    content[nAt] = static_cast<char>(content[nAt] ^ 1);
    tree.File(relative, content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkReplaceRefusalTest,
    ::testing::Values(
        CRefusal{"OneByteDiffersInTheSecondPiece", ELinkKind::HardLink,
                 [](LinkReplaceTest&, CTempTree& tree, CFileStat& target, CFileStat&) {
                     Rewrite(tree, "t/a.bin", kSize - 7);
                     int nError = 0;
                     StatPath(tree.Path("t/a.bin"), target, nError);
                 },
                 ELinkOutcome::ContentsDiffer},
        CRefusal{"SizesDiffer", ELinkKind::Clone,
                 [](LinkReplaceTest&, CTempTree& tree, CFileStat& target, CFileStat&) {
                     tree.File("t/a.bin", PatternText(kSize + 1, 'k'));
                     int nError = 0;
                     StatPath(tree.Path("t/a.bin"), target, nError);
                 },
                 ELinkOutcome::ContentsDiffer},
        CRefusal{"TargetChangedSinceFound", ELinkKind::HardLink,
                 [](LinkReplaceTest&, CTempTree& tree, CFileStat&, CFileStat&) {
                     Rewrite(tree, "t/a.bin", 3);
                 },
                 ELinkOutcome::Changed},
        CRefusal{"SourceChangedSinceFound", ELinkKind::Clone,
                 [](LinkReplaceTest&, CTempTree& tree, CFileStat&, CFileStat&) {
                     Rewrite(tree, "s/a.bin", 3);
                 },
                 ELinkOutcome::Changed},
        CRefusal{"TargetGone", ELinkKind::HardLink,
                 [](LinkReplaceTest&, CTempTree& tree, CFileStat&, CFileStat&) {
                     fs::rename(tree.Path("t/a.bin"), tree.Path("t/b.bin"));
                     tree.File("t/a.bin", Content(tree.Path("t/b.bin")));
                     fs::remove(tree.Path("t/b.bin"));
                 },
                 ELinkOutcome::Changed},
        CRefusal{"TargetSwappedForALinkToAnEqualFile", ELinkKind::HardLink,
                 [](LinkReplaceTest&, CTempTree& tree, CFileStat&, CFileStat&) {
                     tree.File("elsewhere/a.bin", Content(tree.Path("t/a.bin")));
                     fs::remove(tree.Path("t/a.bin"));
                     tree.Link("t/a.bin", tree.Path("elsewhere/a.bin"));
                 },
                 ELinkOutcome::NotRegular},
        CRefusal{"AlreadyTheSameFile", ELinkKind::HardLink,
                 [](LinkReplaceTest& test, CTempTree& tree, CFileStat& target, CFileStat&) {
                     fs::remove(tree.Path("t/a.bin"));
                     tree.HardLink("t/a.bin", "s/a.bin");
                     target = LinkReplaceTest::Record(test.TargetFolder(), "a.bin");
                 },
                 ELinkOutcome::SameFile},
        CRefusal{"ALinkWouldOpenAPrivateTarget", ELinkKind::HardLink,
                 [](LinkReplaceTest& test, CTempTree& tree, CFileStat& target, CFileStat&) {
                     tree.Chmod("t/a.bin", 0600);
                     target = LinkReplaceTest::Record(test.TargetFolder(), "a.bin");
                 },
                 ELinkOutcome::MetadataDiffers},
        CRefusal{"RecordedAsAFifo", ELinkKind::Clone,
                 [](LinkReplaceTest&, CTempTree&, CFileStat& target, CFileStat&) {
                     target.kind = EFileKind::Other;
                 },
                 ELinkOutcome::NotRegular},
        CRefusal{
            "RecordedOnAnotherFileSystem", ELinkKind::HardLink,
            [](LinkReplaceTest&, CTempTree&, CFileStat&, CFileStat& source) { source.device ^= 1; },
            ELinkOutcome::OtherFileSystem}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LinkReplaceTest, ASourceOnAnotherFileSystemIsRefused) {
    TovTest::CShmFolder shm;
    const std::string other = shm.OtherThan(m_tree.Root());
    if (other.empty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    {
        std::FILE* pFile = std::fopen((other + "/a.bin").c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        std::fwrite(m_content.data(), 1, m_content.size(), pFile);
        std::fclose(pFile);
    }
    const int fdOther = open(other.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdOther, 0);
    const struct stat before = LStat(m_strTarget);
    const std::string targetFolder = m_tree.Path("t");
    const CLinkSide target{m_fdTarget, targetFolder, "a.bin", Record(m_fdTarget, "a.bin")};
    const CLinkSide source{fdOther, other, "a.bin", Record(fdOther, "a.bin")};
    for (const ELinkKind kind : {ELinkKind::HardLink, ELinkKind::Clone})
        EXPECT_EQ(ReplaceWithLink(target, source, kind).outcome, ELinkOutcome::OtherFileSystem);
    close(fdOther);
    ExpectTargetAsItWas(before);
}

/// A failure at one step, for a link or a clone.
struct CFailure {
    ELinkStep step;
    ELinkKind kind;
    const char* pszName;
};

class LinkReplaceFailureTest : public LinkReplaceTest,
                               public ::testing::WithParamInterface<CFailure> {};

TEST_P(LinkReplaceFailureTest, LeavesTheTargetAsItWasAndNothingBeside) {
    g_pfnClone = &CopyForClone;
    g_pfnLinkStep = &StepHook;
    g_failAt = GetParam().step;
    g_nFailWith = EIO;
    RecordBoth();
    const struct stat before = LStat(m_strTarget);
    const CLinkResult result = Replace(GetParam().kind);
    EXPECT_EQ(result.outcome, ELinkOutcome::Failed) << result.strError;
    EXPECT_EQ(result.nError, EIO);
    EXPECT_NE(result.strError.find("Input/output error"), std::string::npos) << result.strError;
    EXPECT_EQ(result.nBytesFreed, 0U);
    ExpectTargetAsItWas(before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LinkReplaceFailureTest,
    ::testing::Values(CFailure{ELinkStep::OpenFiles, ELinkKind::HardLink, "LinkOpen"},
                      CFailure{ELinkStep::Compare, ELinkKind::HardLink, "LinkCompare"},
                      CFailure{ELinkStep::MakeTemporary, ELinkKind::HardLink, "LinkMake"},
                      CFailure{ELinkStep::CheckTemporary, ELinkKind::HardLink, "LinkCheck"},
                      CFailure{ELinkStep::Place, ELinkKind::HardLink, "LinkPlace"},
                      CFailure{ELinkStep::Flush, ELinkKind::HardLink, "LinkFlush"},
                      CFailure{ELinkStep::OpenFiles, ELinkKind::Clone, "CloneOpen"},
                      CFailure{ELinkStep::Compare, ELinkKind::Clone, "CloneCompare"},
                      CFailure{ELinkStep::MakeTemporary, ELinkKind::Clone, "CloneMake"},
                      CFailure{ELinkStep::CopyMetadata, ELinkKind::Clone, "CloneMetadata"},
                      CFailure{ELinkStep::CheckTemporary, ELinkKind::Clone, "CloneCheck"},
                      CFailure{ELinkStep::Place, ELinkKind::Clone, "ClonePlace"},
                      CFailure{ELinkStep::Flush, ELinkKind::Clone, "CloneFlush"}),
    [](const auto& row) { return std::string(row.param.pszName); });

TEST_F(LinkReplaceTest, AnOldTargetThatCannotBeRemovedIsNamedAndCountsNoBytes) {
    g_pfnLinkStep = &StepHook;
    g_failAt = ELinkStep::RemoveOld;
    g_nFailWith = EIO;
    RecordBoth();
    const CLinkResult result = Replace(ELinkKind::HardLink);
    ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
    EXPECT_EQ(LStat(m_strTarget).st_ino, LStat(m_strSource).st_ino);
    EXPECT_EQ(result.nBytesFreed, 0U);
    EXPECT_NE(result.strError.find("stays as " + m_tree.Path("t/.tov-link-")), std::string::npos)
        << result.strError;
    // The old target is kept whole under its hidden name.
    for (const auto& item : fs::directory_iterator(m_tree.Path("t"))) {
        if (item.path().filename().string().starts_with(".tov-link-")) {
            EXPECT_EQ(LStat(item.path().string()).st_ino, m_target.inode);
        }
    }
}

// The moments between the last check and the exchange: a change to the target, or another file
// put in its place, is seen and the target's name keeps what it holds then.
TEST_F(LinkReplaceTest, ATargetChangedJustBeforeTheExchangeStays) {
    g_pfnLinkStep = &StepHook;
    g_failAt = ELinkStep::CheckTemporary;
    g_atStep = [this] { Rewrite(m_tree, "t/a.bin", 10); };
    RecordBoth();
    const CLinkResult result = Replace(ELinkKind::HardLink);
    EXPECT_EQ(result.outcome, ELinkOutcome::Changed) << result.strError;
    EXPECT_EQ(LStat(m_strTarget).st_ino, m_target.inode);
    EXPECT_NE(Content(m_strTarget), m_content);
    EXPECT_EQ(Names(m_tree.Path("t")), "a.bin ");
}

TEST_F(LinkReplaceTest, AFilePutInTheTargetsPlaceAtTheExchangeIsPutBack) {
    g_pfnLinkStep = &StepHook;
    g_failAt = ELinkStep::Place;
    const std::string intruder = m_tree.File("t/intruder", m_content);
    const ino_t nIntruder = LStat(intruder).st_ino;
    g_atStep = [&] { fs::rename(intruder, m_strTarget); };
    RecordBoth();
    const CLinkResult result = Replace(ELinkKind::HardLink);
    EXPECT_EQ(result.outcome, ELinkOutcome::Changed) << result.strError;
    EXPECT_EQ(LStat(m_strTarget).st_ino, nIntruder);
    EXPECT_EQ(LStat(m_strSource).st_nlink, 1U);
    EXPECT_EQ(Names(m_tree.Path("t")), "a.bin ");
}

// The held folder is where the replacement happens, whatever its path leads to by then.
TEST_F(LinkReplaceTest, AFolderSwappedForALinkDoesNotSteerTheReplacement) {
    RecordBoth();
    const std::string decoy = m_tree.File("decoy/a.bin", m_content);
    const ino_t nDecoy = LStat(decoy).st_ino;
    fs::rename(m_tree.Path("t"), m_tree.Path("t-moved"));
    m_tree.Link("t", m_tree.Path("decoy"));
    const CLinkResult result = Replace(ELinkKind::HardLink);
    ASSERT_EQ(result.outcome, ELinkOutcome::Replaced) << result.strError;
    EXPECT_EQ(LStat(m_tree.Path("t-moved/a.bin")).st_ino, LStat(m_strSource).st_ino);
    EXPECT_EQ(LStat(decoy).st_ino, nDecoy);
    EXPECT_EQ(LStat(decoy).st_nlink, 1U);
}

TEST_F(LinkReplaceTest, ASeparatedLinkGetsItsOwnBytesAndTheSourceKeepsItsOwn) {
    RecordBoth();
    ASSERT_EQ(Replace(ELinkKind::HardLink).outcome, ELinkOutcome::Replaced);
    std::string strError;
    // Not the file it was linked to: refused, untouched.
    EXPECT_FALSE(SeparateLinkAt(m_fdTarget, m_tree.Path("t"), "a.bin", m_target.Id(), strError));
    EXPECT_NE(strError.find("no longer the file"), std::string::npos) << strError;
    EXPECT_EQ(LStat(m_strTarget).st_ino, LStat(m_strSource).st_ino);

    ASSERT_TRUE(SeparateLinkAt(m_fdTarget, m_tree.Path("t"), "a.bin", m_source.Id(), strError))
        << strError;
    const struct stat target = LStat(m_strTarget);
    EXPECT_NE(target.st_ino, LStat(m_strSource).st_ino);
    EXPECT_EQ(target.st_nlink, 1U);
    EXPECT_EQ(LStat(m_strSource).st_nlink, 1U);
    EXPECT_EQ(target.st_mode & 07777, 0644U);
    EXPECT_EQ(Content(m_strTarget), m_content);
    EXPECT_EQ(Content(m_strSource), m_content);
    EXPECT_EQ(Names(m_tree.Path("t")), "a.bin ");
}

} // namespace
