#pragma once

// What the tests of the commands over checked files share: the entry a search records of a real
// file, lists over a real result store, a prompt that answers from a script and writes down what
// it was asked, and looks at the disk. Free of GoogleTest, so that a benchmark can use it too.

#include "engine/ResultStore.h"
#include "fileops/FilePrompt.h"
#include "fileops/TargetList.h"
#include "platform/FileSystem.h"
#include "platform/HeldFolder.h"
#include "support/StoreEntries.h"
#include "support/TempTree.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace TovTest {

/// The journals of the commands a test runs go to a state folder of this process's own, never
/// to the user's: made and set when the program starts, removed when it ends. Where none can be
/// made, a path that cannot be one, so that every journaled command fails loudly. A test of
/// the journal or of Undo sets a folder of its own over this one (`CEnvironment`).
class CTestStateHome {
public:
    CTestStateHome() {
        char path[] = "/tmp/tov-state-XXXXXX";
        m_path = mkdtemp(path) != nullptr ? path : "";
        setenv("XDG_STATE_HOME", m_path.empty() ? "/proc/tov-no-state" : m_path.c_str(), 1);
    }
    ~CTestStateHome() {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    CTestStateHome(const CTestStateHome&) = delete;
    CTestStateHome& operator=(const CTestStateHome&) = delete;

private:
    std::string m_path;
};
inline const CTestStateHome g_testStateHome;

/// The user "nobody", to whom tests that run as root give files.
constexpr uid_t Nobody = 65534;

constexpr EConfirmAnswer Yes = EConfirmAnswer::Yes;
constexpr EConfirmAnswer YesToAll = EConfirmAnswer::YesToAll;
constexpr EConfirmAnswer No = EConfirmAnswer::No;
constexpr EConfirmAnswer Cancel = EConfirmAnswer::Cancel;

/// The data a search records of a file, read from the disk now; throws when it cannot be read.
[[nodiscard]] inline CFileEntry EntryOf(const std::string& path) {
    CFileStat stat;
    int nError = 0;
    if (!StatPath(path, stat, nError))
        throw std::runtime_error(DescribeError("cannot stat", path, nError));
    CFileEntry entry;
    entry.m_strPath = path;
    entry.m_strName = std::string(NameOf(path));
    entry.m_nSize = stat.size;
    entry.m_timeModified = stat.timeModified;
    entry.m_timeCreated = stat.timeCreated;
    entry.m_nDevice = stat.device;
    entry.m_nInode = stat.inode;
    entry.m_nStamp = stat.stamp;
    return entry;
}

/// `EntryOf` as a search of the root `root` records it: with where its root ends and the
/// identities of the folders from there down to the file's folder.
[[nodiscard]] inline CFileEntry EntryOf(const std::string& path, const std::string& root) {
    CFileEntry entry = EntryOf(path);
    entry.m_nRootLength = static_cast<std::uint32_t>(root.size());
    int nError = 0;
    if (!RecordFolderChain(FolderOf(path), root.size(), entry.m_nFolderChain, nError))
        throw std::runtime_error(DescribeError("cannot open the folders of", path, nError));
    return entry;
}

/// A list of rows in order with their checks, over the results of a real store; when rows go,
/// the store removes their results, as it does for the window's lists.
class CFakeList : public ITargetList {
public:
    CFakeList(const CFakeList&) = delete;
    CFakeList& operator=(const CFakeList&) = delete;
    ~CFakeList() override = default;

    [[nodiscard]] std::vector<CFileEntry> CheckedEntries() const override {
        std::vector<CFileEntry> checked;
        for (const CRow& row : m_rows)
            if (row.bChecked)
                checked.push_back(row.entry);
        return checked;
    }
    void Uncheck(const CFileEntry& entry) override {
        for (CRow& row : m_rows)
            if (row.entry.m_nNumber == entry.m_nNumber)
                row.bChecked = false;
    }
    void UncheckAll() override {
        for (CRow& row : m_rows)
            row.bChecked = false;
    }
    void RemoveEntries(std::span<const CFileEntry* const> entries) override {
        m_batches.push_back(entries.size());
        std::vector<std::uint32_t> numbers;
        for (const CFileEntry* pEntry : entries)
            numbers.push_back(static_cast<std::uint32_t>(pEntry->m_nNumber));
        const std::unordered_set<std::uint32_t> gone(numbers.begin(), numbers.end());
        std::erase_if(m_rows, [&](const CRow& row) {
            return gone.count(static_cast<std::uint32_t>(row.entry.m_nNumber)) != 0;
        });
        Free(numbers);
    }

    /// Checks rows by their position.
    void Check(std::initializer_list<std::size_t> rows) {
        for (const std::size_t i : rows)
            m_rows.at(i).bChecked = true;
    }
    void CheckAll() {
        for (CRow& row : m_rows)
            row.bChecked = true;
    }
    /// Checks the rows of one file name only.
    void CheckOnly(std::string_view name) {
        for (CRow& row : m_rows)
            row.bChecked = row.entry.m_strName == name;
    }
    /// "name+ name-" for each row: its file name and whether it is checked.
    [[nodiscard]] std::string Rows() const {
        std::string text;
        for (const CRow& row : m_rows)
            text += (text.empty() ? "" : " ") + row.entry.m_strName + (row.bChecked ? "+" : "-");
        return text;
    }
    [[nodiscard]] std::size_t Count() const { return m_rows.size(); }
    /// The size of each `RemoveEntries` call.
    [[nodiscard]] const std::vector<std::size_t>& Batches() const { return m_batches; }

protected:
    /// One unchecked row per stored result of `list`, in number order.
    CFakeList(const CResultStore& store, EResultList list) {
        for (CFileEntry& entry : EntriesOf(store, list))
            m_rows.push_back({std::move(entry), false});
    }
    /// Has the store remove the results whose rows went.
    virtual void Free(std::span<const std::uint32_t> numbers) = 0;

private:
    struct CRow {
        CFileEntry entry;
        bool bChecked;
    };
    std::vector<CRow> m_rows;
    std::vector<std::size_t> m_batches;
};

/// The target list: a row per pair of the store.
class CFakeTargetList final : public CFakeList {
public:
    explicit CFakeTargetList(CResultStore& store)
        : CFakeList(store, EResultList::Target), m_store(store) {}

private:
    void Free(std::span<const std::uint32_t> numbers) override { m_store.RemoveTargets(numbers); }
    CResultStore& m_store;
};

/// The list of unmatched sources: a row per unmatched file of the store.
class CFakeUnmatchedList final : public CFakeList {
public:
    explicit CFakeUnmatchedList(CResultStore& store)
        : CFakeList(store, EResultList::Unmatched), m_store(store) {}

private:
    void Free(std::span<const std::uint32_t> numbers) override { m_store.RemoveUnmatched(numbers); }
    CResultStore& m_store;
};

/// Answers from queues; writes down every question and message, with the tree's root as "T".
class CScriptedPrompt final : public IFilePrompt {
public:
    explicit CScriptedPrompt(std::string root) : m_root(std::move(root)) {}

    /// Answers to `AskYesNo`, in order; No once they run out.
    std::deque<bool> m_yesNo{true};
    /// Answers to `Confirm` and `ConfirmReplace`, in order; Cancel once they run out.
    std::deque<EConfirmAnswer> m_answers;
    /// What `ChooseFolder` gives.
    std::optional<std::string> m_folder;
    std::vector<std::string> m_log;
    std::vector<CReplaceQuestion> m_replaceQuestions;
    std::size_t m_nLastDone = 0;
    /// Whether every progress step so far was the next file, one at a time, within the total.
    bool m_bProgressInOrder = true;
    /// Run while a question is open, before it is answered: what another program does to the
    /// disk in the minutes a question may stay on the screen. Emptied after it ran once.
    std::function<void()> m_whileAsked;
    /// The stages shown above the progress, in order.
    std::vector<std::string> m_stages;
    /// The progress step after which the user presses Cancel; 0 for never.
    std::size_t m_nCancelAfter = 0;

    bool AskYesNo(std::string_view text) override {
        Log("ask: " + std::string(text));
        WhileAsked();
        const bool bYes = !m_yesNo.empty() && m_yesNo.front();
        if (!m_yesNo.empty())
            m_yesNo.pop_front();
        return bYes;
    }
    EConfirmAnswer Confirm(std::string_view caption, std::string_view message,
                           std::string_view question) override {
        Log("confirm: " + std::string(caption) + " | " + std::string(message) + " | " +
            std::string(question));
        WhileAsked();
        return Next();
    }
    EConfirmAnswer ConfirmReplace(const CReplaceQuestion& question) override {
        Log("replace: " + question.strHeader + " " + question.strFileName);
        m_replaceQuestions.push_back(question);
        WhileAsked();
        return Next();
    }
    void ShowError(std::string_view text) override { Log("error: " + std::string(text)); }
    std::optional<std::string> ChooseFolder() override {
        Log("choose folder");
        return m_folder;
    }
    void ShowLeftAlone(std::span<const CLeftAlone> files) override {
        for (const CLeftAlone& file : files)
            Log((file.bFailed ? "failed: " : "left alone: ") + file.strPath + ": " +
                file.strReason);
    }
    void ProgressStage(std::string_view text) override { m_stages.emplace_back(text); }
    void ShowSummary(std::string_view text) override { Log("summary: " + std::string(text)); }
    bool Progress(std::size_t nDone, std::size_t nTotal) override {
        m_bProgressInOrder = m_bProgressInOrder && nDone == m_nLastDone + 1 && nDone <= nTotal;
        m_nLastDone = nDone;
        return m_nCancelAfter == 0 || nDone < m_nCancelAfter;
    }

    /// Everything written down, a line each.
    [[nodiscard]] std::string Log() const {
        std::string text;
        for (const std::string& line : m_log)
            text += line + "\n";
        return text;
    }

private:
    void WhileAsked() {
        if (!m_whileAsked)
            return;
        const std::function<void()> change = std::move(m_whileAsked);
        m_whileAsked = nullptr;
        change();
    }
    EConfirmAnswer Next() {
        if (m_answers.empty()) {
            Log("(no answer scripted)");
            return EConfirmAnswer::Cancel;
        }
        const EConfirmAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void Log(std::string line) {
        for (std::size_t at; (at = line.find(m_root)) != std::string::npos;)
            line.replace(at, m_root.size(), "T");
        m_log.push_back(std::move(line));
    }

    std::string m_root;
};

/// Whether anything is at `path` (a link is not followed).
[[nodiscard]] inline bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

/// The permission bits of what is at `path` (a link is not followed), 0 when nothing is.
[[nodiscard]] inline unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

/// "0644" for 0644.
[[nodiscard]] inline std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

/// Gives `path` to the user `uid` when the tests run as root (elsewhere nobody can).
inline void Own(const std::string& path, uid_t uid) {
    if (RunningAsRoot() && chown(path.c_str(), uid, uid) != 0)
        throw std::runtime_error("cannot chown " + path);
}

/// A tmpfs of 64 KiB mounted on `folder` while the object lives (a test machine runs its tests
/// as root); `Path()` is empty, and `Error()` says why, where it cannot be mounted. A full
/// destination without filling a shared file system.
class CSmallTmpfs {
public:
    explicit CSmallTmpfs(const std::string& folder) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (mount("tovtest", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0)
            m_path = folder;
        else
            m_nError = errno;
    }
    ~CSmallTmpfs() {
        if (!m_path.empty())
            umount2(m_path.c_str(), MNT_DETACH);
    }
    CSmallTmpfs(const CSmallTmpfs&) = delete;
    CSmallTmpfs& operator=(const CSmallTmpfs&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] int Error() const { return m_nError; }

private:
    std::string m_path;
    int m_nError = 0;
};

} // namespace TovTest
