// What a screen reader finds in the main window on the offscreen platform: a name for every
// control that takes the keyboard focus, on each page of the tab dialog, and the rows and cells
// of both result lists with their check marks.

#include "ResultFrame.h"

#include "support/WidgetHelpers.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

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
        QCOMPARE(nameOf(&pFrame->m_pLeftSourceView->m_wndTree),
                 QStringLiteral("Source disks, folders or files"));
        QCOMPARE(nameOf(&pFrame->m_pLeftTargetView->m_wndTree),
                 QStringLiteral("Target disks or folders"));
        QCOMPARE(nameOf(pFrame->m_pStartBar->StartButton()), QStringLiteral("Start"));
    }

    void listsExposeTheirRowsAndCells() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QTreeView* pList = pFrame->m_pRightTargetView->ListView();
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
        pFrame->TargetModel().setData(pFrame->TargetModel().index(0, 0), Qt::Checked,
                                      Qt::CheckStateRole);
        QVERIFY(pTable->cellAt(0, 0)->state().checked);
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CAccessibilityTest)
#include "tst_Accessibility.moc"
