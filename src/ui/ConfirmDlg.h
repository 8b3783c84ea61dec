#pragma once

#include "ui/FourAnswerDlg.h"

#include <QString>

#include <functional>

/// The four-answer question about one file ("The file 'a.txt' is a read-only file." / "Are you
/// sure you want to delete it?"), with a caption and two lines set by the caller. One object
/// asks one question: fill the members, call `Ask`, read the answer.
class CConfirmDlg : public CFourAnswerDlg {
    Q_OBJECT

public:
    /// What a test sees of a question that would have been asked, and answers in the user's
    /// place.
    struct CRequest {
        QWidget* pOwner;
        QString strCaption;
        QString strMessage;
        QString strQuestion;
    };
    using AnswerHook = std::function<EConfirmAnswer(const CRequest&)>;

    /// A dialog owned by `pParent`, centred on its screen; with none, on the primary screen.
    explicit CConfirmDlg(QWidget* pParent = nullptr);

    /// The window's caption.
    QString m_strCaption;
    /// The second line.
    QString m_strQuestion;
    /// The first line.
    QString m_strMessage;

    /// Shows the members and waits for the answer; with a hook installed the hook answers and
    /// nothing is shown.
    [[nodiscard]] EConfirmAnswer Ask();

    /// Installs a hook that answers instead of the user; an empty hook shows real dialogs again.
    /// Returns the previous hook.
    static AnswerHook SetAnswerHook(AnswerHook hook);

private:
    QLabel* m_pMessage;
    QLabel* m_pQuestion;
};
