#include "fileops/FileOperations.h"

#include "fileops/LastCopyGuard.h"
#include "platform/Attributes.h"
#include "platform/FileActions.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "platform/TimeFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

namespace {

/// Rows leave the list in batches of this many files: each batch costs one pass over the list,
/// so a hundred thousand files cost a hundred passes, not a hundred thousand.
constexpr std::size_t RemovalBatch = 1000;

/// "Delete %d checked files?" with the count.
std::string WithCount(std::string_view pattern, std::size_t nCount) {
    const std::size_t nAt = pattern.find("%d");
    std::string text(pattern.substr(0, nAt));
    text += std::to_string(nCount);
    text += pattern.substr(nAt + 2);
    return text;
}

std::string SizeLine(std::uint64_t nSize) {
    return "size: " + FormatByteCount(nSize) + " bytes";
}

std::string ModifiedLine(std::int64_t time) {
    return "modified: " + FormatLocalTime(time, "%x, %X");
}

/// A system file (`IsSystem`), from the data just read rather than another look at the disk.
bool IsOwnedByOther(const CFileStat& now) {
    return now.uid != geteuid();
}

/// What the answer to a question about one file means for it.
enum class EGo : std::uint8_t { Go, Skip, Cancel };

/// What a file in the destination folder is, for the replace question; each kind has its own
/// Yes To All.
enum class EReplaceKind : std::uint8_t { Plain, ReadOnly, System };

/// A file that stands where a moved or copied file is to go.
struct CInTheWay {
    EReplaceKind kind;
    /// Its read-only state must be cleared before it is replaced.
    bool bReadOnly;
};

/// What the file `existing` at `destination` is, for the replace question. Only a regular
/// file is looked into: the attributes of a link are its target's, and replacing the link
/// leaves its target alone.
CInTheWay InTheWay(const CFileStat& existing, const std::string& destination) {
    const bool bRegular = existing.kind == EFileKind::Regular;
    const bool bReadOnly = bRegular && IsReadOnly(destination);
    const EReplaceKind kind = bRegular && IsSystem(destination) ? EReplaceKind::System
                              : bReadOnly                       ? EReplaceKind::ReadOnly
                                                                : EReplaceKind::Plain;
    return {kind, bReadOnly};
}

/// The write permission given to a file for an action, taken back when the action does not
/// complete.
class CClearedReadOnly {
public:
    /// Gives the owner the write bit; `nMode` is the mode read before, restored on failure.
    /// A file whose mode cannot be changed is acted on as it is: the system does not need the
    /// write bit to delete or rename a file, only to write into it.
    void Clear(const std::string& path, std::uint32_t nMode) {
        m_path = path;
        m_nMode = nMode;
        m_bCleared = ClearReadOnly(path);
    }
    [[nodiscard]] bool Cleared() const { return m_bCleared; }
    [[nodiscard]] std::uint32_t Mode() const { return m_nMode; }
    /// Gives the mode back after a failure; an error line for the report when that fails too.
    [[nodiscard]] std::string Restore() {
        if (!m_bCleared)
            return {};
        m_bCleared = false;
        int nError = 0;
        if (SetFileMode(m_path, m_nMode, nError))
            return {};
        return "\n" + DescribeError("cannot make read-only again", m_path, nError);
    }

private:
    std::string m_path;
    std::uint32_t m_nMode = 0;
    bool m_bCleared = false;
};

/// The state of one command over the checked files: the yes-to-all flags, the guard, the rows
/// waiting to leave the list and the files left alone.
class CCommandRun {
public:
    CCommandRun(const CResultStore& store, ITargetList& list, IFilePrompt& prompt,
                std::vector<const CFileEntry*> checked)
        : m_list(list), m_prompt(prompt), m_guard(store), m_checked(std::move(checked)),
          m_gone(m_checked.size(), false) {
        // Every row of a file that goes leaves the list with it (a file paired with several
        // sources has a row per source). One pass over the store finds them all up front.
        std::unordered_set<CFileId, CFileIdHash> ids;
        ids.reserve(m_checked.size());
        m_checkedIndex.reserve(m_checked.size());
        for (std::size_t i = 0; i < m_checked.size(); ++i) {
            ids.insert(m_checked[i]->Id());
            m_checkedIndex.emplace(m_checked[i], i);
        }
        for (const auto& pTarget : store.m_arrTargets)
            if (pTarget && ids.count(pTarget->Id()) != 0)
                m_rowsOfFile[pTarget->Id()].push_back(pTarget.get());
    }

    [[nodiscard]] std::size_t Count() const { return m_checked.size(); }
    /// The entry of checked row i; never call it for a row that is gone.
    [[nodiscard]] const CFileEntry& Entry(std::size_t i) const { return *m_checked[i]; }
    /// Whether checked row i left the list already, with another row of its file. Its entry
    /// may be freed: it is not looked at.
    [[nodiscard]] bool IsGone(std::size_t i) const { return m_gone[i]; }
    [[nodiscard]] IFilePrompt& Prompt() const { return m_prompt; }

    /// Acts on each checked row in order, with the progress after each, until `act` returns
    /// false (the user cancelled). A row that left the list with another row of its file is
    /// passed over.
    template <typename TAct> void ForEachRow(TAct act) {
        for (std::size_t i = 0; i < m_checked.size(); ++i) {
            if (!IsGone(i) && !act(i))
                break;
            m_prompt.Progress(i + 1, m_checked.size());
        }
    }

    /// Whether the guard says the file of `entry` must stay (then it is kept, see `Keep`);
    /// `now` is its data as it is now.
    bool GuardKeeps(const CFileEntry& entry, CFileStat& now) {
        std::optional<std::string> reason = m_guard.ReasonToKeep(entry, now);
        if (!reason)
            return false;
        Keep(entry, std::move(*reason));
        return true;
    }

    /// A file that must stay: unchecked and listed for the one report at the end.
    void Keep(const CFileEntry& entry, std::string strReason) {
        m_leftAlone.push_back({entry.m_strPath, std::move(strReason)});
        m_list.Uncheck(entry);
    }
    /// A file that was skipped or failed: it stays, unchecked.
    void Uncheck(const CFileEntry& entry) { m_list.Uncheck(entry); }

    /// A question about `entry` answered with anything but Go: No leaves the file unchecked,
    /// Cancel ends the command. Returns whether the command goes on.
    bool Decline(const CFileEntry& entry, EGo answer) {
        switch (answer) {
        case EGo::Go:
            break;
        case EGo::Skip:
            Uncheck(entry);
            break;
        case EGo::Cancel:
            Cancel();
            return false;
        }
        return true;
    }

    /// An error box, with the list brought up to date first.
    void ShowError(const std::string& text) {
        Flush();
        m_prompt.ShowError(text);
    }

    /// The file of `entry` left its place: its rows go, in the next batch.
    void Removed(const CFileEntry& entry, ERemoval how) {
        m_guard.NoteRemoved(entry.Id(), how);
        auto& rows = m_rowsOfFile[entry.Id()];
        // Rows of the same path go. A row with another path of the same identity is a hard
        // link (still there) or the same file seen through a bind mount (gone now): the disk
        // tells which.
        std::erase_if(rows, [&](const CFileEntry* pRow) {
            if (pRow != &entry && pRow->m_strPath != entry.m_strPath) {
                CFileStat now;
                int nError = 0;
                if (StatAt(AT_FDCWD, pRow->m_strPath.c_str(), false, now, nError) &&
                    now.Id() == pRow->Id())
                    return false;
            }
            if (const auto it = m_checkedIndex.find(pRow); it != m_checkedIndex.end())
                m_gone[it->second] = true;
            m_pending.push_back(pRow);
            return true;
        });
        if (m_pending.size() >= RemovalBatch)
            Flush();
    }

    /// A row whose file was dealt with for good leaves the list with the next batch; its other
    /// rows, if any, stay (a copy leaves every file where it was).
    void Leaves(const CFileEntry& entry) {
        m_pending.push_back(&entry);
        if (m_pending.size() >= RemovalBatch)
            Flush();
    }

    /// Hands the rows waiting to leave to the list, which frees their entries.
    void Flush() {
        if (m_pending.empty())
            return;
        m_list.RemoveEntries(m_pending);
        m_pending.clear();
    }

    /// Cancel on a question: what was done stays done, every other check goes.
    void Cancel() {
        Flush();
        m_list.UncheckAll();
    }

    /// The end of the command: the last rows go, then the one report of the files left alone.
    void Finish() {
        Flush();
        if (!m_leftAlone.empty())
            m_prompt.ShowLeftAlone(m_leftAlone);
    }

    /// The question before deleting or moving a system or read-only file, unless its Yes To All
    /// was given. A system file that is also read-only is asked about as a system file only.
    EGo AskAboutSource(const CFileEntry& entry, bool bSystem, bool bReadOnly,
                       std::string_view caption, std::string_view question) {
        bool* pAll = nullptr;
        const char* pszKind = nullptr;
        if (bSystem) {
            pAll = &m_bAllSystem;
            pszKind = "system";
        } else if (bReadOnly) {
            pAll = &m_bAllReadOnly;
            pszKind = "read-only";
        } else {
            return EGo::Go;
        }
        if (*pAll)
            return EGo::Go;
        Flush();
        const std::string message = "The file '" + entry.m_strName + "' is a " + pszKind + " file.";
        return Answer(m_prompt.Confirm(caption, message, question), *pAll);
    }

    /// The question before replacing a file of the same name in the destination folder, unless
    /// the Yes To All of its kind was given.
    EGo AskAboutReplacing(const CFileEntry& entry, const std::string& destination,
                          EReplaceKind kind) {
        bool* pAll = nullptr;
        CReplaceQuestion question;
        switch (kind) {
        case EReplaceKind::Plain:
            pAll = &m_bAllReplacePlain;
            question.strHeader = "This folder already contains a file named";
            break;
        case EReplaceKind::ReadOnly:
            pAll = &m_bAllReplaceReadOnly;
            question.strHeader = "This folder already contains a read-only file named";
            break;
        case EReplaceKind::System:
            pAll = &m_bAllReplaceSystem;
            question.strHeader = "This folder already contains a system file named";
            break;
        }
        if (*pAll)
            return EGo::Go;
        question.strFileName = "'" + entry.m_strName + "'.";
        CFileStat existing;
        int nError = 0;
        if (StatPath(destination, existing, nError)) {
            question.strOldSize = SizeLine(existing.size);
            question.strOldModified = ModifiedLine(existing.timeModified);
        }
        question.strNewSize = SizeLine(entry.m_nSize);
        question.strNewModified = ModifiedLine(entry.m_timeModified);
        Flush();
        return Answer(m_prompt.ConfirmReplace(question), *pAll);
    }

private:
    static EGo Answer(EConfirmAnswer answer, bool& bAll) {
        switch (answer) {
        case EConfirmAnswer::Yes:
            return EGo::Go;
        case EConfirmAnswer::YesToAll:
            bAll = true;
            return EGo::Go;
        case EConfirmAnswer::No:
            return EGo::Skip;
        case EConfirmAnswer::Cancel:
            return EGo::Cancel;
        }
        return EGo::Cancel; // not an answer the dialogs give: the safe one
    }

    ITargetList& m_list;
    IFilePrompt& m_prompt;
    CLastCopyGuard m_guard;
    /// The checked rows taken at the start, in row order (not owned: the store owns them).
    std::vector<const CFileEntry*> m_checked;
    std::vector<bool> m_gone;
    /// Checked entry -> its place in `m_checked`.
    std::unordered_map<const CFileEntry*, std::size_t> m_checkedIndex;
    /// The live entries of every checked file, by identity, unchecked rows included.
    std::unordered_map<CFileId, std::vector<const CFileEntry*>, CFileIdHash> m_rowsOfFile;
    /// Rows whose file went, waiting for the next batch.
    std::vector<const CFileEntry*> m_pending;
    std::vector<CLeftAlone> m_leftAlone;
    bool m_bAllSystem = false;
    bool m_bAllReadOnly = false;
    bool m_bAllReplacePlain = false;
    bool m_bAllReplaceReadOnly = false;
    bool m_bAllReplaceSystem = false;
};

/// Deletes (or trashes) checked row i; false when the user cancelled.
bool DeleteOne(CCommandRun& run, std::size_t i, const CFileOperations::TrashFunction& trash) {
    const CFileEntry& entry = run.Entry(i);
    CFileStat now;
    if (run.GuardKeeps(entry, now))
        return true;
    const std::string& path = entry.m_strPath;
    const bool bReadOnly = IsReadOnly(path);
    if (const EGo go =
            run.AskAboutSource(entry, IsOwnedByOther(now), bReadOnly, "Confirm File Delete",
                               "Are you sure you want to delete it?");
        go != EGo::Go)
        return run.Decline(entry, go);
    // A file in the Trash keeps its mode, so that restoring it gives back what it was.
    CClearedReadOnly cleared;
    if (bReadOnly && !trash)
        cleared.Clear(path, now.mode);
    std::string strReason;
    bool bDone = false;
    if (trash) {
        bDone = trash(path, strReason);
    } else {
        int nError = 0;
        bDone = DeleteFilePath(path, nError);
        if (!bDone)
            strReason = ErrorText(nError);
    }
    if (bDone) {
        run.Removed(entry, trash ? ERemoval::Trashed : ERemoval::Deleted);
        return true;
    }
    std::string text = "Error during deleting file:\n" + path;
    if (!strReason.empty())
        text += "\n" + strReason;
    text += cleared.Restore();
    run.ShowError(text);
    run.Uncheck(entry);
    return true;
}

/// Moves checked row i into `folder`; false when the user cancelled.
bool MoveOne(CCommandRun& run, std::size_t i, const std::string& folder) {
    const CFileEntry& entry = run.Entry(i);
    CFileStat now;
    if (run.GuardKeeps(entry, now))
        return true;
    const std::string& path = entry.m_strPath;
    const std::string destination = JoinPath(folder, entry.m_strName);
    CFileStat existing;
    int nError = 0;
    const bool bExists = StatAt(AT_FDCWD, destination.c_str(), false, existing, nError);
    // Replacing a file with itself would lose it (and `rename` onto a hard link of itself
    // does nothing and says it succeeded).
    if (bExists && existing.Id() == now.Id()) {
        run.Keep(entry, destination == path
                            ? "it is already in the destination folder"
                            : "it is already in the destination folder, as " + destination);
        return true;
    }
    const bool bReadOnly = IsReadOnly(path);
    if (const EGo go = run.AskAboutSource(entry, IsOwnedByOther(now), bReadOnly,
                                          "Confirm File Move", "Are you sure you want to move it?");
        go != EGo::Go)
        return run.Decline(entry, go);
    CClearedReadOnly clearedSource;
    if (bReadOnly)
        clearedSource.Clear(path, now.mode);
    const auto fail = [&](const std::string& strReason, CClearedReadOnly* pClearedDestination) {
        std::string text = "Error during moving file:\n" + path;
        if (!strReason.empty())
            text += "\n" + strReason;
        text += clearedSource.Restore();
        if (pClearedDestination != nullptr)
            text += pClearedDestination->Restore();
        run.ShowError(text);
        run.Uncheck(entry);
        return true;
    };

    CClearedReadOnly clearedDestination;
    if (bExists) {
        if (existing.kind == EFileKind::Directory)
            return fail("the destination folder holds a folder named " + entry.m_strName, nullptr);
        const CInTheWay inTheWay = InTheWay(existing, destination);
        if (const EGo go = run.AskAboutReplacing(entry, destination, inTheWay.kind);
            go != EGo::Go) {
            const std::string strRestore = clearedSource.Restore();
            if (!strRestore.empty())
                run.ShowError("Error during moving file:\n" + path + strRestore);
            return run.Decline(entry, go);
        }
        // Ownership cannot be given away here, so a system file is replaced as it is.
        if (inTheWay.bReadOnly)
            clearedDestination.Clear(destination, existing.mode);
    }

    // One file system: the file keeps its inode, times and permissions and nothing is copied.
    if (RenameFile(path, destination, nError)) {
        // It arrives with the mode it had before its read-only state was cleared.
        if (clearedSource.Cleared()) {
            int nModeError = 0;
            if (!SetFileMode(destination, clearedSource.Mode(), nModeError))
                run.ShowError(
                    "The file " + destination + " was moved, but " +
                    DescribeError("cannot make read-only again", destination, nModeError));
        }
        run.Removed(entry, ERemoval::Moved);
        return true;
    }
    if (nError != EXDEV)
        return fail(DescribeError("cannot rename " + path + " to", destination, nError),
                    &clearedDestination);
    // Another file system: a whole copy first, with the original mode, then the original goes.
    std::string strError;
    if (!CopyFileReplacing(path, now.Id(), destination, now.mode, strError))
        return fail(strError, &clearedDestination);
    if (!DeleteFilePath(path, nError)) {
        std::string text = "Error during moving file:\n" + path + "\nIt was copied to " +
                           destination + ", but " + DescribeError("cannot delete", path, nError) +
                           ".\nThe file now exists in both places.";
        text += clearedSource.Restore();
        run.Removed(entry, ERemoval::Moved);
        run.ShowError(text);
        return true;
    }
    run.Removed(entry, ERemoval::Moved);
    return true;
}

/// Why a file must not be copied because it is not the one the search recorded (without its
/// path: "it changed since the search"), or nullopt, with `now` its data as it is now. A final
/// link is followed only with `bFollowLink`: a source root given as a link to a file.
std::optional<std::string> ReasonChanged(const CFileEntry& entry, bool bFollowLink,
                                         CFileStat& now) {
    int nError = 0;
    if (!StatAt(AT_FDCWD, entry.m_strPath.c_str(), bFollowLink, now, nError)) {
        if (nError == ENOENT || nError == ENOTDIR)
            return "it is gone";
        return "it cannot be examined: " + ErrorText(nError);
    }
    if (now.kind != EFileKind::Regular || now.Id() != entry.Id() || now.size != entry.m_nSize ||
        now.timeModified != entry.m_timeModified)
        return "it changed since the search";
    return std::nullopt;
}

/// The source roots of a run, longest first, so that the first one that holds a path is the
/// one it was found under (a root inside another root wins).
class CSourceRoots {
public:
    explicit CSourceRoots(std::span<const std::string> roots) {
        for (const std::string& root : roots) {
            std::string_view trimmed = root;
            while (trimmed.size() > 1 && trimmed.back() == '/')
                trimmed.remove_suffix(1);
            m_roots.emplace_back(trimmed);
        }
        std::sort(m_roots.begin(), m_roots.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    /// Where `path` goes inside the destination folder: its part below its root ("DCIM/a.jpg"),
    /// its name when its root is the file itself, nullopt when no root holds it. A root holds
    /// a path by whole names only: "/a/b" holds "/a/b/x" but not "/a/bc/x". Points into `path`.
    [[nodiscard]] std::optional<std::string_view> Below(std::string_view path,
                                                        bool& bIsRoot) const {
        for (const std::string& root : m_roots) {
            bIsRoot = path == root;
            if (bIsRoot)
                return NameOf(path);
            if (root == "/" && path.size() > 1 && path.front() == '/')
                return path.substr(1);
            if (path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/')
                return path.substr(root.size() + 1);
        }
        return std::nullopt;
    }

private:
    std::vector<std::string> m_roots;
};

/// Copies into new names wait in a batch of this many files for one wait for the disk.
constexpr std::size_t CopyBatch = 1000;

/// The copies into new names that are written but not yet in place, with their rows: a row
/// leaves the list only once its copy is on the disk under its name. The batch is placed
/// before anything is shown or asked, so that what the user sees is what is on the disk.
class CCopyBatch {
public:
    explicit CCopyBatch(CCommandRun& run) : m_run(run) {}
    CCopyBatch(const CCopyBatch&) = delete;
    CCopyBatch& operator=(const CCopyBatch&) = delete;

    /// Whether a copy waiting here goes to `destination`: then it must be placed before the
    /// name is looked at, so that the second file of that name meets the replace question.
    [[nodiscard]] bool Holds(const std::string& destination) const {
        return m_destinations.count(destination) != 0;
    }
    /// Writes the copy of `entry`'s file (read from `from`); false with `strError` when it
    /// could not be written.
    bool Write(const CFileEntry& entry, const std::string& from, const CFileStat& now,
               const std::string& destination, std::string& strError) {
        // The permission bits only: a copy made by another user keeps no set-user-ID bit.
        if (!m_copies.Write(from, now.Id(), destination, now.mode & 0777, strError))
            return false;
        m_entries.push_back(&entry);
        m_destinations.insert(destination);
        if (m_entries.size() >= CopyBatch)
            Place();
        return true;
    }
    /// Puts every waiting copy in place; their rows leave the list, a failure is shown.
    void Place() {
        if (m_entries.empty())
            return;
        m_copies.Place([this](std::size_t i, const std::string& strError) {
            const CFileEntry& entry = *m_entries[i];
            if (strError.empty()) {
                m_run.Leaves(entry);
                return;
            }
            m_run.ShowError("Error during copying file:\n" + entry.m_strPath + "\n" + strError);
            m_run.Uncheck(entry);
        });
        m_entries.clear();
        m_destinations.clear();
    }

private:
    CCommandRun& m_run;
    CNewCopies m_copies;
    /// The entries of the waiting copies, in the order written (not owned).
    std::vector<const CFileEntry*> m_entries;
    std::unordered_set<std::string> m_destinations;
};

/// Copies checked row i into `folder`, under its path below its root; false when the user
/// cancelled. `lastFolder` is the folder made or found last: files of one folder follow each
/// other, so it saves a look at the disk per file.
bool CopyOne(CCommandRun& run, CCopyBatch& batch, std::size_t i, const CSourceRoots& roots,
             const std::string& folder, std::string& lastFolder) {
    const CFileEntry& entry = run.Entry(i);
    const std::string& path = entry.m_strPath;
    bool bIsRoot = false;
    const std::optional<std::string_view> below = roots.Below(path, bIsRoot);
    if (!below || below->empty()) {
        run.Keep(entry, "it lies below none of the searched source folders");
        return true;
    }
    CFileStat now;
    if (auto reason = ReasonChanged(entry, bIsRoot, now)) {
        run.Keep(entry, std::move(*reason));
        return true;
    }
    // A root given as a link is copied from the file it leads to; the copy checks it is the
    // file recorded.
    std::string from = path;
    if (bIsRoot) {
        int nError = 0;
        if (std::string real; RealPath(path, real, nError))
            from = std::move(real);
    }
    const std::string destination = JoinPath(folder, *below);
    if (batch.Holds(destination))
        batch.Place();
    const auto fail = [&](const std::string& strReason, CClearedReadOnly* pCleared) {
        batch.Place();
        std::string text = "Error during copying file:\n" + path + "\n" + strReason;
        if (pCleared != nullptr)
            text += pCleared->Restore();
        run.ShowError(text);
        run.Uncheck(entry);
        return true;
    };

    CFileStat existing;
    int nError = 0;
    const bool bExists = StatAt(AT_FDCWD, destination.c_str(), false, existing, nError);
    if (!bExists && nError != ENOENT && nError != ENOTDIR)
        return fail(DescribeError("cannot examine", destination, nError), nullptr);
    // Copying a file onto itself (into the folder it was found in, or onto a hard link of it)
    // gains nothing and would cut its hard links.
    if (bExists && existing.Id() == now.Id()) {
        run.Keep(entry, destination == path
                            ? "it would be copied onto itself"
                            : "it would be copied onto itself: " + destination + " is this file");
        return true;
    }
    CClearedReadOnly cleared;
    std::string strError;
    if (bExists) {
        if (existing.kind == EFileKind::Directory)
            return fail("there is a folder named " + destination, nullptr);
        const CInTheWay inTheWay = InTheWay(existing, destination);
        batch.Place();
        if (const EGo go = run.AskAboutReplacing(entry, destination, inTheWay.kind); go != EGo::Go)
            return run.Decline(entry, go);
        if (inTheWay.bReadOnly)
            cleared.Clear(destination, existing.mode);
        // The user agreed to replace what is there; it is replaced whole or not at all.
        if (!CopyFileReplacing(from, now.Id(), destination, now.mode & 0777, strError))
            return fail(strError, &cleared);
        run.Leaves(entry);
        return true;
    }
    const std::string_view parent = FolderOf(destination);
    if (parent != lastFolder) {
        lastFolder.clear();
        if (!MakeFolders(std::string(parent), strError))
            return fail(strError, nullptr);
        lastFolder = parent;
    }
    if (!batch.Write(entry, from, now, destination, strError))
        return fail(strError, nullptr);
    return true;
}

/// Why a destination folder cannot take files, or empty when it can.
std::string FolderProblem(const std::string& folder) {
    CFileStat stat;
    int nError = 0;
    if (!StatPath(folder, stat, nError))
        return DescribeError("cannot open the folder", folder, nError);
    if (stat.kind != EFileKind::Directory)
        return folder + " is not a folder";
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return DescribeError("cannot write into the folder", folder, errno);
    return {};
}

/// Asks for the destination folder and checks that it can take files; nullopt when none was
/// chosen or it cannot ("The files cannot be " + `done`, said once rather than once for every
/// file that would fail).
std::optional<std::string> ChooseDestination(IFilePrompt& prompt, std::string_view done) {
    std::optional<std::string> folder = prompt.ChooseFolder();
    if (!folder)
        return std::nullopt;
    if (const std::string strProblem = FolderProblem(*folder); !strProblem.empty()) {
        prompt.ShowError("The files cannot be " + std::string(done) + ":\n" + strProblem);
        return std::nullopt;
    }
    return folder;
}

} // namespace

CFileOperations::CFileOperations(const CResultStore& store, ITargetList& list, IFilePrompt& prompt)
    : m_store(store), m_list(list), m_prompt(prompt) {}

void CFileOperations::DeleteCheckedFiles() {
    std::vector<const CFileEntry*> checked = m_list.CheckedEntries();
    const std::size_t nTotal = checked.size();
    if (!m_prompt.AskYesNo(WithCount(
            m_trash ? "Move %d checked files to the Trash?" : "Delete %d checked files?", nTotal)))
        return;
    CCommandRun run(m_store, m_list, m_prompt, std::move(checked));
    run.ForEachRow([&](std::size_t i) { return DeleteOne(run, i, m_trash); });
    run.Finish();
}

void CFileOperations::MoveCheckedFiles() {
    std::vector<const CFileEntry*> checked = m_list.CheckedEntries();
    const std::size_t nTotal = checked.size();
    if (!m_prompt.AskYesNo(WithCount("Move %d checked files?", nTotal)))
        return;
    const std::optional<std::string> folder = ChooseDestination(m_prompt, "moved");
    if (!folder)
        return;
    CCommandRun run(m_store, m_list, m_prompt, std::move(checked));
    run.ForEachRow([&](std::size_t i) { return MoveOne(run, i, *folder); });
    run.Finish();
}

void CFileOperations::CopyUnmatchedFiles(std::span<const std::string> sourceRoots) {
    std::vector<const CFileEntry*> checked = m_list.CheckedEntries();
    const std::size_t nTotal = checked.size();
    if (!m_prompt.AskYesNo(WithCount("Copy %d checked files?", nTotal)))
        return;
    const std::optional<std::string> folder = ChooseDestination(m_prompt, "copied");
    if (!folder)
        return;
    const CSourceRoots roots(sourceRoots);
    CCommandRun run(m_store, m_list, m_prompt, std::move(checked));
    CCopyBatch batch(run);
    std::string lastFolder;
    // A copy takes no row of another file with it: no row is passed over.
    run.ForEachRow(
        [&](std::size_t i) { return CopyOne(run, batch, i, roots, *folder, lastFolder); });
    batch.Place();
    run.Finish();
}
