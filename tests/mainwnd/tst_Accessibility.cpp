// What a screen reader finds in the main window on the offscreen platform: a name for every
// control that takes the keyboard focus, on each page of the tab dialog and during a run; the
// rows and cells of both result lists; every check box of the trees and lists as one, with its
// mark; the tabs, focused only while they have the focus; and Start on a key of its own.

#include "mainwnd/TovRightView.h"
#include "ResultFrame.h"

#include "engine/Messages.h"
#include "engine/SearchEngine.h"
#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"
#include "ui/OwnerDrawTabCtrl.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {

/// Whether the keyboard reaches `pWidget` as a control of its own, rather than as a part of a
/// compound control (the edit field inside a date or a combo box) or a scroll bar.
bool IsOwnControl(const QWidget* pWidget) {
    if (!(pWidget->focusPolicy() & Qt::TabFocus) || pWidget->focusProxy() != nullptr)
        return false;
    if (qobject_cast<const QScrollBar*>(pWidget) != nullptr)
        return false;
    const QWidget* pParent = pWidget->parentWidget();
    return qobject_cast<const QAbstractSpinBox*>(pParent) == nullptr &&
           qobject_cast<const QComboBox*>(pParent) == nullptr;
}

/// Whether a screen reader has a name for the control. A combo box on this platform says its
/// current entry for its name and its label or description for what it is.
bool IsNamed(const QWidget& widget, QAccessibleInterface& control) {
    if (qobject_cast<const QComboBox*>(&widget) == nullptr)
        return !control.text(QAccessible::Name).trimmed().isEmpty();
    return !control.relations(QAccessible::Label).isEmpty() ||
           !control.text(QAccessible::Description).trimmed().isEmpty();
}

/// The controls of `frame` the keyboard reaches now that have no accessible name, as
/// "ClassName objectName" lines.
QStringList UnnamedControls(CMainFrame& frame) {
    QStringList unnamed;
    for (QWidget* pWidget : frame.findChildren<QWidget*>()) {
        if (!pWidget->isVisibleTo(&frame) || !pWidget->isEnabled() || !IsOwnControl(pWidget))
            continue;
        QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pWidget);
        if (pInterface == nullptr || !IsNamed(*pWidget, *pInterface))
            unnamed.append(QString::fromLatin1(pWidget->metaObject()->className()) +
                           QLatin1Char(' ') + pWidget->objectName());
    }
    return unnamed;
}

} // namespace

class CAccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        m_tree.File("src/a.txt", "1");
        m_tree.File("src/only.txt", "3");
        m_tree.File("tgt/x/a.txt", "1");
        m_tree.File("tgt/y/a.txt", "22");
    }
    void init() { TovTest::ClearProfile(); }

    void everyControlHasAName() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QTabWidget* pTabs = pFrame->findChild<QTabWidget*>();
        QVERIFY(pTabs != nullptr);
        for (int nPage = 0; nPage < pTabs->count(); ++nPage) {
            pTabs->setCurrentIndex(nPage);
            // The fields of a filter page are enabled only when it filters by both; its
            // switches are enabled only once "all files" is off.
            for (int nPass = 0; nPass < 2; ++nPass)
                for (QCheckBox* pBox : pTabs->currentWidget()->findChildren<QCheckBox*>())
                    if (pBox->isChecked() == (pBox->objectName() == QLatin1String("allFiles")))
                        pBox->click();
            for (const char* pField : {"bytes", "dateFrom", "timeTo", "relation"})
                if (QWidget* pWidget = pTabs->currentWidget()->findChild<QWidget*>(pField))
                    QVERIFY(pWidget->isEnabled());
            const QStringList unnamed = UnnamedControls(*pFrame);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1String(", "))));
        }
        const auto nameOf = [](QWidget* pWidget) {
            return QAccessible::queryAccessibleInterface(pWidget)->text(QAccessible::Name);
        };
        QCOMPARE(nameOf(&pFrame->LeftSourceView().m_wndTree),
                 QStringLiteral("Source disks, folders or files"));
        QCOMPARE(nameOf(&pFrame->LeftTargetView().m_wndTree),
                 QStringLiteral("Target disks or folders"));
        QCOMPARE(nameOf(pFrame->StartBar().StartButton()), QStringLiteral("Start"));
    }

    void listsExposeTheirRowsAndCells() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        CResultListView* pList = pFrame->RightTargetView().ListView();
        QAccessibleInterface* pInterface = QAccessible::queryAccessibleInterface(pList);
        QVERIFY(pInterface != nullptr);
        QAccessibleTableInterface* pTable = pInterface->tableInterface();
        QVERIFY(pTable != nullptr);
        QCOMPARE(pTable->rowCount(), 2);
        QCOMPARE(pTable->columnCount(), 4);
        QCOMPARE(pTable->columnDescription(1), QStringLiteral("In Folder"));
        QAccessibleInterface* pName = pTable->cellAt(0, 0);
        QVERIFY(pName != nullptr);
        QCOMPARE(pName->text(QAccessible::Name), QStringLiteral("a.txt"));
        QCOMPARE(pTable->cellAt(1, 2)->text(QAccessible::Name), QStringLiteral("2 bytes"));

        // The check box of a target row is read and set as a screen reader does it.
        QVERIFY(pName->state().checkable);
        QVERIFY(!pName->state().checked);
        pFrame->Session().TargetModel().setData(pFrame->Session().TargetModel().index(0, 0),
                                                Qt::Checked, Qt::CheckStateRole);
        QVERIFY(pTable->cellAt(0, 0)->state().checked);
    }

    // Each row of a tree or list with check boxes says that it has one and whether it is
    // checked, before and after its mark changes.
    void checkBoxesSayWhatTheyShow_data() {
        QTest::addColumn<int>("nView");
        QTest::newRow("source tree") << int{SourceTree};
        QTest::newRow("target tree") << int{TargetTree};
        QTest::newRow("target list") << int{TargetList};
        QTest::newRow("files without a match") << int{UnmatchedList};
    }
    void checkBoxesSayWhatTheyShow() {
        QFETCH(int, nView);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QAbstractItemView* pView = nullptr;
        switch (nView) {
        case SourceTree:
            pView = &pFrame->LeftSourceView().m_wndTree;
            break;
        case TargetTree:
            pView = &pFrame->LeftTargetView().m_wndTree;
            break;
        case TargetList:
            pView = pFrame->RightTargetView().ListView();
            break;
        case UnmatchedList:
            pFrame->Action(TovCommand::ShowUnmatched)->trigger();
            QVERIFY(pFrame->Views().ShowsUnmatched());
            pView = pFrame->RightSourceView().ListView();
            break;
        }
        QAbstractItemModel* pModel = pView->model();
        QVERIFY(pModel->rowCount() > 0);
        QAccessibleTableInterface* pTable =
            QAccessible::queryAccessibleInterface(pView)->tableInterface();
        QVERIFY(pTable != nullptr);
        // A list that has just changed its model lays out its rows when it next paints.
        QTRY_COMPARE(pTable->rowCount(), pModel->rowCount());
        const auto compareRows = [&] {
            for (int nRow = 0; nRow < pModel->rowCount(); ++nRow) {
                const QAccessible::State state = pTable->cellAt(nRow, 0)->state();
                const bool bChecked =
                    pModel->index(nRow, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
                if (!state.checkable || bool(state.checked) != bChecked)
                    return false;
            }
            return true;
        };
        QVERIFY(compareRows());
        const QModelIndex first = pModel->index(0, 0);
        const bool bWasChecked = first.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        QVERIFY(
            pModel->setData(first, bWasChecked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(bool(pTable->cellAt(0, 0)->state().checked), !bWasChecked);
        QVERIFY(compareRows());
    }

    // The tab bar the options dialog paints itself: its tabs are page tabs named by their
    // text, the current one selected, and focused only while the bar has the keyboard focus.
    void onlyTheFocusedTabSaysItIsFocused() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        QTabBar* pBar = pFrame->OptionsTab().m_pTabCtrl->tabBar();
        QAccessibleInterface* pTabs = QAccessible::queryAccessibleInterface(pBar);
        QVERIFY(pTabs != nullptr);
        QVERIFY(pBar->count() >= 2);
        const auto focusedTabs = [&] {
            QList<int> focused;
            for (int i = 0; i < pBar->count(); ++i)
                if (pTabs->child(i)->state().focused)
                    focused.append(i);
            return focused;
        };
        CFolderTreeCtrl& tree = pFrame->LeftSourceView().m_wndTree;
        tree.setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(tree.hasFocus());
        QCOMPARE(focusedTabs(), QList<int>());
        QVERIFY(!pTabs->state().focused);
        QVERIFY(pTabs->focusChild() == nullptr);
        QVERIFY(pTabs->child(0)->state().selected);

        pBar->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(pBar->hasFocus());
        QCOMPARE(focusedTabs(), QList<int>{0});
        QCOMPARE(pTabs->focusChild(), pTabs->child(0));
        QTest::keyClick(pBar, Qt::Key_Right);
        QCOMPARE(focusedTabs(), QList<int>{1});
        QVERIFY(pTabs->child(1)->state().selected && !pTabs->child(0)->state().selected);

        QCOMPARE(pTabs->childCount(), pBar->count());
        for (int i = 0; i < pBar->count(); ++i) {
            QCOMPARE(pTabs->child(i)->role(), QAccessible::PageTab);
            QCOMPARE(pTabs->child(i)->text(QAccessible::Name), pBar->tabText(i));
            QCOMPARE(pTabs->indexOfChild(pTabs->child(i)), i);
        }
        // A screen reader's press picks the tab, as a click does.
        QAccessibleActionInterface* pPress = pTabs->child(0)->actionInterface();
        QVERIFY(pPress != nullptr);
        pPress->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(pBar->currentIndex(), 0);
    }

    // What a run adds to the window has names too: the progress bar and the two lines that
    // show the files being compared.
    void runControlsHaveNames() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QStringList unnamed;
        for (QWidget* pWidget :
             {static_cast<QWidget*>(pFrame->ProgressBar()),
              static_cast<QWidget*>(&pFrame->RightSourceView().m_wndStatusLine),
              static_cast<QWidget*>(&pFrame->RightTargetView().m_wndStatusLine)}) {
            QVERIFY(pWidget != nullptr);
            if (QAccessible::queryAccessibleInterface(pWidget)->text(QAccessible::Name).isEmpty())
                unnamed.append(pWidget->objectName());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1String(", "))));
    }

    // F5 runs a search wherever the focus is in the window, and Actions has the item for it.
    void f5StartsTheSearch() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        QAction* pStart = pFrame->Action(TovCommand::StartStop);
        QVERIFY(pStart != nullptr);
        QCOMPARE(pStart->shortcut(), QKeySequence(Qt::Key_F5));
        QVERIFY(pStart->isEnabled());
        QVERIFY(pFrame->menuBar()->actions().value(1)->menu()->actions().contains(pStart));
        pFrame->LeftTargetView().m_wndTree.setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(pFrame->LeftTargetView().m_wndTree.hasFocus());
        {
            TovTest::CScriptedAnswers answers;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
            QCOMPARE(answers.m_requests.size(), std::size_t{1});
            QVERIFY(!pFrame->IsRunning());
            QCOMPARE(pFrame->Session().TargetModel().rowCount(), 2);
        }

        // During a run the item reads Stop, and F5 asks whether to interrupt the search.
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        TovTest::CScriptedAnswers answers({QMessageBox::Yes});
        QString strDuringRun;
        QTimer presser;
        presser.setInterval(0);
        connect(&presser, &QTimer::timeout, this, [&] {
            if (strDuringRun.isEmpty() && pFrame->IsRunning()) {
                strDuringRun = pStart->text();
                QTest::keyClick(pFrame.get(), Qt::Key_F5);
            }
        });
        presser.start();
        QTest::keyClick(pFrame.get(), Qt::Key_F5);
        presser.stop();
        QCOMPARE(strDuringRun, QStringLiteral("&Stop"));
        QVERIFY(!pFrame->IsRunning());
        QVERIFY(!answers.m_requests.empty());
        QCOMPARE(answers.m_requests[0].strText, QString::fromUtf8(TovText::InterruptQuestion));
        QCOMPARE(pStart->text(), QStringLiteral("&Start"));
    }

private:
    enum EView { SourceTree, TargetTree, TargetList, UnmatchedList };

    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CAccessibilityTest)
#include "tst_Accessibility.moc"
