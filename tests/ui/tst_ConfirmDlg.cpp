// The two four-answer questions, run modally as the program runs them: a timer plays the user
// inside the dialog's own event loop.

#include "ui/ConfirmDlg.h"
#include "ui/ConfirmReplaceDlg.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

/// How long a dialog may take to open and, once the test has acted, to close.
constexpr qint64 TimeoutMs = 5000;

using Act = std::function<void(CFourAnswerDlg&)>;

/// What happened while a dialog was open.
struct COutcome {
    EConfirmAnswer answer = EConfirmAnswer::Cancel;
    /// The value the dialog's modal loop ended with.
    int nResult = -1;
    /// The test saw the dialog open and acted on it.
    bool bActed = false;
    /// The dialog did not close in time and was closed by force.
    bool bForced = false;
};

/// Runs `ask`, which opens a dialog modally, and calls `act` on that dialog once it shows.
/// A dialog that is still open `TimeoutMs` later is closed by force, so no test can hang.
COutcome WhileOpen(const std::function<EConfirmAnswer()>& ask, const Act& act) {
    COutcome outcome;
    QElapsedTimer clock;
    clock.start();
    QTimer player;
    player.setInterval(10);
    QObject::connect(&player, &QTimer::timeout, &player, [&] {
        auto* pDialog = qobject_cast<CFourAnswerDlg*>(QApplication::activeModalWidget());
        if (pDialog == nullptr || !pDialog->isVisible())
            return;
        if (!outcome.bActed) {
            outcome.bActed = true;
            QObject::connect(pDialog, &QDialog::finished, &player,
                             [&outcome](int nResult) { outcome.nResult = nResult; });
            // Keys go where a user's keys go: to the active window's focus.
            if (!QTest::qWaitForWindowActive(pDialog, static_cast<int>(TimeoutMs)))
                qWarning("the dialog did not become active");
            clock.restart();
            act(*pDialog);
        } else if (clock.elapsed() > TimeoutMs) {
            outcome.bForced = true;
            pDialog->done(0);
        }
    });
    player.start();
    outcome.answer = ask();
    player.stop();
    return outcome;
}

/// The kinds of dialog; each test that holds for both runs over this list.
enum class EKind { Confirm, Replace };
constexpr std::array<EKind, 2> Kinds = {EKind::Confirm, EKind::Replace};

const char* NameOf(EKind kind) {
    switch (kind) {
    case EKind::Confirm:
        return "confirm";
    case EKind::Replace:
        return "replace";
    }
    return "?";
}

/// Opens a dialog of `kind` with ordinary texts, acts on it and returns what happened.
COutcome AskWith(EKind kind, const Act& act, QWidget* pOwner = nullptr) {
    switch (kind) {
    case EKind::Confirm: {
        CConfirmDlg dialog(pOwner);
        dialog.m_strCaption = QStringLiteral("Confirm File Delete");
        dialog.m_strMessage = QStringLiteral("The file 'a.txt' is a read-only file.");
        dialog.m_strQuestion = QStringLiteral("Are you sure you want to delete it?");
        return WhileOpen([&] { return dialog.Ask(); }, act);
    }
    case EKind::Replace: {
        CConfirmReplaceDlg dialog(pOwner);
        dialog.m_strHeader = QStringLiteral("This folder already contains a file named");
        dialog.m_strFileName = QStringLiteral("'a.txt'.");
        dialog.m_strOldSize = QStringLiteral("size: 1 234 bytes");
        dialog.m_strOldModified = QStringLiteral("modified: 01/02/24, 10:00:00");
        dialog.m_strNewSize = QStringLiteral("size: 12 bytes");
        dialog.m_strNewModified = QStringLiteral("modified: 03/04/24, 11:00:00");
        return WhileOpen([&] { return dialog.Ask(); }, act);
    }
    }
    return {};
}

/// Presses keys where the user's keys would go.
void Press(CFourAnswerDlg& dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* pTarget = QApplication::focusWidget();
    if (pTarget == nullptr)
        pTarget = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
    QTest::keyClick(pTarget, key, modifiers);
}

template <typename T> T* Find(const QWidget& dialog, const char* pszName) {
    return dialog.findChild<T*>(QString::fromLatin1(pszName));
}

QString AccessibleName(QWidget* pWidget) {
    QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pWidget);
    return pInterface != nullptr ? pInterface->text(QAccessible::Name) : QString();
}

/// One line of the replace dialog: its control and the member it shows.
struct CReplaceLine {
    const char* pszObjectName;
    QString CConfirmReplaceDlg::*pMember;
};
const std::array<CReplaceLine, 6> ReplaceLines = {{
    {"headerLine2004", &CConfirmReplaceDlg::m_strHeader},
    {"fileNameLine2005", &CConfirmReplaceDlg::m_strFileName},
    {"oldSizeLine2000", &CConfirmReplaceDlg::m_strOldSize},
    {"oldModifiedLine2002", &CConfirmReplaceDlg::m_strOldModified},
    {"newSizeLine2001", &CConfirmReplaceDlg::m_strNewSize},
    {"newModifiedLine2003", &CConfirmReplaceDlg::m_strNewModified},
}};

} // namespace

class CConfirmDlgTest : public QObject {
    Q_OBJECT

private slots:
    void keysAnswer();
    void eachButtonGivesItsAnswer();
    void opensWithoutDefaultButtonAndFocusOnYes();
    void confirmShowsCaptionAndBothLines();
    void replaceShowsEveryLineInItsPlace();
    void awkwardTextStaysOnOneLine();
    void emptyMemberLeavesItsLineBlank();
    void sizeFollowsTheFont();
    void largeFontKeepsTheButtonsOnANarrowScreen();
    void hookAnswersWithoutADialog();
};

void CConfirmDlgTest::keysAnswer() {
    struct CRow {
        const char* pszName;
        Act act;
        EConfirmAnswer expected;
    };
    const std::vector<CRow> rows = {
        {"Esc", [](CFourAnswerDlg& d) { Press(d, Qt::Key_Escape); }, EConfirmAnswer::Cancel},
        {"Enter right after opening", [](CFourAnswerDlg& d) { Press(d, Qt::Key_Return); },
         EConfirmAnswer::Yes},
        {"keypad Enter", [](CFourAnswerDlg& d) { Press(d, Qt::Key_Enter, Qt::KeypadModifier); },
         EConfirmAnswer::Yes},
        {"Space", [](CFourAnswerDlg& d) { Press(d, Qt::Key_Space); }, EConfirmAnswer::Yes},
        {"Tab, Enter",
         [](CFourAnswerDlg& d) {
             Press(d, Qt::Key_Tab);
             Press(d, Qt::Key_Return);
         },
         EConfirmAnswer::YesToAll},
        {"Tab twice, Enter",
         [](CFourAnswerDlg& d) {
             Press(d, Qt::Key_Tab);
             Press(d, Qt::Key_Tab);
             Press(d, Qt::Key_Return);
         },
         EConfirmAnswer::No},
        {"Shift+Tab wraps to Cancel, Enter",
         [](CFourAnswerDlg& d) {
             Press(d, Qt::Key_Backtab, Qt::ShiftModifier);
             Press(d, Qt::Key_Return);
         },
         EConfirmAnswer::Cancel},
        {"Alt+A", [](CFourAnswerDlg& d) { Press(d, Qt::Key_A, Qt::AltModifier); },
         EConfirmAnswer::YesToAll},
        {"Alt+N", [](CFourAnswerDlg& d) { Press(d, Qt::Key_N, Qt::AltModifier); },
         EConfirmAnswer::No},
        {"Alt+C", [](CFourAnswerDlg& d) { Press(d, Qt::Key_C, Qt::AltModifier); },
         EConfirmAnswer::Cancel},
        {"closed by the window manager", [](CFourAnswerDlg& d) { d.close(); },
         EConfirmAnswer::Cancel},
    };
    for (const EKind kind : Kinds) {
        for (const CRow& row : rows) {
            const QByteArray name = QByteArray(NameOf(kind)) + ": " + row.pszName;
            const COutcome outcome = AskWith(kind, row.act);
            QVERIFY2(outcome.bActed && !outcome.bForced, name.constData());
            QVERIFY2(outcome.answer == row.expected, name.constData());
            QVERIFY2(outcome.nResult == static_cast<int>(row.expected), name.constData());
        }
    }
}

void CConfirmDlgTest::eachButtonGivesItsAnswer() {
    struct CRow {
        EConfirmAnswer answer;
        const char* pszObjectName;
        const char* pszAccessibleName;
    };
    const std::array<CRow, 4> rows = {{
        {EConfirmAnswer::Yes, "yesButton1004", "Yes"},
        {EConfirmAnswer::YesToAll, "yesToAllButton1005", "Yes To All"},
        {EConfirmAnswer::No, "noButton1006", "No"},
        {EConfirmAnswer::Cancel, "cancelButton1007", "Cancel"},
    }};
    for (const EKind kind : Kinds) {
        for (const CRow& row : rows) {
            const QByteArray name = QByteArray(NameOf(kind)) + ": " + row.pszObjectName;
            QString strAccessible;
            const COutcome outcome = AskWith(kind, [&](CFourAnswerDlg& d) {
                QPushButton* pButton = Find<QPushButton>(d, row.pszObjectName);
                if (pButton == nullptr || pButton != d.Button(row.answer))
                    return;
                strAccessible = AccessibleName(pButton);
                QTest::mouseClick(pButton, Qt::LeftButton);
            });
            QVERIFY2(outcome.bActed && !outcome.bForced, name.constData());
            QVERIFY2(outcome.answer == row.answer, name.constData());
            QCOMPARE(strAccessible, QString::fromLatin1(row.pszAccessibleName));
        }
    }
}

void CConfirmDlgTest::opensWithoutDefaultButtonAndFocusOnYes() {
    // A small owner in a corner: the dialog is centred on the screen, not over its owner.
    QWidget owner;
    owner.setGeometry(
        QRect(QApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(20, 40),
              QSize(160, 120)));
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner, static_cast<int>(TimeoutMs)));
    for (const EKind kind : Kinds) {
        QByteArray name = NameOf(kind);
        bool bFocusOnYes = false;
        bool bAnyDefault = true;
        bool bDefaultAfterTab = true;
        bool bModal = false;
        Qt::WindowFlags flags;
        // The room left and right of the window's frame, and above and below it.
        QMargins room;
        const COutcome outcome = AskWith(
            kind,
            [&](CFourAnswerDlg& d) {
                bFocusOnYes = d.focusWidget() == d.Button(EConfirmAnswer::Yes);
                const auto defaultButton = [&d] {
                    const QList<QPushButton*> buttons = d.findChildren<QPushButton*>();
                    return std::any_of(buttons.begin(), buttons.end(), [](const QPushButton* p) {
                        return p->isDefault() || p->autoDefault();
                    });
                };
                bAnyDefault = defaultButton();
                // A button that becomes the default once it has the focus would take Enter away
                // from the button the user moves to next.
                Press(d, Qt::Key_Tab);
                bDefaultAfterTab = defaultButton();
                bModal = d.isModal();
                flags = d.windowFlags();
                const QRect rcArea = d.screen()->availableGeometry();
                const QRect rc = d.frameGeometry();
                room = {rc.left() - rcArea.left(), rc.top() - rcArea.top(),
                        rcArea.right() - rc.right(), rcArea.bottom() - rc.bottom()};
                Press(d, Qt::Key_Escape);
            },
            &owner);
        QVERIFY2(outcome.bActed && !outcome.bForced, name.constData());
        QVERIFY2(bFocusOnYes, name.constData());
        QVERIFY2(!bAnyDefault, name.constData());
        QVERIFY2(!bDefaultAfterTab, name.constData());
        QVERIFY2(bModal, name.constData());
        QVERIFY2(flags.testFlag(Qt::WindowTitleHint), name.constData());
        QVERIFY2(flags.testFlag(Qt::CustomizeWindowHint), name.constData());
        QVERIFY2(!flags.testFlag(Qt::WindowCloseButtonHint), name.constData());
        QVERIFY2(!flags.testFlag(Qt::WindowSystemMenuHint), name.constData());
        QVERIFY2(std::abs(room.left() - room.right()) <= 1 &&
                     std::abs(room.top() - room.bottom()) <= 1,
                 name.constData());
    }
}

void CConfirmDlgTest::confirmShowsCaptionAndBothLines() {
    CConfirmDlg dialog;
    dialog.m_strCaption = QStringLiteral("Confirm File Move");
    dialog.m_strMessage = QStringLiteral("The file 'b.txt' is a system file.");
    dialog.m_strQuestion = QStringLiteral("Are you sure you want to move it?");
    QString strTitle;
    QString strMessage;
    QString strQuestion;
    bool bMessageAbove = false;
    const COutcome outcome = WhileOpen([&] { return dialog.Ask(); },
                                       [&](CFourAnswerDlg& d) {
                                           strTitle = d.windowTitle();
                                           auto* pMessage = Find<QLabel>(d, "messageLine2000");
                                           auto* pQuestion = Find<QLabel>(d, "questionLine2002");
                                           if (pMessage != nullptr && pQuestion != nullptr) {
                                               strMessage = pMessage->text();
                                               strQuestion = pQuestion->text();
                                               bMessageAbove = pMessage->geometry().bottom() <
                                                               pQuestion->geometry().top();
                                           }
                                           Press(d, Qt::Key_Escape);
                                       });
    QVERIFY(outcome.bActed && !outcome.bForced);
    QCOMPARE(strTitle, dialog.m_strCaption);
    QCOMPARE(strMessage, dialog.m_strMessage);
    QCOMPARE(strQuestion, dialog.m_strQuestion);
    QVERIFY(bMessageAbove);
}

void CConfirmDlgTest::replaceShowsEveryLineInItsPlace() {
    CConfirmReplaceDlg dialog;
    // Six different texts, so that two swapped lines cannot pass.
    for (const CReplaceLine& line : ReplaceLines)
        dialog.*line.pMember = QStringLiteral("text of ") + QString::fromLatin1(line.pszObjectName);
    QString strTitle;
    std::vector<QString> shown;
    std::vector<int> tops;
    const COutcome outcome = WhileOpen(
        [&] { return dialog.Ask(); },
        [&](CFourAnswerDlg& d) {
            strTitle = d.windowTitle();
            // Top to bottom as the user reads them.
            for (const char* pszName :
                 {"headerLine2004", "fileNameLine2005", "replaceLabel", "oldSizeLine2000",
                  "oldModifiedLine2002", "withLabel", "newSizeLine2001", "newModifiedLine2003",
                  "separator1008", "yesButton1004"}) {
                if (const auto* pWidget = Find<QWidget>(d, pszName))
                    tops.push_back(pWidget->geometry().top());
            }
            for (const CReplaceLine& line : ReplaceLines) {
                const auto* pLabel = Find<QLabel>(d, line.pszObjectName);
                shown.push_back(pLabel != nullptr ? pLabel->text() : QStringLiteral("<missing>"));
            }
            for (const char* pszName : {"replaceLabel", "withLabel"}) {
                const auto* pLabel = Find<QLabel>(d, pszName);
                shown.push_back(pLabel != nullptr ? pLabel->text() : QStringLiteral("<missing>"));
            }
            Press(d, Qt::Key_Escape);
        });
    QVERIFY(outcome.bActed && !outcome.bForced);
    QCOMPARE(strTitle, QStringLiteral("Confirm File Replace"));
    QCOMPARE(shown.size(), ReplaceLines.size() + 2);
    for (std::size_t i = 0; i < ReplaceLines.size(); ++i)
        QCOMPARE(shown[i], dialog.*ReplaceLines[i].pMember);
    QCOMPARE(shown[ReplaceLines.size()], QStringLiteral("Replace the existing file"));
    QCOMPARE(shown[ReplaceLines.size() + 1], QStringLiteral("with file"));
    QCOMPARE(tops.size(), std::size_t{10});
    // Top to bottom, no two on one line: sorted by the strict order, and no two equal.
    QVERIFY(std::is_sorted(tops.begin(), tops.end(), std::less<>()));
    QVERIFY(std::adjacent_find(tops.begin(), tops.end()) == tops.end());
}

void CConfirmDlgTest::awkwardTextStaysOnOneLine() {
    const QString strLong = QStringLiteral("'") + QString(400, QLatin1Char('n')) +
                            QStringLiteral(" name with blanks.txt'.");
    struct CRow {
        const char* pszName;
        QString strText;
        /// What the line shows; empty where it is cut, and then ends with an ellipsis.
        QString strShown;
    };
    const std::vector<CRow> rows = {
        {"long name is cut", strLong, QString()},
        {"line break in the name", QStringLiteral("'a\nb\r.txt'."),
         QStringLiteral("'a\u240Ab\u240D.txt'.")},
        {"markup is shown as text", QStringLiteral("'<b>x</b>.txt'."),
         QStringLiteral("'<b>x</b>.txt'.")},
        {"ampersand is kept", QStringLiteral("'Tom & Jerry.txt'."),
         QStringLiteral("'Tom & Jerry.txt'.")},
    };

    /// The file name line and the window as they are with `strName` in both dialogs' first
    /// variable line.
    struct CSeen {
        QString strText;
        QString strToolTip;
        QString strAccessible;
        QRect rcLine;
        int nContentsWidth = 0;
        QSize windowSize;
        bool bWrap = true;
    };
    const auto see = [](EKind kind, const QString& strName, CSeen& seen) {
        const Act look = [&](CFourAnswerDlg& d) {
            auto* pLine =
                Find<QLabel>(d, kind == EKind::Confirm ? "messageLine2000" : "fileNameLine2005");
            if (pLine != nullptr) {
                seen = {pLine->text(),
                        pLine->toolTip(),
                        AccessibleName(pLine),
                        pLine->geometry(),
                        pLine->contentsRect().width(),
                        d.size(),
                        pLine->wordWrap()};
            }
            Press(d, Qt::Key_Escape);
        };
        if (kind == EKind::Confirm) {
            CConfirmDlg dialog;
            dialog.m_strMessage = strName;
            dialog.m_strQuestion = QStringLiteral("Are you sure you want to delete it?");
            return WhileOpen([&] { return dialog.Ask(); }, look);
        }
        CConfirmReplaceDlg dialog;
        dialog.m_strHeader = QStringLiteral("This folder already contains a file named");
        dialog.m_strFileName = strName;
        return WhileOpen([&] { return dialog.Ask(); }, look);
    };

    for (const EKind kind : Kinds) {
        CSeen shortName;
        QVERIFY(see(kind, QStringLiteral("'a.txt'."), shortName).bActed);
        const int nOneLine = QFontMetrics(QApplication::font()).height();
        QVERIFY(shortName.rcLine.height() >= nOneLine);
        QVERIFY(shortName.rcLine.height() < 2 * nOneLine);
        for (const CRow& row : rows) {
            const QByteArray name = QByteArray(NameOf(kind)) + ": " + row.pszName;
            CSeen seen;
            const COutcome outcome = see(kind, row.strText, seen);
            QVERIFY2(outcome.bActed && !outcome.bForced, name.constData());
            QVERIFY2(!seen.bWrap, name.constData());
            QVERIFY2(!seen.strText.contains(QLatin1Char('\n')), name.constData());
            // The line keeps its place and height, and the window its size.
            QVERIFY2(seen.rcLine == shortName.rcLine, name.constData());
            QVERIFY2(seen.windowSize == shortName.windowSize, name.constData());
            QVERIFY2(QFontMetrics(QApplication::font()).horizontalAdvance(seen.strText) <=
                         seen.nContentsWidth,
                     name.constData());
            if (row.strShown.isEmpty()) {
                QVERIFY2(seen.strText.endsWith(QChar(0x2026)), name.constData());
                QVERIFY2(row.strText.startsWith(seen.strText.chopped(1)), name.constData());
                QVERIFY2(seen.strToolTip == row.strText, name.constData());
                QVERIFY2(seen.strAccessible == row.strText, name.constData());
            } else {
                QVERIFY2(seen.strText == row.strShown, qPrintable(name + " " + seen.strText));
                QVERIFY2(seen.strToolTip.isEmpty(), name.constData());
            }
        }
    }
}

void CConfirmDlgTest::emptyMemberLeavesItsLineBlank() {
    // The existing file's lines stay empty when its data could not be read.
    CConfirmReplaceDlg dialog;
    dialog.m_strHeader = QStringLiteral("This folder already contains a file named");
    dialog.m_strFileName = QStringLiteral("'a.txt'.");
    dialog.m_strNewSize = QStringLiteral("size: 12 bytes");
    dialog.m_strNewModified = QStringLiteral("modified: 03/04/24, 11:00:00");
    struct CSeen {
        QString strText;
        QString strAccessible;
        bool bVisible = false;
        QRect rc;
    };
    std::vector<CSeen> seen;
    const COutcome outcome =
        WhileOpen([&] { return dialog.Ask(); },
                  [&](CFourAnswerDlg& d) {
                      for (const CReplaceLine& line : ReplaceLines) {
                          QLabel* pLabel = Find<QLabel>(d, line.pszObjectName);
                          if (pLabel != nullptr)
                              seen.push_back({pLabel->text(), AccessibleName(pLabel),
                                              pLabel->isVisible(), pLabel->geometry()});
                      }
                      Press(d, Qt::Key_Escape);
                  });
    QVERIFY(outcome.bActed && !outcome.bForced);
    QCOMPARE(seen.size(), ReplaceLines.size());
    for (std::size_t i = 0; i < ReplaceLines.size(); ++i) {
        const QByteArray name = ReplaceLines[i].pszObjectName;
        QVERIFY2(seen[i].strText == dialog.*ReplaceLines[i].pMember, name.constData());
        QVERIFY2(seen[i].bVisible, name.constData());
        QVERIFY2(seen[i].rc.height() == seen[0].rc.height(), name.constData());
        // Assistive tools still hear which line is blank.
        QVERIFY2(!seen[i].strAccessible.isEmpty(), name.constData());
    }
    // The new file's lines stay where they are below the blank ones.
    QVERIFY(seen[3].rc.bottom() < seen[4].rc.top());

    CConfirmDlg confirm;
    QString strTitle = QStringLiteral("not yet seen");
    QStringList lines;
    const COutcome empty =
        WhileOpen([&] { return confirm.Ask(); },
                  [&](CFourAnswerDlg& d) {
                      strTitle = d.windowTitle();
                      for (const char* pszName : {"messageLine2000", "questionLine2002"})
                          if (const auto* pLabel = Find<QLabel>(d, pszName))
                              lines << pLabel->text();
                      Press(d, Qt::Key_Return);
                  });
    QVERIFY(empty.bActed && !empty.bForced);
    QCOMPARE(empty.answer, EConfirmAnswer::Yes);
    QVERIFY(strTitle.isEmpty());
    QCOMPARE(lines, QStringList({QString(), QString()}));
}

void CConfirmDlgTest::largeFontKeepsTheButtonsOnANarrowScreen() {
    // A font whose dialog units would make the window wider than the screen, while the
    // buttons' texts would still fit: the window narrows to the screen and starts at its left
    // edge, so that every button can be reached.
    const QRect rcArea = QGuiApplication::primaryScreen()->availableGeometry();
    for (const EKind kind : Kinds) {
        std::unique_ptr<CFourAnswerDlg> pDialog;
        if (kind == EKind::Confirm)
            pDialog = std::make_unique<CConfirmDlg>();
        else
            pDialog = std::make_unique<CConfirmReplaceDlg>();
        // The smallest font whose 260 dialog units are wider than the screen.
        QFont font = QApplication::font();
        for (int nPixels = 8; nPixels < 200; ++nPixels) {
            font.setPixelSize(nPixels);
            if (QFontMetrics(font).averageCharWidth() * 260 / 4 > rcArea.width())
                break;
        }
        pDialog->setFont(font);
        const QByteArray name = NameOf(kind);
        QVERIFY2(QFontMetrics(font).averageCharWidth() * 260 / 4 > rcArea.width(),
                 name.constData());
        QVERIFY2(pDialog->width() <= rcArea.width(),
                 qPrintable(name + " " + QByteArray::number(pDialog->width())));
        for (const QPushButton* pButton : pDialog->findChildren<QPushButton*>()) {
            QVERIFY2(pButton->width() >= pButton->sizeHint().width(), name.constData());
            QVERIFY2(pButton->geometry().right() < pDialog->width(), name.constData());
        }
    }
}

void CConfirmDlgTest::sizeFollowsTheFont() {
    for (const EKind kind : Kinds) {
        QSize previous;
        QSize atNine;
        for (const int nPoints : {6, 9, 14, 28}) {
            const QByteArray name =
                QByteArray(NameOf(kind)) + " at " + QByteArray::number(nPoints) + " points";
            std::unique_ptr<CFourAnswerDlg> pDialog;
            if (kind == EKind::Confirm)
                pDialog = std::make_unique<CConfirmDlg>();
            else
                pDialog = std::make_unique<CConfirmReplaceDlg>();
            QFont font = QApplication::font();
            font.setPointSize(nPoints);
            pDialog->setFont(font);
            const QSize size = pDialog->size();
            QVERIFY2(size == pDialog->minimumSize() && size == pDialog->maximumSize(),
                     name.constData());
            // A tiny font leaves the window as large as its buttons' texts need; from there on it
            // grows with the font.
            if (previous.isValid())
                QVERIFY2(size.width() >= previous.width() && size.height() >= previous.height(),
                         name.constData());
            if (nPoints == 9)
                atNine = size;
            if (nPoints == 28)
                QVERIFY2(size.width() > 2 * atNine.width() && size.height() > 2 * atNine.height(),
                         name.constData());
            previous = size;

            const QRect rcWindow(QPoint(0, 0), size);
            const QFontMetrics metrics(font);
            QRect rcRow;
            for (const QWidget* pChild : pDialog->findChildren<QWidget*>()) {
                QVERIFY2(rcWindow.contains(pChild->geometry()),
                         qPrintable(name + " " + pChild->objectName()));
                if (const auto* pButton = qobject_cast<const QPushButton*>(pChild)) {
                    // The texts always fit their buttons, and the buttons stay in one row.
                    QVERIFY2(pButton->width() >= pButton->sizeHint().width() &&
                                 pButton->height() >= pButton->sizeHint().height(),
                             qPrintable(name + " " + pButton->objectName()));
                    QVERIFY2(!rcRow.intersects(pButton->geometry()), name.constData());
                    QVERIFY2(rcRow.isNull() || rcRow.top() == pButton->y(), name.constData());
                    rcRow |= pButton->geometry();
                } else if (const auto* pLabel = qobject_cast<const QLabel*>(pChild);
                           pLabel != nullptr && pLabel->pixmap().isNull()) {
                    QVERIFY2(pLabel->height() >= metrics.height(),
                             qPrintable(name + " " + pLabel->objectName()));
                    QVERIFY2(pLabel->width() >= pLabel->sizeHint().width(),
                             qPrintable(name + " " + pLabel->objectName()));
                }
            }
        }
    }
}

void CConfirmDlgTest::hookAnswersWithoutADialog() {
    QWidget owner;
    for (const EConfirmAnswer answer : {EConfirmAnswer::Yes, EConfirmAnswer::YesToAll,
                                        EConfirmAnswer::No, EConfirmAnswer::Cancel}) {
        std::vector<CConfirmDlg::CRequest> confirmRequests;
        bool bShownDuringHook = false;
        const auto previousConfirm =
            CConfirmDlg::SetAnswerHook([&](const CConfirmDlg::CRequest& request) {
                confirmRequests.push_back(request);
                bShownDuringHook = QApplication::activeModalWidget() != nullptr;
                return answer;
            });
        QVERIFY(!previousConfirm);
        CConfirmDlg confirm(&owner);
        confirm.m_strCaption = QStringLiteral("caption");
        confirm.m_strMessage = QStringLiteral("message");
        confirm.m_strQuestion = QStringLiteral("question");
        QCOMPARE(confirm.Ask(), answer);
        QVERIFY(!confirm.isVisible());
        QVERIFY(!bShownDuringHook);
        QCOMPARE(confirmRequests.size(), std::size_t{1});
        QCOMPARE(confirmRequests[0].pOwner, &owner);
        QCOMPARE(confirmRequests[0].strCaption, QStringLiteral("caption"));
        QCOMPARE(confirmRequests[0].strMessage, QStringLiteral("message"));
        QCOMPARE(confirmRequests[0].strQuestion, QStringLiteral("question"));
        QVERIFY(CConfirmDlg::SetAnswerHook({}));

        std::vector<CConfirmReplaceDlg::CRequest> replaceRequests;
        const auto previousReplace =
            CConfirmReplaceDlg::SetAnswerHook([&](const CConfirmReplaceDlg::CRequest& request) {
                replaceRequests.push_back(request);
                bShownDuringHook = QApplication::activeModalWidget() != nullptr;
                return answer;
            });
        QVERIFY(!previousReplace);
        CConfirmReplaceDlg replace(&owner);
        for (const CReplaceLine& line : ReplaceLines)
            replace.*line.pMember = QString::fromLatin1(line.pszObjectName);
        QCOMPARE(replace.Ask(), answer);
        QVERIFY(!replace.isVisible());
        QVERIFY(!bShownDuringHook);
        QCOMPARE(replaceRequests.size(), std::size_t{1});
        const CConfirmReplaceDlg::CRequest& request = replaceRequests[0];
        QCOMPARE(request.pOwner, &owner);
        QCOMPARE(request.strCaption, QStringLiteral("Confirm File Replace"));
        QCOMPARE(request.strHeader, replace.m_strHeader);
        QCOMPARE(request.strFileName, replace.m_strFileName);
        QCOMPARE(request.strOldSize, replace.m_strOldSize);
        QCOMPARE(request.strOldModified, replace.m_strOldModified);
        QCOMPARE(request.strNewSize, replace.m_strNewSize);
        QCOMPARE(request.strNewModified, replace.m_strNewModified);
        QVERIFY(CConfirmReplaceDlg::SetAnswerHook({}));
    }

    // Without a hook the real dialog runs again.
    const COutcome outcome =
        AskWith(EKind::Confirm, [](CFourAnswerDlg& d) { Press(d, Qt::Key_N, Qt::AltModifier); });
    QVERIFY(outcome.bActed && !outcome.bForced);
    QCOMPARE(outcome.answer, EConfirmAnswer::No);
}

QTEST_MAIN(CConfirmDlgTest)
#include "tst_ConfirmDlg.moc"
