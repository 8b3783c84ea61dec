#pragma once

#include "fileops/FilePrompt.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyle>

#include <array>
#include <vector>

class QLabel;
class QScreen;
class QPushButton;

/// What the two questions about one file have in common: a small modal window without a
/// close box whose controls sit at fixed places given in dialog units, single-line text lines,
/// a sunken line and the four answer buttons Yes, Yes To All, No and Cancel in one row.
///
/// None of the buttons is a default button, so nothing is chosen for the user: Enter presses
/// whichever button has the focus, and the focus starts on Yes. Esc, the Cancel button and a
/// close by the window manager all answer Cancel.
///
/// Dialog units follow the font (a quarter of its average character width across, an eighth of
/// its height down) and grow further when the buttons' texts need more room, so the window is
/// never too small for its fixed texts, whatever the font.
class CFourAnswerDlg : public QDialog {
    Q_OBJECT

public:
    /// The button that gives `answer`; never null.
    [[nodiscard]] QPushButton* Button(EConfirmAnswer answer) const;

    /// The dialog's answer for the value `exec()` returned: Cancel for anything that is not one
    /// of the four answers (such as a dialog closed by Qt itself).
    [[nodiscard]] static EConfirmAnswer AnswerOf(int nResult);

    /// Presses Cancel: every way of dismissing the dialog answers Cancel.
    void reject() override;

protected:
    /// A window of `templateUnits` dialog units whose button row has its top at `nButtonsTop`
    /// and whose sunken line is at `nSeparatorTop` (both in dialog units).
    CFourAnswerDlg(QWidget* pParent, QSize templateUnits, int nSeparatorTop, int nButtonsTop);

    /// Adds a line of variable text at `rcUnits`. Its text never wraps: a text wider than the
    /// line is cut at the line's end with an ellipsis, and the whole text goes to the tooltip
    /// and the accessible name. `strRole` names the line for assistive tools while it is empty.
    QLabel* AddLine(const QString& strObjectName, const QString& strRole, QRect rcUnits);
    /// Adds a label with fixed text at `rcUnits`, widened if its text needs more room.
    QLabel* AddFixedLabel(const QString& strObjectName, const QString& strText, QRect rcUnits);
    /// Shows a standard icon centred in `rcUnits`, at most at the size message boxes use.
    QLabel* AddIcon(const QString& strObjectName, QStyle::StandardPixmap icon, QRect rcUnits);

    /// Shows `strText` in a line made by `AddLine`; an empty text leaves the line blank.
    void SetLineText(QLabel* pLine, const QString& strText);

    /// Shows the dialog modally and returns the answer.
    [[nodiscard]] EConfirmAnswer RunModal();

    void keyPressEvent(QKeyEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    struct CPlaced {
        QWidget* pWidget;
        QRect rcUnits;
        /// Fixed texts and icons keep the size they need; variable lines keep the template's.
        bool bGrowToHint;
    };
    struct CLine {
        QLabel* pLabel;
        QString strRole;
        QString strText;
    };

    struct CIcon {
        QLabel* pLabel;
        QStyle::StandardPixmap icon;
        /// The place the icon is centred in.
        QRect rcUnits;
    };

    /// Places every control from the current font and style and fixes the window's size.
    void Relayout();
    /// The screen the dialog will show on: its owner's, else the primary one.
    [[nodiscard]] const QScreen* OwnerScreen() const;
    /// Cuts the text of `line` to its label's present width.
    static void ShowLineText(const CLine& line);

    QSize m_templateUnits;
    /// Yes, Yes To All, No, Cancel: in the order of their answers and of the Tab key.
    std::array<QPushButton*, 4> m_buttons{};
    std::vector<CPlaced> m_placed;
    std::vector<CLine> m_lines;
    std::vector<CIcon> m_icons;
};
