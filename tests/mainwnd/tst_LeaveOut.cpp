// The "Leave out" list as a run through the window applies it: a folder
// listed on the page is not searched, the defaults leave out a drive's Trash at first start,
// and a pattern removed on the page is searched again at the next run.

#include "ResultFrame.h"
#include "options/LeaveOutPage.h"
#include "support/WidgetHelpers.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

class CLeaveOutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        TovTest::ClearProfile();
        m_tree.File("src/a.txt", "a");
        m_tree.File("tgt/a.txt", "a");
        m_tree.File("tgt/cache/a.txt", "a");
        m_tree.File("tgt/deep/cache/a.txt", "a");
        m_tree.File("tgt/.Trash-0/files/a.txt", "a");
    }

    void aRunLeavesOutWhatThePageLists() {
        auto pFrame = TovTest::NewFrame(m_tree, "src", "tgt");
        CLeaveOutPage& page = *pFrame->OptionsTab().m_pLeaveOutPage;
        auto* pEdit = page.findChild<QLineEdit*>(QStringLiteral("pattern"));
        auto* pList = page.findChild<QListWidget*>(QStringLiteral("leftOut"));
        QVERIFY(pEdit != nullptr && pList != nullptr);

        // At first start the defaults alone: the drive's Trash is left out.
        QVERIFY(TovTest::RunSearch(*pFrame));
        const std::string strTarget = m_tree.Path("tgt");
        QCOMPARE(TovTest::RowsOf(pFrame->Session().TargetModel(), strTarget),
                 QStringList({"a.txt", "cache/a.txt", "deep/cache/a.txt"}));

        // A folder typed on the page, at any depth.
        pEdit->setText(QStringLiteral("cache/"));
        QTest::keyClick(pEdit, Qt::Key_Return);
        QCOMPARE(pList->item(pList->count() - 1)->text(), QStringLiteral("cache/"));
        QVERIFY(TovTest::RunSearch(*pFrame));
        QCOMPARE(TovTest::RowsOf(pFrame->Session().TargetModel(), strTarget),
                 QStringList({"a.txt"}));

        // Every pattern removed: the next run searches all of it.
        pList->selectAll();
        page.RemoveSelected();
        QCOMPARE(pList->count(), 0);
        QVERIFY(TovTest::RunSearch(*pFrame));
        QCOMPARE(TovTest::RowsOf(pFrame->Session().TargetModel(), strTarget),
                 QStringList({".Trash-0/files/a.txt", "a.txt", "cache/a.txt", "deep/cache/a.txt"}));
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CLeaveOutTest)
#include "tst_LeaveOut.moc"
