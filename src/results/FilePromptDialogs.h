#pragma once

// moc reads no header of this one; the file operations' types are plain structs.
#include "fileops/FilePrompt.h"

#include <string_view>

class QWidget;

/// The two questions a file operation asks about one file, as the window's dialogs: shared by
/// the commands of the main window and the copy of Check Backup, so that both ask alike. Texts
/// are the operation's bytes, shown as the lists show names.
namespace TovFilePrompt {

/// The read-only or system file question: the caption, the message and the question.
[[nodiscard]] EConfirmAnswer AskConfirm(QWidget* pOwner, std::string_view caption,
                                        std::string_view message, std::string_view question);
/// The replace question, with both files' sizes and times.
[[nodiscard]] EConfirmAnswer AskReplace(QWidget* pOwner, const CReplaceQuestion& question);

} // namespace TovFilePrompt
