#include "ui/ConfirmDlg.h"

#include <QLabel>

#include <utility>

namespace {
CConfirmDlg::AnswerHook& Hook() {
    static CConfirmDlg::AnswerHook hook;
    return hook;
}
} // namespace

CConfirmDlg::CConfirmDlg(QWidget* pParent)
    : CFourAnswerDlg(pParent, QSize(260, 70), 44, 51),
      m_pMessage(AddLine(QStringLiteral("messageLine2000"), QStringLiteral("Message"),
                         QRect(40, 10, 215, 8))),
      m_pQuestion(AddLine(QStringLiteral("questionLine2002"), QStringLiteral("Question"),
                          QRect(40, 18, 215, 8))) {
    setObjectName(QStringLiteral("confirmDlg"));
    // The room left of the lines is free: the question icon says at a glance what this is.
    AddIcon(QStringLiteral("questionIcon"), QStyle::SP_MessageBoxQuestion, QRect(8, 6, 24, 24));
}

EConfirmAnswer CConfirmDlg::Ask() {
    if (Hook())
        return AnswerOf(static_cast<int>(
            Hook()(CRequest{parentWidget(), m_strCaption, m_strMessage, m_strQuestion})));
    setWindowTitle(m_strCaption);
    SetLineText(m_pMessage, m_strMessage);
    SetLineText(m_pQuestion, m_strQuestion);
    return RunModal();
}

CConfirmDlg::AnswerHook CConfirmDlg::SetAnswerHook(AnswerHook hook) {
    return std::exchange(Hook(), std::move(hook));
}
