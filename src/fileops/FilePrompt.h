#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/// The answers of the two four-answer questions, with the values their dialogs return.
enum class EConfirmAnswer { Yes = 1, YesToAll = 2, No = 3, Cancel = 4 };

/// The six lines of the replace question, filled by the file operations.
struct CReplaceQuestion {
    /// "This folder already contains a file named" (or a read-only or system file).
    std::string strHeader;
    /// The quoted name: "'a.txt'.".
    std::string strFileName;
    /// The existing file as it is on disk now: "size: 1 234 bytes", "modified: …"; both empty
    /// when its data cannot be read.
    std::string strOldSize;
    std::string strOldModified;
    /// The moved file as the search recorded it.
    std::string strNewSize;
    std::string strNewModified;
};

/// A file that a command left alone because acting on it could lose data, or that it could
/// not act on, and why.
struct CLeftAlone {
    std::string strPath;
    /// A sentence without the path of the file itself, such as "its source file /a/x is gone".
    std::string strReason;
    /// The command tried and failed (the reason is the system's), rather than chose to keep it.
    bool bFailed = false;
};

/// What the file operations ask and tell the user. The window shows message boxes and
/// dialogs; tests script the answers. Every text arrives in UTF-8 or in the bytes of the file
/// names it holds.
class IFilePrompt {
public:
    virtual ~IFilePrompt() = default;

    /// A question with Yes and No ("Delete 3 checked files?"); true for Yes.
    virtual bool AskYesNo(std::string_view text) = 0;
    /// The four-answer question about one file, with a caption and two lines.
    virtual EConfirmAnswer Confirm(std::string_view caption, std::string_view message,
                                   std::string_view question) = 0;
    /// The four-answer question about replacing a file in the destination folder.
    virtual EConfirmAnswer ConfirmReplace(const CReplaceQuestion& question) = 0;
    /// An error with an OK button: the one message of a command that stopped, or that could
    /// not begin ("The files cannot be moved: …"). Failures of single files are collected and
    /// shown with `ShowLeftAlone` instead.
    virtual void ShowError(std::string_view text) = 0;
    /// The destination folder of a move, without a trailing "/" (the root is "/"); nullopt when
    /// the user cancelled.
    virtual std::optional<std::string> ChooseFolder() = 0;
    /// Once at the end of a command that left files alone or failed on some: all of them in
    /// one list.
    virtual void ShowLeftAlone(std::span<const CLeftAlone> files) = 0;
    /// Progress of a command: `nDone` of `nTotal` checked files handled. The window repaints
    /// here and lets the user press Cancel; it must not run commands of its own. False when
    /// the user asked to stop: the command ends before the next file.
    virtual bool Progress(std::size_t nDone, std::size_t nTotal) = 0;
    /// A stage of the command before it acts, shown above its progress ("Comparing the checked
    /// files with their sources"); an empty text goes back to what the command does.
    virtual void ProgressStage(std::string_view text) = 0;
    /// The one line a command ends with when it has something to count ("3 files replaced
    /// with links. 12 345 bytes freed."), after the report of the files left alone. The
    /// default shows nothing, for a front end with no place for it.
    virtual void ShowSummary(std::string_view /*text*/) {}
};
