#include "ui/ConfirmReplaceDlg.h"

#include <QLabel>

#include <utility>

namespace {
CConfirmReplaceDlg::AnswerHook& Hook() {
    static CConfirmReplaceDlg::AnswerHook hook;
    return hook;
}
} // namespace

CConfirmReplaceDlg::CConfirmReplaceDlg(QWidget* pParent)
    : CFourAnswerDlg(pParent, QSize(260, 146), 120, 127),
      m_pHeader(AddLine(QStringLiteral("headerLine2004"), QStringLiteral("Existing file"),
                        QRect(10, 10, 240, 8))),
      m_pFileName(AddLine(QStringLiteral("fileNameLine2005"), QStringLiteral("File name"),
                          QRect(20, 18, 230, 8))),
      m_pOldSize(AddLine(QStringLiteral("oldSizeLine2000"), QStringLiteral("Existing file size"),
                         QRect(30, 48, 220, 8))),
      m_pOldModified(AddLine(QStringLiteral("oldModifiedLine2002"),
                             QStringLiteral("Existing file modified"), QRect(30, 56, 220, 8))),
      m_pNewSize(AddLine(QStringLiteral("newSizeLine2001"), QStringLiteral("Moved file size"),
                         QRect(30, 86, 220, 8))),
      m_pNewModified(AddLine(QStringLiteral("newModifiedLine2003"),
                             QStringLiteral("Moved file modified"), QRect(30, 94, 220, 8))) {
    setObjectName(QStringLiteral("confirmReplaceDlg"));
    setWindowTitle(QString::fromLatin1(Caption));
    AddFixedLabel(QStringLiteral("replaceLabel"), QStringLiteral("Replace the existing file"),
                  QRect(10, 36, 79, 8));
    AddFixedLabel(QStringLiteral("withLabel"), QStringLiteral("with file"), QRect(10, 74, 80, 8));
}

EConfirmAnswer CConfirmReplaceDlg::Ask() {
    if (Hook())
        return AnswerOf(static_cast<int>(
            Hook()(CRequest{parentWidget(), windowTitle(), m_strHeader, m_strFileName, m_strOldSize,
                            m_strOldModified, m_strNewSize, m_strNewModified})));
    SetLineText(m_pHeader, m_strHeader);
    SetLineText(m_pFileName, m_strFileName);
    SetLineText(m_pOldSize, m_strOldSize);
    SetLineText(m_pOldModified, m_strOldModified);
    SetLineText(m_pNewSize, m_strNewSize);
    SetLineText(m_pNewModified, m_strNewModified);
    return RunModal();
}

CConfirmReplaceDlg::AnswerHook CConfirmReplaceDlg::SetAnswerHook(AnswerHook hook) {
    return std::exchange(Hook(), std::move(hook));
}
