#include "ui/FourAnswerDlg.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace {

/// The dialog's measure: a quarter of the average character width across and an eighth of the
/// font height down, each at least what the buttons' texts need.
struct CDialogUnits {
    int nX;
    int nY;

    [[nodiscard]] int Across(int nUnits) const { return nUnits * nX / 4; }
    [[nodiscard]] int Down(int nUnits) const { return nUnits * nY / 8; }
    [[nodiscard]] QRect Pixels(const QRect& rcUnits) const {
        return {Across(rcUnits.x()), Down(rcUnits.y()), Across(rcUnits.width()),
                Down(rcUnits.height())};
    }
};

constexpr int ButtonWidthUnits = 50;
constexpr int ButtonHeightUnits = 14;
constexpr std::array<int, 4> ButtonLeftUnits = {12, 74, 136, 198};
constexpr int SeparatorLeftUnits = 5;
constexpr int SeparatorWidthUnits = 250;
/// The room kept between the controls and the window's right and bottom edges.
constexpr int EdgeUnits = 5;
/// Pixels a window frame is taken to add on each side before the window is first shown.
constexpr int FrameGuess = 8;

int CeilDiv(int nValue, int nDivisor) {
    return (nValue + nDivisor - 1) / nDivisor;
}

/// A file name may hold line breaks and other control characters; shown as they are they would
/// break the line or vanish. Each is shown as a visible sign instead, so the line stays one line
/// and the name can still be told apart from a similar one.
QString SingleLine(const QString& strText) {
    QString strLine = strText;
    for (QChar& ch : strLine) {
        const char16_t code = ch.unicode();
        if (code < 0x20)
            ch = QChar(static_cast<char16_t>(0x2400 + code)); // the control pictures
        else if (code == 0x7f)
            ch = QChar(u'\u2421');
        else if (code >= 0x80 && code < 0xa0)
            ch = QChar(QChar::ReplacementCharacter);
        else if (code == 0x2028 || code == 0x2029)
            ch = QChar(u'\u2424');
    }
    return strLine;
}

} // namespace

CFourAnswerDlg::CFourAnswerDlg(QWidget* pParent, QSize templateUnits, int nSeparatorTop,
                               int nButtonsTop)
    : QDialog(pParent), m_templateUnits(templateUnits) {
    // A title bar without a close box or system menu: the buttons are the only answers.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    struct CButtonText {
        EConfirmAnswer answer;
        const char* pszObjectName;
        const char* pszText;
    };
    static constexpr std::array<CButtonText, 4> Texts = {{
        {EConfirmAnswer::Yes, "yesButton1004", "&Yes"},
        {EConfirmAnswer::YesToAll, "yesToAllButton1005", "Yes To &All"},
        {EConfirmAnswer::No, "noButton1006", "&No"},
        {EConfirmAnswer::Cancel, "cancelButton1007", "&Cancel"},
    }};

    auto* pSeparator = new QFrame(this);
    pSeparator->setObjectName(QStringLiteral("separator1008"));
    pSeparator->setFrameShape(QFrame::HLine);
    pSeparator->setFrameShadow(QFrame::Sunken);
    m_placed.push_back(
        {pSeparator, QRect(SeparatorLeftUnits, nSeparatorTop, SeparatorWidthUnits, 1), true});

    for (std::size_t i = 0; i < Texts.size(); ++i) {
        auto* pButton = new QPushButton(QString::fromLatin1(Texts[i].pszText), this);
        pButton->setObjectName(QString::fromLatin1(Texts[i].pszObjectName));
        // No default button: Enter must not pick an answer the user has not looked at.
        pButton->setAutoDefault(false);
        pButton->setDefault(false);
        pButton->setFocusPolicy(Qt::StrongFocus);
        m_buttons[i] = pButton;
        m_placed.push_back(
            {pButton, QRect(ButtonLeftUnits[i], nButtonsTop, ButtonWidthUnits, ButtonHeightUnits),
             false});
        const EConfirmAnswer answer = Texts[i].answer;
        if (answer == EConfirmAnswer::Cancel)
            connect(pButton, &QPushButton::clicked, this, &CFourAnswerDlg::reject);
        else
            connect(pButton, &QPushButton::clicked, this,
                    [this, answer] { done(static_cast<int>(answer)); });
    }
    Relayout();
}

QPushButton* CFourAnswerDlg::Button(EConfirmAnswer answer) const {
    return m_buttons.at(static_cast<std::size_t>(AnswerOf(static_cast<int>(answer))) - 1);
}

EConfirmAnswer CFourAnswerDlg::AnswerOf(int nResult) {
    switch (nResult) {
    case static_cast<int>(EConfirmAnswer::Yes):
        return EConfirmAnswer::Yes;
    case static_cast<int>(EConfirmAnswer::YesToAll):
        return EConfirmAnswer::YesToAll;
    case static_cast<int>(EConfirmAnswer::No):
        return EConfirmAnswer::No;
    default:
        return EConfirmAnswer::Cancel;
    }
}

void CFourAnswerDlg::reject() {
    done(static_cast<int>(EConfirmAnswer::Cancel));
}

QLabel* CFourAnswerDlg::AddLine(const QString& strObjectName, const QString& strRole,
                                QRect rcUnits) {
    auto* pLabel = new QLabel(this);
    pLabel->setObjectName(strObjectName);
    // A file name is text, never markup.
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setWordWrap(false);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pLabel->setAccessibleDescription(strRole);
    m_placed.push_back({pLabel, rcUnits, false});
    m_lines.push_back({pLabel, strRole, QString()});
    Relayout();
    return pLabel;
}

QLabel* CFourAnswerDlg::AddFixedLabel(const QString& strObjectName, const QString& strText,
                                      QRect rcUnits) {
    auto* pLabel = new QLabel(strText, this);
    pLabel->setObjectName(strObjectName);
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setWordWrap(false);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_placed.push_back({pLabel, rcUnits, true});
    Relayout();
    return pLabel;
}

QLabel* CFourAnswerDlg::AddIcon(const QString& strObjectName, QStyle::StandardPixmap icon,
                                QRect rcUnits) {
    auto* pLabel = new QLabel(this);
    pLabel->setObjectName(strObjectName);
    pLabel->setAlignment(Qt::AlignCenter);
    m_icons.push_back({pLabel, icon, rcUnits});
    Relayout();
    return pLabel;
}

void CFourAnswerDlg::SetLineText(QLabel* pLine, const QString& strText) {
    const auto it = std::find_if(m_lines.begin(), m_lines.end(),
                                 [pLine](const CLine& line) { return line.pLabel == pLine; });
    if (it == m_lines.end())
        return;
    it->strText = strText;
    ShowLineText(*it);
}

const QScreen* CFourAnswerDlg::OwnerScreen() const {
    const QWidget* pOwner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    return pOwner != nullptr ? pOwner->screen() : QGuiApplication::primaryScreen();
}

EConfirmAnswer CFourAnswerDlg::RunModal() {
    // Centred in the work area of the owner's screen, not over the owner: the question is about
    // a file, not about a place in the window. Moving here also keeps Qt from placing it anew.
    const QWidget* pOwner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QScreen* pScreen = OwnerScreen();
    if (pScreen != nullptr) {
        // A window's position is that of its frame, which is not known before it is first
        // shown; the owner's frame is the best guess for it.
        QSize frame(0, 0);
        if (pOwner != nullptr && pOwner->isVisible())
            frame = pOwner->frameGeometry().size() - pOwner->size();
        const QRect rcArea = pScreen->availableGeometry();
        // A dialog wider than the area starts at its left edge, where Yes is.
        move(rcArea.x() + std::max(0, (rcArea.width() - width() - frame.width()) / 2),
             rcArea.y() + std::max(0, (rcArea.height() - height() - frame.height()) / 2));
    }
    m_buttons[0]->setFocus(Qt::OtherFocusReason);
    return AnswerOf(exec());
}

void CFourAnswerDlg::keyPressEvent(QKeyEvent* pEvent) {
    // Buttons that are not default buttons leave Enter to the dialog, which would do nothing
    // without a default button: here Enter presses the button that has the focus.
    const bool bEnter = pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
    if (bEnter && modifiers == Qt::NoModifier) {
        const auto it = std::find(m_buttons.begin(), m_buttons.end(), focusWidget());
        if (it != m_buttons.end()) {
            (*it)->click();
            pEvent->accept();
            return;
        }
    }
    QDialog::keyPressEvent(pEvent);
}

void CFourAnswerDlg::changeEvent(QEvent* pEvent) {
    QDialog::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange)
        Relayout();
}

void CFourAnswerDlg::Relayout() {
    const QFontMetrics metrics(font());
    CDialogUnits units{std::max(1, metrics.averageCharWidth()), std::max(1, metrics.height())};
    // A large font on a narrow screen: the dialog narrows to the screen's free area (its
    // lines cut their texts), but never below what the buttons' texts need (below), so that
    // all four buttons stay in sight. Its height follows the font: the lines need it.
    if (const QScreen* pScreen = OwnerScreen(); pScreen != nullptr) {
        const int nRoom = pScreen->availableGeometry().width() - 2 * FrameGuess;
        units.nX = std::min(units.nX, std::max(1, 4 * nRoom / m_templateUnits.width()));
    }
    for (const QPushButton* pButton : m_buttons) {
        const QSize hint = pButton->sizeHint();
        units.nX = std::max(units.nX, CeilDiv(4 * hint.width(), ButtonWidthUnits));
        units.nY = std::max(units.nY, CeilDiv(8 * hint.height(), ButtonHeightUnits));
    }

    QRect rcUsed;
    for (const CPlaced& placed : m_placed) {
        QRect rc = units.Pixels(placed.rcUnits);
        if (placed.bGrowToHint) {
            const QSize hint = placed.pWidget->sizeHint();
            rc.setWidth(std::max(rc.width(), hint.width()));
            rc.setHeight(std::max(rc.height(), hint.height()));
        }
        placed.pWidget->setGeometry(rc);
        rcUsed |= rc;
    }

    const int nIconSide = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    for (const CIcon& icon : m_icons) {
        const QRect rcRoom = units.Pixels(icon.rcUnits);
        const int nSide = std::min({nIconSide, rcRoom.width(), rcRoom.height()});
        icon.pLabel->setPixmap(style()->standardIcon(icon.icon, nullptr, this).pixmap(nSide));
        QRect rc(0, 0, nSide, nSide);
        rc.moveCenter(rcRoom.center());
        icon.pLabel->setGeometry(rc);
        rcUsed |= rc;
    }

    const int nEdge = units.Across(EdgeUnits);
    setFixedSize(std::max(units.Across(m_templateUnits.width()), rcUsed.right() + 1 + nEdge),
                 std::max(units.Down(m_templateUnits.height()), rcUsed.bottom() + 1 + nEdge));

    for (const CLine& line : m_lines)
        ShowLineText(line);
}

void CFourAnswerDlg::ShowLineText(const CLine& line) {
    const QString strShown = SingleLine(line.strText);
    const QString strCut = line.pLabel->fontMetrics().elidedText(
        strShown, Qt::ElideRight, line.pLabel->contentsRect().width());
    line.pLabel->setText(strCut);
    // The whole text stays within reach when the line had to be cut.
    line.pLabel->setToolTip(strCut == strShown ? QString() : strShown);
    line.pLabel->setAccessibleName(strShown.isEmpty() ? line.strRole : strShown);
}
