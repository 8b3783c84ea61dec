#include "results/FilePromptDialogs.h"

#include "results/FileListModel.h"
#include "ui/ConfirmDlg.h"
#include "ui/ConfirmReplaceDlg.h"

namespace TovFilePrompt {

EConfirmAnswer AskConfirm(QWidget* pOwner, std::string_view caption, std::string_view message,
                          std::string_view question) {
    CConfirmDlg dialog(pOwner);
    dialog.m_strCaption = CFileListModel::DisplayText(caption);
    dialog.m_strMessage = CFileListModel::DisplayText(message);
    dialog.m_strQuestion = CFileListModel::DisplayText(question);
    return dialog.Ask();
}

EConfirmAnswer AskReplace(QWidget* pOwner, const CReplaceQuestion& question) {
    CConfirmReplaceDlg dialog(pOwner);
    dialog.m_strHeader = CFileListModel::DisplayText(question.strHeader);
    dialog.m_strFileName = CFileListModel::DisplayText(question.strFileName);
    dialog.m_strOldSize = CFileListModel::DisplayText(question.strOldSize);
    dialog.m_strOldModified = CFileListModel::DisplayText(question.strOldModified);
    dialog.m_strNewSize = CFileListModel::DisplayText(question.strNewSize);
    dialog.m_strNewModified = CFileListModel::DisplayText(question.strNewModified);
    return dialog.Ask();
}

} // namespace TovFilePrompt
