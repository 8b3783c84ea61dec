#include "fileops/FileOperations.h"

#include "fileops/EntryFolders.h"
#include "fileops/FilePlan.h"
#include "fileops/Journal.h"
#include "fileops/LastCopyGuard.h"
#include "platform/FileActions.h"
#include "platform/FileOpen.h"
#include "platform/FileSystem.h"
#include "platform/LinkReplace.h"
#include "platform/Numbers.h"
#include "platform/TimeFormat.h"
#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace {

/// Rows leave the list in batches of this many files: each batch costs one pass over the list,
/// so a hundred thousand files cost a hundred passes, not a hundred thousand.
constexpr std::size_t RemovalBatch = 1000;

/// How often one file meets the replace question when the destination keeps changing under
/// it; then it is left alone.
constexpr int MaxAsks = 3;

/// "Copy %d checked files?" with the count.
std::string WithCount(std::string_view pattern, std::size_t nCount) {
    const std::size_t nAt = pattern.find("%d");
    std::string text(pattern.substr(0, nAt));
    text += std::to_string(nCount);
    text += pattern.substr(nAt + 2);
    return text;
}

/// "Delete %d checked files?" with the number of distinct files among the checked target rows
/// (a target of several pairs has a row for each, and two names of one file are one file),
/// and the rows beside them where they differ: "Delete 3 checked files (5 rows)?".
std::string WithFileCount(std::string_view pattern, std::span<const CFileEntry* const> checked) {
    std::unordered_set<CFileId, CFileIdHash> files;
    files.reserve(checked.size());
    for (const CFileEntry* pEntry : checked)
        if (pEntry != nullptr)
            files.insert(pEntry->Id());
    std::string text = WithCount(pattern, files.size());
    if (files.size() != checked.size()) {
        constexpr std::string_view Files = " checked files";
        const std::size_t nAt = text.find(Files) + Files.size();
        text.insert(nAt, " (" + std::to_string(checked.size()) + " rows)");
    }
    return text;
}

std::string SizeLine(std::uint64_t nSize) {
    return "size: " + FormatByteCount(nSize) + " bytes";
}

std::string ModifiedLine(std::int64_t time) {
    return "modified: " + FormatLocalTime(time, "%x, %X");
}

/// A hidden name of ours, in the same folder, for a file set aside for a moment;
/// `RENAME_NOREPLACE` settles any clash with a name that is there.
std::string AsideName() {
    return MakeTemporaryName(".tov-aside-");
}

/// Opens a file of a held folder to read it, never following a final link (unless asked) and
/// never waiting on a FIFO.
int OpenToRead(int dirFd, const char* name, bool bFollowLink, int& nError) {
    if (!bFollowLink)
        return OpenForReadingAt(dirFd, name, nError);
    // Non-blocking stays on: it changes nothing for a regular file, which is all that is read
    // here once `fstat` has said so, and saves two calls a file.
    const int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        nError = errno;
    return fd;
}

/// What a comparison of a pair's bytes found.
enum class EBytes : std::uint8_t { Equal, Differ, Unknown };

/// Compares two open files byte for byte, from their starts to their ends or through their
/// first `nLength` bytes, in blocks of the buffers' size (the caller's: no allocation per file).
EBytes CompareOpen(int fdA, int fdB, std::uint64_t nLength, std::span<char> a, std::span<char> b) {
    CCompareReads reads;
    reads.nLength = nLength;
    reads.bToTheEnd = true;
    switch (CompareOpenFiles(fdA, fdB, a, b, reads).eOutcome) {
    case EBytesCompared::Equal:
        return EBytes::Equal;
    case EBytesCompared::Differ:
        return EBytes::Differ;
    case EBytesCompared::EndedEarly:
    case EBytesCompared::Failed:
    case EBytesCompared::Stopped:
        break;
    }
    return EBytes::Unknown;
}

/// What the answer to a question about one file means for it.
enum class EGo : std::uint8_t { Go, Skip, Cancel };

/// What a file is for the questions about it: the file to delete or move, or a file in the
/// destination folder for the replace question, where each kind has its own Yes To All.
enum class EReplaceKind : std::uint8_t { Plain, ReadOnly, System };

/// Where a file in the way came from: only one that was there before the command began is
/// covered by a Yes To All.
enum class EInTheWay : std::uint8_t { Before, PlacedByThisCommand, SourceOfThePair };

/// A held destination folder: the one the user chose, or a folder made or found below it.
struct CDestination {
    CFileDescriptor held; // owned: the folder
    std::string path;

    [[nodiscard]] int Fd() const { return held.Get(); }
};

/// The state of one command over the checked files: the yes-to-all flags, the guard, the rows
/// waiting to leave the list, and the files left alone or failed.
class CCommandRun {
public:
    /// `checked` point at entries the caller holds for the whole command; `bPairs` says that
    /// they are rows of pairs (a delete or move), whose files may have other rows.
    CCommandRun(const CResultStore& store, ITargetList& list, IFilePrompt& prompt,
                std::vector<const CFileEntry*> checked, bool bPairs = true)
        : m_list(list), m_prompt(prompt), m_guard(store), m_checked(std::move(checked)),
          m_gone(m_checked.size(), false) {
        // Every row of a file that goes leaves the list with it (a file paired with several
        // sources has a row per source). One pass over the store finds them all up front.
        std::unordered_set<CFileId, CFileIdHash> ids;
        ids.reserve(m_checked.size());
        m_checkedIndex.reserve(m_checked.size());
        std::unordered_map<std::int64_t, const CFileEntry*> checkedPairs;
        for (std::size_t i = 0; i < m_checked.size(); ++i) {
            ids.insert(m_checked[i]->Id());
            m_checkedIndex.emplace(m_checked[i], i);
            checkedPairs.emplace(m_checked[i]->m_nNumber, m_checked[i]);
        }
        const std::size_t nPairs = bPairs ? store.Count(EResultList::Target) : 0;
        for (std::uint32_t n = 0; n < nPairs; ++n) {
            const CResultStore::CFileRef file = store.FileOf(EResultList::Target, n);
            if (file.pSet == nullptr || ids.count(file.pSet->Id(file.nFile)) == 0)
                continue;
            const CFileEntry* pRow = nullptr;
            if (const auto it = checkedPairs.find(n); it != checkedPairs.end()) {
                pRow = it->second;
            } else {
                store.Entry(EResultList::Target, n, m_otherRows.emplace_back());
                pRow = &m_otherRows.back();
            }
            m_rowsOfFile[pRow->Id()].push_back(pRow);
        }
    }

    [[nodiscard]] std::size_t Count() const { return m_checked.size(); }
    /// The entry of checked row i; never call it for a row that is gone.
    [[nodiscard]] const CFileEntry& Entry(std::size_t i) const { return *m_checked[i]; }
    [[nodiscard]] bool IsGone(std::size_t i) const { return m_gone[i]; }
    [[nodiscard]] IFilePrompt& Prompt() const { return m_prompt; }
    [[nodiscard]] CLastCopyGuard& Guard() { return m_guard; }
    [[nodiscard]] bool Stopped() const { return m_bStopped; }

    /// Writes the command's journal, which Undo reads, before the command acts: checked row i
    /// is item i, planned from where its file is now to `to(i)` (nullptr: a place not known
    /// yet, as for the Trash). False, with the one message, when the journal cannot be written:
    /// the command must not act then, since nothing it did could be undone.
    bool BeginJournal(EJournalCommand command,
                      const std::function<CJournalPlace(std::size_t)>& to) {
        std::string strError;
        bool bWritten = m_journal.Open(command, strError);
        for (std::size_t i = 0; bWritten && i < m_checked.size(); ++i) {
            int nError = 0;
            const CFileEntry& entry = *m_checked[i];
            const CJournalPlace from = PlaceOf(entry, m_folders.Open(entry, nError));
            bWritten = m_journal.Plan(from, to ? to(i) : CJournalPlace(), strError);
        }
        if (bWritten)
            bWritten = m_journal.Start(strError);
        if (!bWritten) {
            m_prompt.ShowError("Nothing was done: the journal that Undo Last Command reads cannot "
                               "be written, so the command could not be undone:\n" +
                               strError);
            return false;
        }
        m_bJournal = true;
        return true;
    }
    /// Checked row i was acted on, and its file is now `name` of the held folder `dirFd` (at
    /// `folderPath`), as looked at right now. A record that cannot be written stops the
    /// command: what it did next could not be undone.
    void Journaled(std::size_t i, int dirFd, std::string_view folderPath, const char* name) {
        if (!m_bJournal)
            return;
        CJournalPlace place;
        int nError = 0;
        if (!JournalPlaceAt(dirFd, folderPath, name, place, nError))
            place = CJournalPlace{JoinPath(folderPath, name), {}, {}};
        std::string strError;
        if (!m_journal.Done(i, place, strError))
            JournalFailed(strError);
    }
    /// Checked row i went to the Trash, to where `trashed` says.
    void JournaledTrash(std::size_t i, const CTrashedFile& trashed) {
        std::string strError;
        if (m_bJournal && !m_journal.DoneTrash(i, trashed, strError))
            JournalFailed(strError);
    }
    /// The place of `entry`'s file for the plan of the journal: its path, the identity of its
    /// held folder `dirFd` (none where it could not be opened, -1) and the file as the search
    /// recorded it, which is what it must still be when it is acted on. The file itself is not
    /// looked at: a plan of a million files costs no million looks before the first one.
    [[nodiscard]] static CJournalPlace PlaceOf(const CFileEntry& entry, int dirFd) {
        CJournalPlace place{entry.m_strPath, {}, {}};
        CFileStat folder;
        int nError = 0;
        if (dirFd >= 0 && StatFd(dirFd, folder, nError))
            place.folder = folder.Id();
        CFileStat& file = place.file;
        file.kind = EFileKind::Regular;
        file.size = entry.m_nSize;
        file.timeModified = entry.m_timeModified;
        file.timeCreated = entry.m_timeCreated;
        file.device = entry.m_nDevice;
        file.inode = entry.m_nInode;
        file.stamp = entry.m_nStamp;
        return place;
    }

    /// The held folder of a checked file, or -1 after the file was left alone.
    int TargetFolder(const CFileEntry& entry) {
        int nError = 0;
        const int fd = m_folders.Open(entry, nError);
        if (fd < 0)
            Keep(entry, CEntryFolders::Reason(nError));
        return fd;
    }

    /// Acts on each checked row in order, with the progress after each, until `act` returns
    /// false (the user cancelled a question), the user stops the command, or a failure stops
    /// it. A row that left the list with another row of its file is passed over.
    template <typename TAct> void ForEachRow(TAct act) {
        for (std::size_t i = 0; i < m_checked.size() && !m_bStopped; ++i) {
            if (!IsGone(i) && !act(i))
                break;
            if (!m_bStopped && !m_prompt.Progress(i + 1, m_checked.size()))
                m_bStopped = true;
        }
    }

    /// A file that must stay: unchecked and listed for the one report at the end.
    void Keep(const CFileEntry& entry, std::string strReason) {
        m_leftAlone.push_back({entry.m_strPath, std::move(strReason), false});
        m_list.Uncheck(entry);
    }
    /// A file the command could not act on: unchecked and listed; a failure that would repeat
    /// for every file stops the command with one message.
    void Fail(const CFileEntry& entry, std::string strReason, int nError) {
        m_list.Uncheck(entry);
        if (FailsForEveryFile(nError)) {
            Stop(entry.m_strPath + ": " + strReason);
            return;
        }
        m_leftAlone.push_back({entry.m_strPath, std::move(strReason), true});
    }
    /// A copy that could not be made: a failure of the system (`nError`), or, without one, a
    /// file that changed while it was copied, which is simply not what the search found any
    /// more and is left alone.
    void FailOrKeep(const CFileEntry& entry, std::string strReason, int nError) {
        if (nError == 0)
            Keep(entry, std::move(strReason));
        else
            Fail(entry, std::move(strReason), nError);
    }
    /// Stops the command with one message; the files not yet handled stay checked.
    void Stop(const std::string& text) {
        m_bStopped = true;
        Flush();
        m_prompt.ShowError("The command stopped:\n" + text +
                           "\nThe files it had not reached yet are still checked.");
    }
    /// A file that was skipped: it stays, unchecked.
    void Uncheck(const CFileEntry& entry) { m_list.Uncheck(entry); }
    /// A file the command acted on, with a warning about it for the report at the end.
    void Warn(const CFileEntry& entry, std::string strWarning) {
        m_leftAlone.push_back({entry.m_strPath, std::move(strWarning), true});
    }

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

    /// The file of `entry` left its place: its rows go, in the next batch.
    void Removed(const CFileEntry& entry, ERemoval how) {
        m_guard.NoteRemoved(entry.Id(), how);
        RowsGo(entry);
    }
    /// The rows of the file of `entry` go, in the next batch, without the guard taking the
    /// file for gone: its name leads to a link to its source now.
    void RowsGo(const CFileEntry& entry) {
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

    /// Hands the rows waiting to leave to the list, which has the store remove their results.
    void Flush() {
        if (m_pending.empty())
            return;
        // The names the files got are on the disk before their rows go; the rows go all the
        // same, since the files are no longer where the rows say.
        std::string strError;
        if (m_beforeRowsLeave)
            strError = m_beforeRowsLeave();
        m_list.RemoveEntries(m_pending);
        m_pending.clear();
        if (!strError.empty() && !m_bStopped)
            Stop(strError);
    }
    /// What must be done before rows whose files went leave the list: an error sentence, or
    /// empty when done.
    void SetBeforeRowsLeave(std::function<std::string()> before) {
        m_beforeRowsLeave = std::move(before);
    }

    /// The journal could not take a record: the command stops before it does what it could
    /// not undo.
    void JournalFailed(const std::string& strError) {
        if (!m_bStopped)
            Stop("its journal cannot be written, so what it did next could not be undone: " +
                 strError + "\nWhat it did so far is in the journal and can be undone.");
    }

    /// Cancel on a question: what was done stays done, every other check goes.
    void Cancel() {
        Flush();
        m_list.UncheckAll();
    }

    /// The end of the command: the last rows go, then the one report of the files left alone
    /// or failed.
    void Finish() {
        Flush();
        m_folders.Clear();
        std::string strError;
        if (m_bJournal && !m_journal.Finish(strError) && !m_bStopped)
            m_prompt.ShowError("The journal of the command could not be completed:\n" + strError +
                               "\nUndo Last Command can still put back what it did.");
        m_bJournal = false;
        if (!m_leftAlone.empty())
            m_prompt.ShowLeftAlone(m_leftAlone);
    }

    /// Whether `AskAboutSource` would ask about a file of these kinds.
    [[nodiscard]] bool WillAskAboutSource(bool bSystem, bool bReadOnly) const {
        return bSystem ? !m_bAllSystem : bReadOnly && !m_bAllReadOnly;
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
        return Answer(m_prompt.Confirm(caption, message, question), pAll);
    }

    /// The question before replacing `existing`, a file of the same name in the destination
    /// folder, unless the Yes To All of its kind was given. A file this command placed there,
    /// or the pair's own source, is always asked about, saying so.
    EGo AskAboutReplacing(const CFileEntry& entry, const CFileStat& existing, EReplaceKind kind,
                          EInTheWay origin) {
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
        switch (origin) {
        case EInTheWay::Before:
            if (*pAll)
                return EGo::Go;
            question.strFileName = "'" + entry.m_strName + "'.";
            break;
        case EInTheWay::PlacedByThisCommand:
            pAll = nullptr;
            question.strFileName =
                "'" + entry.m_strName + "', which was moved there by this command.";
            break;
        case EInTheWay::SourceOfThePair:
            pAll = nullptr;
            question.strFileName = "'" + entry.m_strName + "', which is the source of this pair.";
            break;
        }
        question.strOldSize = SizeLine(existing.size);
        question.strOldModified = ModifiedLine(existing.timeModified);
        question.strNewSize = SizeLine(entry.m_nSize);
        question.strNewModified = ModifiedLine(entry.m_timeModified);
        Flush();
        return Answer(m_prompt.ConfirmReplace(question), pAll);
    }

    /// The identities of the files this command put into a destination folder.
    std::unordered_set<CFileId, CFileIdHash> m_placed;

private:
    static EGo Answer(EConfirmAnswer answer, bool* pAll) {
        switch (answer) {
        case EConfirmAnswer::Yes:
            return EGo::Go;
        case EConfirmAnswer::YesToAll:
            if (pAll != nullptr)
                *pAll = true;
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
    CEntryFolders m_folders;
    /// The checked rows taken at the start, in row order (not owned: the caller holds them).
    std::vector<const CFileEntry*> m_checked;
    /// Entries of the unchecked rows of the checked files (a deque's elements stay put).
    std::deque<CFileEntry> m_otherRows;
    std::vector<bool> m_gone;
    /// Checked entry -> its place in `m_checked`.
    std::unordered_map<const CFileEntry*, std::size_t> m_checkedIndex;
    /// The live entries of every checked file, by identity, unchecked rows included.
    std::unordered_map<CFileId, std::vector<const CFileEntry*>, CFileIdHash> m_rowsOfFile;
    /// Rows whose file went, waiting for the next batch.
    std::vector<const CFileEntry*> m_pending;
    std::vector<CLeftAlone> m_leftAlone;
    std::function<std::string()> m_beforeRowsLeave;
    /// The command's journal, once `BeginJournal` wrote its plan (`m_bJournal`).
    CJournal m_journal;
    bool m_bJournal = false;
    bool m_bStopped = false;
    bool m_bAllSystem = false;
    bool m_bAllReadOnly = false;
    bool m_bAllReplacePlain = false;
    bool m_bAllReplaceReadOnly = false;
    bool m_bAllReplaceSystem = false;
};

/// What a file is, for the questions about it, looked at in its held folder: another user's is a
/// system file, one the user may not write a read-only file. Only a regular file is looked
/// into: replacing a link leaves its target alone.
EReplaceKind KindInTheWay(const CFileStat& existing, int dirFd, const char* name) {
    if (existing.kind != EFileKind::Regular)
        return EReplaceKind::Plain;
    if (existing.uid != geteuid())
        return EReplaceKind::System;
    if (faccessat(dirFd, name, W_OK, AT_EACCESS) != 0)
        return EReplaceKind::ReadOnly;
    return EReplaceKind::Plain;
}

/// Whether the source of a pair still reads as its target does, right before the target goes:
/// the source is opened in its held folder and its first block read; with `bSameBytes` it must
/// equal the target's (`targetFd`). An overlay or bind view that shows one file under two
/// identities fails here once the target is set aside. Why not, or nullopt.
std::optional<std::string> SourceStillReads(CLastCopyGuard& guard, const CFileEntry& target,
                                            const CFileStat& targetNow, int targetFd,
                                            bool bSameBytes) {
    const CFileEntry* pSource = nullptr;
    int dirFd = -1;
    if (auto reason = guard.ReachSource(target, pSource, dirFd))
        return reason;
    const std::string& path = pSource->m_strPath;
    int nError = 0;
    const std::string name(NameOf(path));
    CFileDescriptor source(OpenToRead(dirFd, name.c_str(), true, nError));
    if (source.Get() < 0)
        return SourceSubject(path) + " cannot be read: " + ErrorText(nError);
    CFileStat now;
    if (!StatFd(source.Get(), now, nError) || now.Id() != pSource->Id() ||
        now.Id() == targetNow.Id())
        return NotTheSourceReason(path);
    if (!bSameBytes)
        return std::nullopt;
    // One block of the size a file system reads at once: enough to tell a file that is gone
    // from under an overlay from one that is there, at the cost of a read the cache mostly has.
    char sourceBlock[4096];
    char targetBlock[4096];
    switch (CompareOpen(source.Get(), targetFd, sizeof sourceBlock, sourceBlock, targetBlock)) {
    case EBytes::Equal:
        return std::nullopt;
    case EBytes::Differ:
        return SourceSubject(path) + " now reads differently";
    case EBytes::Unknown:
        break;
    }
    return SourceSubject(path) + " cannot be read";
}

/// Compares a target's bytes with its source's, each opened in its held folder; Unknown when
/// either cannot be read or is not the file recorded (the checks before the act say why).
EBytes CompareWithSource(CLastCopyGuard& guard, CEntryFolders& folders, const CFileEntry& target,
                         std::vector<char>& bufferA, std::vector<char>& bufferB) {
    const CFileEntry* pSource = guard.SourceOf(target);
    if (pSource == nullptr)
        return EBytes::Unknown;
    if (pSource->m_nSize != target.m_nSize)
        return EBytes::Differ;
    int nError = 0;
    const int targetDir = folders.Open(target, nError);
    if (targetDir < 0)
        return EBytes::Unknown;
    const std::string targetName(NameOf(target.m_strPath));
    CFileDescriptor targetFile(OpenToRead(targetDir, targetName.c_str(), false, nError));
    const int sourceDir = guard.SourceFolder(*pSource, nError);
    if (targetFile.Get() < 0 || sourceDir < 0)
        return EBytes::Unknown;
    const std::string sourceName(NameOf(pSource->m_strPath));
    CFileDescriptor sourceFile(OpenToRead(sourceDir, sourceName.c_str(), true, nError));
    CFileStat targetStat;
    CFileStat sourceStat;
    if (sourceFile.Get() < 0 || !StatFd(targetFile.Get(), targetStat, nError) ||
        !StatFd(sourceFile.Get(), sourceStat, nError) || targetStat.Id() != target.Id() ||
        sourceStat.Id() != pSource->Id())
        return EBytes::Unknown;
    if (targetStat.Id() == sourceStat.Id())
        return EBytes::Equal; // kept anyway: it is its own source
    return CompareOpen(targetFile.Get(), sourceFile.Get(), UINT64_MAX, bufferA, bufferB);
}

/// What a delete knows of the bytes of each checked row before it begins: whether a pair
/// found without comparing contents holds the same bytes.
struct CContentFindings {
    /// Per checked row: the bytes differ from its source's.
    std::vector<bool> differs;
    /// The user agreed to lose the files whose bytes exist nowhere else.
    bool bLoseUnique = false;
};

/// The start of deleting or moving the file of `entry` (`name` in its folder): its held folder
/// into `dirFd`, then the question about a system or read-only file. A file that would be kept
/// anyway is listed and not asked about (what decides is the same check again after the last
/// question). `Go` to act, `Skip` when the file is done with, `Cancel` when the user cancelled
/// the command. `pBefore` gets what the file was when it was asked about.
EGo AskBeforeActing(CCommandRun& run, const CFileEntry& entry, const std::string& name,
                    std::string_view caption, std::string_view question, int& dirFd,
                    bool& bCheckedFully) {
    // A catalogue's file is not on any disk: nothing is opened for it, nothing asked.
    if (CFileSet::IsCatalogueDevice(entry.m_nDevice)) {
        run.Keep(entry, "it lies in a catalogue, not on a disk");
        return EGo::Skip;
    }
    dirFd = run.TargetFolder(entry);
    if (dirFd < 0)
        return EGo::Skip;
    CFileStat before;
    if (run.Guard().ReasonChanged(entry, dirFd, name.c_str(), false, before)) {
        // The whole check says it best (a target that became a name of its source changed,
        // but that it is its source is what matters).
        CFileStat now;
        run.Keep(entry, run.Guard().ReasonToKeep(entry, dirFd, now).value_or(ChangedReason("it")));
        return EGo::Skip;
    }
    // A system file is asked about as such, read-only or not.
    const EReplaceKind kind = KindInTheWay(before, dirFd, name.c_str());
    const bool bSystem = kind == EReplaceKind::System;
    const bool bReadOnly = kind == EReplaceKind::ReadOnly;
    bCheckedFully = false;
    if (run.WillAskAboutSource(bSystem, bReadOnly)) {
        if (auto reason = run.Guard().ReasonToKeep(entry, dirFd, before)) {
            run.Keep(entry, std::move(*reason));
            return EGo::Skip;
        }
        bCheckedFully = true;
    }
    const EGo go = run.AskAboutSource(entry, bSystem, bReadOnly, caption, question);
    if (go != EGo::Go && run.Decline(entry, go))
        return EGo::Skip;
    return go;
}

/// Deletes (or trashes) checked row i; false when the user cancelled.
bool DeleteOne(CCommandRun& run, std::size_t i, bool bTrash, const CContentFindings& content,
               bool bContentCompared) {
    const CFileEntry& entry = run.Entry(i);
    const std::string& path = entry.m_strPath;
    const std::string name(NameOf(path));
    int dirFd = -1;
    bool bCheckedFully = false;
    if (const EGo go = AskBeforeActing(run, entry, name, "Confirm File Delete",
                                       "Are you sure you want to delete it?", dirFd, bCheckedFully);
        go != EGo::Go)
        return go != EGo::Cancel;
    CLastCopyGuard& guard = run.Guard();

    // After the last question: what the disk holds now decides.
    if (!content.differs.empty() && content.differs[i] && !content.bLoseUnique) {
        run.Keep(entry, "its contents differ from its source");
        return true;
    }
    CFileStat now;
    if (auto reason = guard.ReasonToKeep(entry, dirFd, now)) {
        run.Keep(entry, std::move(*reason));
        return true;
    }
    const bool bSameBytes = bContentCompared || content.differs.empty() || !content.differs[i];

    if (bTrash) {
        int nError = 0;
        CFileDescriptor file(OpenToRead(dirFd, name.c_str(), false, nError));
        if (file.Get() < 0) {
            run.Fail(entry, "it cannot be opened: " + ErrorText(nError), nError);
            return true;
        }
        if (auto reason = SourceStillReads(guard, entry, now, file.Get(), bSameBytes)) {
            run.Keep(entry, std::move(*reason));
            return true;
        }
        std::string strError;
        CTrashedFile trashed;
        if (!MoveToTrashAt(dirFd, name.c_str(), now, strError, &trashed)) {
            run.Fail(entry, "it cannot be moved to the Trash: " + strError, 0);
            return true;
        }
        run.Removed(entry, ERemoval::Trashed);
        run.JournaledTrash(i, trashed);
        return true;
    }

    int nError = 0;
    if (!g_bDeleteSetsAside) {
        if (unlinkat(dirFd, name.c_str(), 0) != 0) {
            run.Fail(entry, "it cannot be deleted: " + ErrorText(errno), errno);
            return true;
        }
        run.Removed(entry, ERemoval::Deleted);
        return true;
    }
    // Set aside under a name of ours first, so that a source that is this very file under
    // another identity (an overlay, a bind or FUSE view) shows it now: it can no longer be
    // read, and the file comes back.
    const std::string aside = AsideName();
    if (!RenameWithoutReplacing(dirFd, name.c_str(), dirFd, aside.c_str(), nError)) {
        run.Fail(entry, "it cannot be deleted: " + ErrorText(nError), nError);
        return true;
    }
    const auto putBack = [&](std::string strReason, bool bFailed, int nCode) {
        int nBackError = 0;
        CFileStat back;
        if (!RenameWithoutReplacing(dirFd, aside.c_str(), dirFd, name.c_str(), nBackError))
            strReason += "; it could not be given its name back and is now named " +
                         JoinPath(FolderOf(path), aside) + " (" + ErrorText(nBackError) + ")";
        else if (StatAt(dirFd, name.c_str(), false, back, nBackError) && back.Id() == now.Id())
            guard.NoteTouched(now.Id(), back); // renaming changed its change time

        if (bFailed)
            run.Fail(entry, std::move(strReason), nCode);
        else
            run.Keep(entry, std::move(strReason));
        return true;
    };
    // The rename itself changed its change time: the rest must be as it was.
    CFileDescriptor file(OpenToRead(dirFd, aside.c_str(), false, nError));
    CFileStat asideNow;
    if (file.Get() < 0 || !StatFd(file.Get(), asideNow, nError) ||
        !IsUnchangedRenamed(asideNow, now))
        return putBack(ChangedReason("it"), false, 0);
    if (auto reason = SourceStillReads(guard, entry, now, file.Get(), bSameBytes))
        return putBack(std::move(*reason), false, 0);
    if (unlinkat(dirFd, aside.c_str(), 0) != 0) {
        const int nCode = errno;
        return putBack("it cannot be deleted: " + ErrorText(nCode), true, nCode);
    }
    // Its other names, if any, now show another change time.
    if (now.nLinks > 1 && StatFd(file.Get(), asideNow, nError))
        guard.NoteTouched(now.Id(), asideNow);
    run.Removed(entry, ERemoval::Deleted);
    return true;
}

/// How a move across file systems ended.
enum class EMoveByCopy : std::uint8_t { Moved, Stayed, NameTaken };

/// Moves the regular file `name` of `dirFd` (`now`) into the held destination across file
/// systems: a whole copy placed under its name, the original checked again and only then
/// deleted. `Stayed` when the original stays (the reason is listed); `NameTaken` when a file
/// appeared at the destination meanwhile (nothing was changed).
EMoveByCopy MoveByCopy(CCommandRun& run, const CFileEntry& entry, int dirFd,
                       const std::string& name, const CFileStat& now,
                       const CDestination& destination) {
    if (geteuid() != 0 && now.uid != geteuid()) {
        run.Keep(entry, "it belongs to another user, and its copy on the other file system "
                        "would not keep its owner");
        return EMoveByCopy::Stayed;
    }
    int nError = 0;
    CFileDescriptor file(OpenToRead(dirFd, name.c_str(), false, nError));
    CFileStat opened;
    if (file.Get() < 0 || !StatFd(file.Get(), opened, nError) || !IsUnchanged(opened, now)) {
        run.Keep(entry, ChangedReason("it"));
        return EMoveByCopy::Stayed;
    }
    std::string temporary;
    std::string strError;
    if (!WriteCopyAt(file.Get(), opened, destination.Fd(), destination.path, ".tov-move-", true,
                     temporary, strError, &nError)) {
        run.FailOrKeep(entry, strError, nError);
        return EMoveByCopy::Stayed;
    }
    if (!PlaceAt(destination.Fd(), temporary.c_str(), name.c_str(), false, nError)) {
        unlinkat(destination.Fd(), temporary.c_str(), 0);
        if (nError == EEXIST)
            return EMoveByCopy::NameTaken;
        run.Fail(entry, DescribeError("cannot create", JoinPath(destination.path, name), nError),
                 nError);
        return EMoveByCopy::Stayed;
    }
    if (!FlushFolder(destination.Fd(), destination.path, strError)) {
        run.Fail(entry, strError + "; the file was copied but is kept where it was", 0);
        return EMoveByCopy::Stayed;
    }
    // The original goes only when it is still what was copied, looked at through the folder
    // and the descriptor both.
    CFileStat after;
    CFileStat afterFd;
    const std::string aside = AsideName();
    if (!StatAt(dirFd, name.c_str(), false, after, nError) || !IsUnchanged(after, opened) ||
        !StatFd(file.Get(), afterFd, nError) || !IsUnchanged(afterFd, opened) ||
        !RenameWithoutReplacing(dirFd, name.c_str(), dirFd, aside.c_str(), nError)) {
        run.Keep(entry, "it changed while it was copied; the copy in " + destination.path +
                            " and the original are both kept");
        return EMoveByCopy::Stayed;
    }
    if (!StatAt(dirFd, aside.c_str(), false, after, nError) || !IsUnchangedRenamed(after, opened) ||
        unlinkat(dirFd, aside.c_str(), 0) != 0) {
        RenameWithoutReplacing(dirFd, aside.c_str(), dirFd, name.c_str(), nError);
        run.Keep(entry, "it changed while it was copied; the copy in " + destination.path +
                            " and the original are both kept");
        return EMoveByCopy::Stayed;
    }
    return EMoveByCopy::Moved;
}

/// Moves checked row i into the held destination; false when the user cancelled.
bool MoveOne(CCommandRun& run, std::size_t i, const CDestination& destination) {
    const CFileEntry& entry = run.Entry(i);
    const std::string& path = entry.m_strPath;
    const std::string name(NameOf(path));
    int dirFd = -1;
    bool bCheckedFully = false;
    if (const EGo go = AskBeforeActing(run, entry, name, "Confirm File Move",
                                       "Are you sure you want to move it?", dirFd, bCheckedFully);
        go != EGo::Go)
        return go != EGo::Cancel;
    CLastCopyGuard& guard = run.Guard();

    const CFileEntry* pSource = guard.SourceOf(entry);
    for (int nAsk = 0; nAsk < MaxAsks; ++nAsk) {
        // What is in the way, and the question about it.
        CFileStat existing;
        int nError = 0;
        const bool bExists = StatAt(destination.Fd(), name.c_str(), false, existing, nError);
        if (!bExists && nError != ENOENT) {
            run.Fail(entry,
                     DescribeError("cannot examine", JoinPath(destination.path, name), nError),
                     nError);
            return true;
        }
        if (bExists) {
            // Replacing a file with itself would lose it (and `rename` onto a hard link of
            // itself does nothing and says it succeeded).
            if (existing.Id() == entry.Id()) {
                const std::string there = JoinPath(destination.path, name);
                run.Keep(entry, there == path
                                    ? "it is already in the destination folder"
                                    : "it is already in the destination folder, as " + there);
                return true;
            }
            if (existing.kind == EFileKind::Directory) {
                run.Fail(entry, "the destination folder holds a folder named " + name, 0);
                return true;
            }
            const EInTheWay origin =
                pSource != nullptr && existing.Id() == pSource->Id() ? EInTheWay::SourceOfThePair
                : run.m_placed.count(existing.Id()) != 0 ? EInTheWay::PlacedByThisCommand
                                                         : EInTheWay::Before;
            // A file that would be kept anyway is not asked about.
            if (!bCheckedFully) {
                CFileStat now;
                if (auto reason = guard.ReasonToKeep(entry, dirFd, now)) {
                    run.Keep(entry, std::move(*reason));
                    return true;
                }
                bCheckedFully = true;
            }
            const EReplaceKind kind = KindInTheWay(existing, destination.Fd(), name.c_str());
            if (const EGo go = run.AskAboutReplacing(entry, existing, kind, origin); go != EGo::Go)
                return run.Decline(entry, go);
        }

        // After the last question: the checks, on what the disk holds now.
        CFileStat now;
        if (auto reason = guard.ReasonToKeep(entry, dirFd, now)) {
            run.Keep(entry, std::move(*reason));
            return true;
        }
        // What the user agreed to replace is set aside; anything else there now gets its own
        // question.
        std::string displaced;
        if (bExists) {
            CFileStat inTheWay;
            if (!StatAt(destination.Fd(), name.c_str(), false, inTheWay, nError) ||
                !IsUnchanged(inTheWay, existing))
                continue; // another file, or none: look again
            displaced = AsideName();
            if (!RenameWithoutReplacing(destination.Fd(), name.c_str(), destination.Fd(),
                                        displaced.c_str(), nError)) {
                if (nError == ENOENT)
                    continue; // gone meanwhile: look again
                run.Fail(entry,
                         DescribeError("cannot replace", JoinPath(destination.path, name), nError),
                         nError);
                return true;
            }
            CFileStat asideNow;
            if (!StatAt(destination.Fd(), displaced.c_str(), false, asideNow, nError) ||
                !IsUnchangedRenamed(asideNow, existing)) {
                RenameWithoutReplacing(destination.Fd(), displaced.c_str(), destination.Fd(),
                                       name.c_str(), nError);
                continue;
            }
        }
        const auto restoreDisplaced = [&] {
            if (displaced.empty())
                return;
            int nBackError = 0;
            if (!RenameWithoutReplacing(destination.Fd(), displaced.c_str(), destination.Fd(),
                                        name.c_str(), nBackError))
                run.Fail(entry,
                         "the file it was to replace could not be given its name back and is "
                         "now named " +
                             JoinPath(destination.path, displaced) + " (" + ErrorText(nBackError) +
                             ")",
                         0);
        };

        if (RenameWithoutReplacing(dirFd, name.c_str(), destination.Fd(), name.c_str(), nError)) {
            // The same file, under its new name; its other names, if any, show the rename.
            run.m_placed.insert(now.Id());
            CFileStat moved;
            if (now.nLinks > 1 && StatAt(destination.Fd(), name.c_str(), false, moved, nError))
                guard.NoteTouched(now.Id(), moved);
            if (!displaced.empty())
                unlinkat(destination.Fd(), displaced.c_str(), 0);
            run.Removed(entry, ERemoval::Moved);
            run.Journaled(i, destination.Fd(), destination.path, name.c_str());
            return true;
        }
        if (nError == EEXIST) {
            // A file appeared in the way after the question: it gets its own.
            restoreDisplaced();
            continue;
        }
        if (nError != EXDEV) {
            restoreDisplaced();
            run.Fail(entry, "it cannot be moved to " + destination.path + ": " + ErrorText(nError),
                     nError);
            return true;
        }
        const EMoveByCopy moved = MoveByCopy(run, entry, dirFd, name, now, destination);
        if (moved != EMoveByCopy::Moved)
            restoreDisplaced();
        if (moved == EMoveByCopy::NameTaken)
            continue;
        if (moved == EMoveByCopy::Stayed)
            return true;
        CFileStat copy;
        if (StatAt(destination.Fd(), name.c_str(), false, copy, nError))
            run.m_placed.insert(copy.Id());
        if (!displaced.empty())
            unlinkat(destination.Fd(), displaced.c_str(), 0);
        run.Removed(entry, ERemoval::Moved);
        run.Journaled(i, destination.Fd(), destination.path, name.c_str());
        return true;
    }
    run.Keep(entry, "the file in its way in the destination folder kept changing");
    return true;
}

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

    /// Writes the copy of `entry`'s file (checked row `nRow`, open as `fdFile`, `now`) into the
    /// held folder under `name`; false with `strError` and `nError` when it could not be
    /// written.
    bool Write(const CFileEntry& entry, std::size_t nRow, int fdFile, const CFileStat& now,
               const CDestination& folder, const std::string& name, std::string& strError,
               int& nError) {
        if (!m_copies.Write(fdFile, now, folder.Fd(), folder.path, name.c_str(), strError, &nError))
            return false;
        CFileStat folderNow;
        int nStatError = 0;
        StatFd(folder.Fd(), folderNow, nStatError);
        m_places.push_back({nRow, folder.path, folderNow.Id(), name});
        m_entries.push_back(&entry);
        if (m_entries.size() >= CopyBatch)
            Place();
        return true;
    }
    /// Puts every waiting copy in place; their rows leave the list, a failure is listed.
    void Place() {
        if (m_entries.empty())
            return;
        m_copies.Place([this](std::size_t i, const std::string& strError) {
            const CFileEntry& entry = *m_entries[i];
            if (strError.empty()) {
                m_run.Leaves(entry);
                Journal(m_places[i]);
            } else {
                m_run.Fail(entry, strError, 0);
            }
        });
        m_entries.clear();
        m_places.clear();
        CloseFolder();
    }

private:
    /// Where a waiting copy goes: its checked row, its folder (path and identity) and name.
    struct CPlace {
        std::size_t nRow;
        std::string folderPath;
        CFileId folder;
        std::string name;
    };
    /// Records a placed copy in the journal, looked at in its folder: opened by its path (the
    /// folders below the destination are not all held until the batch is placed) and taken
    /// only when it is the folder the copy was written into. Only the copy's path otherwise,
    /// which Undo then reports rather than touching anything.
    void Journal(const CPlace& place) {
        if (!m_folder || m_strFolder != place.folderPath) {
            std::string strWhy;
            m_folder = OpenRecordedFolderByPath(place.folderPath, place.folder, strWhy);
            m_strFolder = m_folder ? place.folderPath : std::string();
        }
        m_run.Journaled(place.nRow, m_folder.Get(), place.folderPath, place.name.c_str());
    }
    void CloseFolder() {
        m_folder.Close();
        m_strFolder.clear();
    }

    CCommandRun& m_run;
    CNewCopies m_copies;
    std::vector<CPlace> m_places;
    /// The folder of the last copy journaled, and its path.
    CFileDescriptor m_folder;
    std::string m_strFolder;
    /// The entries of the waiting copies, in the order written (not owned).
    std::vector<const CFileEntry*> m_entries;
};

/// The folders below the chosen destination that a copy goes into, made as they are needed
/// and held open; the last few stay open, since files of one folder follow each other.
class CDestinationFolders {
public:
    explicit CDestinationFolders(const CDestination& top) : m_top(top) {}
    CDestinationFolders(const CDestinationFolders&) = delete;
    CDestinationFolders& operator=(const CDestinationFolders&) = delete;

    /// The held folder `below` the destination ("" for the destination itself), made when
    /// missing; nullptr with `strError`. Temporary files a killed run left in it go.
    const CDestination* Open(std::string_view below, std::string& strError) {
        if (below.empty())
            return &m_top;
        if (const auto it = m_open.find(std::string(below)); it != m_open.end())
            return &it->second;
        if (m_open.size() >= 16)
            m_open.clear();
        CFileDescriptor fd(MakeFoldersAt(m_top.Fd(), m_top.path, below, strError));
        if (!fd)
            return nullptr;
        const std::string key(below);
        if (m_cleaned.insert(key).second)
            RemoveStaleTemporaries(fd.Get());
        return &m_open.emplace(key, CDestination{std::move(fd), JoinPath(m_top.path, below)})
                    .first->second;
    }

private:
    const CDestination& m_top; // not owned: the command holds the chosen folder
    std::unordered_map<std::string, CDestination> m_open;
    std::unordered_set<std::string> m_cleaned;
};

/// Copies checked row i (`step`) into the destination, under its path below its root; false
/// when the user cancelled.
bool CopyOne(CCommandRun& run, CCopyBatch& batch, std::size_t i, const CFileStep& step,
             CDestinationFolders& folders) {
    const CFileEntry& entry = *step.pFile;
    const std::string& path = entry.m_strPath;
    if (!step.strRefusal.empty()) {
        run.Keep(entry, step.strRefusal);
        return true;
    }
    const std::string_view below = step.strBelow;
    const int dirFd = run.TargetFolder(entry);
    if (dirFd < 0)
        return true;
    const std::string name(NameOf(path));
    // A root given as a link to a file is copied from the file it leads to.
    const bool bIsRoot = entry.m_nRootLength == 0 || below == name;
    CFileStat now;
    if (auto reason = run.Guard().ReasonChanged(entry, dirFd, name.c_str(), bIsRoot, now)) {
        run.Keep(entry, std::move(*reason));
        return true;
    }
    int nError = 0;
    CFileDescriptor file(OpenToRead(dirFd, name.c_str(), bIsRoot, nError));
    if (file.Get() < 0) {
        run.Fail(entry, "it cannot be read: " + ErrorText(nError), nError);
        return true;
    }
    CFileStat opened;
    if (!StatFd(file.Get(), opened, nError) || !IsUnchanged(opened, now)) {
        run.Keep(entry, ChangedReason("it"));
        return true;
    }

    std::string strError;
    const CDestination* pFolder = folders.Open(FolderOf(below), strError);
    if (pFolder == nullptr) {
        batch.Place();
        run.Fail(entry, strError, 0);
        return true;
    }
    const std::string placeName(NameOf(below));
    const std::string destination = JoinPath(pFolder->path, placeName);
    CFileStat existing;
    const bool bExists = StatAt(pFolder->Fd(), placeName.c_str(), false, existing, nError);
    if (!bExists && nError != ENOENT) {
        batch.Place();
        run.Fail(entry, DescribeError("cannot examine", destination, nError), nError);
        return true;
    }
    if (!bExists) {
        if (!batch.Write(entry, i, file.Get(), opened, *pFolder, placeName, strError, nError)) {
            batch.Place();
            run.FailOrKeep(entry, strError, nError);
        }
        return true;
    }
    // Copying a file onto itself (into the folder it was found in, or onto a hard link of it)
    // gains nothing and would cut its hard links.
    if (existing.Id() == opened.Id()) {
        run.Keep(entry, destination == path
                            ? "it would be copied onto itself"
                            : "it would be copied onto itself: " + destination + " is this file");
        return true;
    }
    if (existing.kind == EFileKind::Directory) {
        batch.Place();
        run.Fail(entry, "there is a folder named " + destination, 0);
        return true;
    }
    batch.Place();
    for (int nAsk = 0; nAsk < MaxAsks; ++nAsk) {
        const EReplaceKind kind = KindInTheWay(existing, pFolder->Fd(), placeName.c_str());
        const EInTheWay origin = run.m_placed.count(existing.Id()) != 0
                                     ? EInTheWay::PlacedByThisCommand
                                     : EInTheWay::Before;
        if (const EGo go = run.AskAboutReplacing(entry, existing, kind, origin); go != EGo::Go)
            return run.Decline(entry, go);
        // After the question: the file must still be as it was, and what is in the way what
        // the user agreed to replace.
        if (auto reason = run.Guard().ReasonChanged(entry, dirFd, name.c_str(), bIsRoot, now);
            reason || !IsUnchanged(now, opened)) {
            run.Keep(entry, reason ? std::move(*reason) : ChangedReason("it"));
            return true;
        }
        std::string temporary;
        if (!WriteCopyAt(file.Get(), opened, pFolder->Fd(), pFolder->path, ".tov-copy-", true,
                         temporary, strError, &nError)) {
            run.FailOrKeep(entry, strError, nError);
            return true;
        }
        const std::string displaced = AsideName();
        CFileStat asideNow;
        if (!StatAt(pFolder->Fd(), placeName.c_str(), false, asideNow, nError) ||
            !IsUnchanged(asideNow, existing) ||
            !RenameWithoutReplacing(pFolder->Fd(), placeName.c_str(), pFolder->Fd(),
                                    displaced.c_str(), nError) ||
            !StatAt(pFolder->Fd(), displaced.c_str(), false, asideNow, nError) ||
            !IsUnchangedRenamed(asideNow, existing)) {
            // Something else is there now: it gets its own question.
            RenameWithoutReplacing(pFolder->Fd(), displaced.c_str(), pFolder->Fd(),
                                   placeName.c_str(), nError);
            unlinkat(pFolder->Fd(), temporary.c_str(), 0);
            if (!StatAt(pFolder->Fd(), placeName.c_str(), false, existing, nError)) {
                run.Keep(entry, "the file in its way changed while it was asked about");
                return true;
            }
            continue;
        }
        if (!PlaceAt(pFolder->Fd(), temporary.c_str(), placeName.c_str(), false, nError)) {
            const int nPlaceError = nError;
            unlinkat(pFolder->Fd(), temporary.c_str(), 0);
            RenameWithoutReplacing(pFolder->Fd(), displaced.c_str(), pFolder->Fd(),
                                   placeName.c_str(), nError);
            run.Fail(entry, DescribeError("cannot create", destination, nPlaceError), nPlaceError);
            return true;
        }
        unlinkat(pFolder->Fd(), displaced.c_str(), 0);
        if (!FlushFolder(pFolder->Fd(), pFolder->path, strError)) {
            run.Fail(entry, strError, 0);
            return true;
        }
        CFileStat placed;
        if (StatAt(pFolder->Fd(), placeName.c_str(), false, placed, nError))
            run.m_placed.insert(placed.Id());
        run.Leaves(entry);
        run.Journaled(i, pFolder->Fd(), pFolder->path, placeName.c_str());
        return true;
    }
    run.Keep(entry, "the file in its way kept changing");
    return true;
}

/// The destination folder the user chose, opened and held; nullopt when none was chosen or it
/// cannot take files ("The files cannot be " + `done`, said once rather than once for every
/// file that would fail).
std::optional<CDestination> ChooseDestination(IFilePrompt& prompt, std::string_view done) {
    std::optional<std::string> folder = prompt.ChooseFolder();
    if (!folder)
        return std::nullopt;
    const auto refuse = [&](const std::string& strProblem) -> std::optional<CDestination> {
        prompt.ShowError("The files cannot be " + std::string(done) + ":\n" + strProblem);
        return std::nullopt;
    };
    // The folder the user chose just now, by its path: a link to a folder is that folder.
    CFileDescriptor fd(open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int nError = errno;
        return refuse(nError == ENOTDIR ? *folder + " is not a folder"
                                        : DescribeError("cannot open the folder", *folder, nError));
    }
    if (faccessat(fd.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(DescribeError("cannot write into the folder", *folder, errno));
    RemoveStaleTemporaries(fd.Get());
    return CDestination{std::move(fd), std::move(*folder)};
}

/// What a link command did, for its summary.
struct CLinkTally {
    std::size_t nReplaced = 0;
    std::uint64_t nBytesFreed = 0;
};

/// Replaces the file of checked row i by a link to (or a clone of) its source; false when the
/// user cancelled. `ReplaceWithLink` reads both files again and compares their bytes at the
/// moment of acting, whatever the search compared: a pair found by name or size alone is
/// replaced only when its bytes are equal, so no pass of its own is needed here.
bool LinkOne(CCommandRun& run, std::size_t i, ELinkKind kind, CLinkTally& tally) {
    const CFileEntry& entry = run.Entry(i);
    const std::string& path = entry.m_strPath;
    const std::string name(NameOf(path));
    int dirFd = -1;
    bool bCheckedFully = false;
    if (const EGo go = AskBeforeActing(run, entry, name, "Confirm File Replace",
                                       kind == ELinkKind::Clone
                                           ? "Are you sure you want to replace it with a clone?"
                                           : "Are you sure you want to replace it with a link?",
                                       dirFd, bCheckedFully);
        go != EGo::Go)
        return go != EGo::Cancel;
    CLastCopyGuard& guard = run.Guard();

    // After the last question: what the disk holds now decides.
    CFileStat now;
    if (auto reason = guard.ReasonToKeep(entry, dirFd, now)) {
        run.Keep(entry, std::move(*reason));
        return true;
    }
    const CFileEntry* pSource = nullptr;
    int sourceDir = -1;
    if (auto reason = guard.ReachSource(entry, pSource, sourceDir)) {
        run.Keep(entry, std::move(*reason));
        return true;
    }
    const std::string sourceName(NameOf(pSource->m_strPath));
    CFileStat sourceNow;
    int nError = 0;
    if (!StatAt(sourceDir, sourceName.c_str(), false, sourceNow, nError) ||
        sourceNow.Id() != pSource->Id()) {
        run.Keep(entry, NotTheSourceReason(pSource->m_strPath));
        return true;
    }
    const std::string folderPath(FolderOf(path));
    const std::string sourceFolderPath(FolderOf(pSource->m_strPath));
    const CLinkSide target{dirFd, folderPath, name.c_str(), now};
    const CLinkSide source{sourceDir, sourceFolderPath, sourceName.c_str(), sourceNow};
    const CLinkResult result = ReplaceWithLink(target, source, kind);
    switch (result.outcome) {
    case ELinkOutcome::Replaced:
        break;
    case ELinkOutcome::Failed:
        run.Fail(entry, result.strError, result.nError);
        return true;
    case ELinkOutcome::OtherFileSystem:
    case ELinkOutcome::NotRegular:
    case ELinkOutcome::Changed:
    case ELinkOutcome::SameFile:
    case ELinkOutcome::ContentsDiffer:
    case ELinkOutcome::MetadataDiffers:
    case ELinkOutcome::CloneNotSupported:
        run.Keep(entry, result.strError);
        return true;
    }
    ++tally.nReplaced;
    tally.nBytesFreed += result.nBytesFreed;
    // A hard link moved the source's change time on; its other targets are not changed by it.
    if (kind == ELinkKind::HardLink)
        guard.NoteTouched(pSource->Id(), result.target);
    if (!result.strError.empty())
        run.Warn(entry, result.strError);
    run.RowsGo(entry);
    run.Journaled(i, dirFd, folderPath, name.c_str());
    return true;
}

} // namespace

bool g_bDeleteSetsAside = true;

CFileOperations::CFileOperations(const CResultStore& store, ITargetList& list, IFilePrompt& prompt)
    : m_store(store), m_list(list), m_prompt(prompt) {}

namespace {
/// Pointers to entries the caller holds, in their order.
std::vector<const CFileEntry*> PointersTo(const std::vector<CFileEntry>& entries) {
    std::vector<const CFileEntry*> pointers;
    pointers.reserve(entries.size());
    for (const CFileEntry& entry : entries)
        pointers.push_back(&entry);
    return pointers;
}
} // namespace

void CFileOperations::DeleteCheckedFiles() {
    // The entries of the checked rows, held until the command ends.
    const std::vector<CFileEntry> entries = m_list.CheckedEntries();
    std::vector<const CFileEntry*> checked = PointersTo(entries);
    if (!m_prompt.AskYesNo(WithFileCount(m_bTrash
                                             ? "Move %d checked files to the Trash?"
                                             : "Delete %d checked files? This cannot be undone.",
                                         checked)))
        return;
    CCommandRun run(m_store, m_list, m_prompt,
                    CFilePlan::OfTargets(m_store, std::move(checked)).Entries());
    // Pairs found without comparing contents are not copies: their bytes are compared before
    // anything goes, and files whose bytes exist nowhere else go only when the user says so.
    CContentFindings content;
    if (!m_store.m_bContentCompared) {
        content.differs.assign(run.Count(), false);
        CEntryFolders folders;
        // One pair of blocks for every comparison of the pass.
        std::vector<char> bufferA(256 * 1024);
        std::vector<char> bufferB(256 * 1024);
        std::unordered_set<CFileId, CFileIdHash> unique;
        // A first pass, read only, with its own progress: Cancel there changes nothing.
        m_prompt.ProgressStage("Comparing the checked files with their sources");
        for (std::size_t i = 0; i < run.Count(); ++i) {
            // A catalogue's file stays whatever it holds: no question about it.
            content.differs[i] = !CFileSet::IsCatalogueDevice(run.Entry(i).m_nDevice) &&
                                 CompareWithSource(run.Guard(), folders, run.Entry(i), bufferA,
                                                   bufferB) == EBytes::Differ;
            if (content.differs[i])
                unique.insert(run.Entry(i).Id());
            if (!m_prompt.Progress(i + 1, run.Count()))
                return;
        }
        m_prompt.ProgressStage("");
        if (!unique.empty())
            content.bLoseUnique = m_prompt.AskYesNo(
                std::to_string(unique.size()) +
                (unique.size() == 1 ? " of the checked files has contents that exist nowhere "
                                      "else in the search. Delete it too?"
                                    : " of the checked files have contents that exist nowhere "
                                      "else in the search. Delete them too?"));
    }
    // Deleting for good writes no journal: nothing could put the bytes back.
    if (m_bTrash && !run.BeginJournal(EJournalCommand::Trash, nullptr))
        return;
    run.ForEachRow([&](std::size_t i) {
        return DeleteOne(run, i, m_bTrash, content, m_store.m_bContentCompared);
    });
    run.Finish();
}

void CFileOperations::MoveCheckedFiles() {
    const std::vector<CFileEntry> entries = m_list.CheckedEntries();
    std::vector<const CFileEntry*> checked = PointersTo(entries);
    // The folder first, so that the question can name it.
    const std::optional<CDestination> destination = ChooseDestination(m_prompt, "moved");
    if (!destination)
        return;
    std::string question = WithFileCount("Move %d checked files?", checked);
    question.insert(question.size() - 1, " to " + destination->path);
    if (!m_prompt.AskYesNo(question))
        return;
    CCommandRun run(m_store, m_list, m_prompt,
                    CFilePlan::OfTargets(m_store, std::move(checked)).Entries());
    run.SetBeforeRowsLeave([&destination] {
        std::string strError;
        FlushFolder(destination->Fd(), destination->path, strError);
        return strError;
    });
    if (!run.BeginJournal(EJournalCommand::Move, [&](std::size_t i) {
            CJournalPlace to;
            int nError = 0;
            const std::string name(NameOf(run.Entry(i).m_strPath));
            if (!JournalPlaceAt(destination->Fd(), destination->path, name.c_str(), to, nError))
                to = CJournalPlace{JoinPath(destination->path, name), {}, {}};
            return to;
        }))
        return;
    run.ForEachRow([&](std::size_t i) { return MoveOne(run, i, *destination); });
    run.Finish();
}

void CFileOperations::CopyUnmatchedFiles(std::span<const std::string> sourceRoots) {
    const std::vector<CFileEntry> entries = m_list.CheckedEntries();
    std::vector<const CFileEntry*> checked = PointersTo(entries);
    // Each row is a name of its own below its source root, and gets a copy of its own.
    if (!m_prompt.AskYesNo(WithCount("Copy %d checked files?", checked.size())))
        return;
    const std::optional<CDestination> destination = ChooseDestination(m_prompt, "copied");
    if (!destination)
        return;
    const CFilePlan plan = CFilePlan::OfCopies(std::move(checked), sourceRoots);

    // A destination where a copy would land on one of the files being copied is refused whole.
    std::unordered_set<CFileId, CFileIdHash> ids;
    for (const CFileStep& step : plan.Steps())
        ids.insert(step.pFile->Id());
    std::size_t nOntoCopied = 0;
    for (const CFileStep& step : plan.Steps()) {
        CFileStat existing;
        int nError = 0;
        if (step.strRefusal.empty() &&
            StatAt(destination->Fd(), step.strBelow.c_str(), false, existing, nError) &&
            existing.Id() != step.pFile->Id() && ids.count(existing.Id()) != 0)
            ++nOntoCopied;
    }
    if (nOntoCopied != 0) {
        m_prompt.ShowError("The files cannot be copied:\n" + destination->path +
                           " lies inside the searched source folders, and " +
                           (nOntoCopied == 1 ? std::string("1 copy would land on a file that is")
                                             : std::to_string(nOntoCopied) +
                                                   " copies would land on files that are") +
                           " being copied.");
        return;
    }

    CCommandRun run(m_store, m_list, m_prompt, plan.Entries(), false);
    CDestinationFolders folders(*destination);
    CCopyBatch batch(run);
    // A copy takes no row of another file with it: no row is passed over.
    if (!run.BeginJournal(EJournalCommand::Copy, [&](std::size_t i) {
            return CJournalPlace{JoinPath(destination->path, plan.Steps()[i].strBelow), {}, {}};
        }))
        return;
    run.ForEachRow([&](std::size_t i) { return CopyOne(run, batch, i, plan.Steps()[i], folders); });
    batch.Place();
    run.Finish();
}

void CFileOperations::ReplaceCheckedWithLinks(ELinkKind kind) {
    const std::vector<CFileEntry> entries = m_list.CheckedEntries();
    std::vector<const CFileEntry*> checked = PointersTo(entries);
    const bool bClone = kind == ELinkKind::Clone;
    if (!m_prompt.AskYesNo(
            WithFileCount(bClone ? "Replace %d checked files with clones of their sources?"
                                 : "Replace %d checked files with links to their sources?",
                          checked)))
        return;
    CCommandRun run(m_store, m_list, m_prompt,
                    CFilePlan::OfTargets(m_store, std::move(checked)).Entries());
    CLastCopyGuard& guard = run.Guard();
    if (!run.BeginJournal(
            bClone ? EJournalCommand::Clone : EJournalCommand::Link, [&](std::size_t i) {
                const CFileEntry* pSource = guard.SourceOf(run.Entry(i));
                if (pSource == nullptr)
                    return CJournalPlace();
                int nError = 0;
                return CCommandRun::PlaceOf(*pSource, guard.SourceFolder(*pSource, nError));
            }))
        return;
    CLinkTally tally;
    run.ForEachRow([&](std::size_t i) { return LinkOne(run, i, kind, tally); });
    run.Finish();
    m_prompt.ShowSummary(LinkSummary(kind, tally.nReplaced, tally.nBytesFreed));
}

std::string CFileOperations::LinkSummary(ELinkKind kind, std::size_t nReplaced,
                                         std::uint64_t nBytesFreed) {
    const bool bClone = kind == ELinkKind::Clone;
    const std::string replaced =
        nReplaced == 1
            ? std::string(bClone ? "1 file replaced with a clone" : "1 file replaced with a link")
            : FormatByteCount(nReplaced) +
                  (bClone ? " files replaced with clones" : " files replaced with links");
    return replaced + ". " + FormatByteCount(nBytesFreed) + " bytes freed.";
}
