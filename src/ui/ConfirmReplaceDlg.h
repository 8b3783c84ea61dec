#pragma once

#include "ui/FourAnswerDlg.h"

#include <QString>

#include <functional>

/// The four-answer question whether a moved file may replace the file of the same name in the
/// destination folder, captioned "Confirm File Replace": a header, the quoted name, then the
/// size and modification lines of the existing file and of the file that would replace it.
/// One object asks one question: fill the members, call `Ask`, read the answer.
class CConfirmReplaceDlg : public CFourAnswerDlg {
    Q_OBJECT

public:
    /// The fixed caption.
    static inline const char* const Caption = "Confirm File Replace";

    /// What a test sees of a question that would have been asked, and answers in the user's
    /// place.
    struct CRequest {
        QWidget* pOwner;
        QString strCaption;
        QString strHeader;
        QString strFileName;
        QString strOldSize;
        QString strOldModified;
        QString strNewSize;
        QString strNewModified;
    };
    using AnswerHook = std::function<EConfirmAnswer(const CRequest&)>;

    explicit CConfirmReplaceDlg(QWidget* pParent = nullptr);

    /// The quoted name: "'a.txt'.".
    QString m_strFileName;
    /// What kind of file the folder already holds ("This folder already contains a file named").
    QString m_strHeader;
    /// The existing file's lines; empty when its data could not be read.
    QString m_strOldModified;
    QString m_strOldSize;
    /// The lines of the file that would replace it.
    QString m_strNewModified;
    QString m_strNewSize;

    /// Shows the members and waits for the answer; with a hook installed the hook answers and
    /// nothing is shown.
    [[nodiscard]] EConfirmAnswer Ask();

    /// Installs a hook that answers instead of the user; an empty hook shows real dialogs again.
    /// Returns the previous hook.
    static AnswerHook SetAnswerHook(AnswerHook hook);

private:
    QLabel* m_pHeader;
    QLabel* m_pFileName;
    QLabel* m_pOldSize;
    QLabel* m_pOldModified;
    QLabel* m_pNewSize;
    QLabel* m_pNewModified;
};
