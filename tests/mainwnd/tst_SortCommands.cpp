// Sorting the result lists through the header and the two "Sort ... By" menus, on a frame with
// real search results: the order, the arrow and the menus' check marks after each step; when
// the commands are available; a selected row coming into view.

#include "mainwnd/TovRightView.h"
#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"

// moc cannot parse the standard library headers the engine brings, and needs nothing from it.
#ifndef Q_MOC_RUN
#include "engine/ResultStore.h"
#include "engine/SearchEngine.h"
#endif

#include <QAction>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTimer>

using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {
using namespace TovCommand;
const int SourceCommands[] = {SortSourceName, SortSourceFolder,    SortSourceSize,
                              SortSourceDate, SortSourceAscending, SortSourceDescending};
const int TargetCommands[] = {SortTargetName, SortTargetFolder,    SortTargetSize,
                              SortTargetDate, SortTargetAscending, SortTargetDescending};

// A real click on a header section.
void ClickHeader(CResultListView& list, int nColumn) {
    QHeaderView* pHeader = list.header();
    const QPoint point(pHeader->sectionViewportPosition(nColumn) + 5, pHeader->height() / 2);
    QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, {}, point);
}
} // namespace

class CSortCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        // Name, size and time each put the three in another order.
        m_tree.File("src/a.txt", "333");
        m_tree.File("src/b.txt", "1");
        m_tree.File("src/c.txt", "22");
        m_tree.SetModified("src/a.txt", 1'000'300);
        m_tree.SetModified("src/b.txt", 1'000'100);
        m_tree.SetModified("src/c.txt", 1'000'200);
        for (const char* p : {"tgt/t/a.txt", "tgt/b.txt", "tgt/u/c.txt"})
            m_tree.File(p, "x");
        // A run over "few" against itself lasts for many event processings, and is quick.
        for (int i = 0; i < 15; ++i)
            m_tree.File("few/f" + std::to_string(100 + i) + ".txt", "x");
        for (int i = 0; i < 80; ++i) {
            m_tree.File("many/f" + std::to_string(100 + i) + ".txt", "x");
            m_tree.File("many2/f" + std::to_string(100 + i) + ".txt", "x");
        }
    }
    void init() { TovTest::ClearProfile(); }

    // One sequence of steps on the source list: each starts from the state the one before left.
    void stepsOnTheSourceList() {
        struct CStep {
            const char* pName;
            bool bHeader;
            // 0 to 3 a column; -1 "Sort Ascending", -2 "Sort Descending"; -3 no step.
            int nWhat;
            QStringList rows;
            int nColumn;
            bool bAscending;
        };
        const QStringList abc{"a", "b", "c"};
        const QStringList cba{"c", "b", "a"};
        const QStringList bySize{"b", "c", "a"};
        const QStringList bySizeDown{"a", "c", "b"};
        const CStep steps[] = {
            {"after the search: order of recording, no column", false, -3, abc, -1, true},
            {"Descending before any column: only the direction", false, -2, abc, -1, false},
            {"Name after Descending: ascending first", false, 0, abc, 0, true},
            {"Name again: descending", false, 0, cba, 0, false},
            {"header Name: ascending again", true, 0, abc, 0, true},
            {"header Size: another column, ascending", true, 2, bySize, 2, true},
            {"header Size again: descending", true, 2, bySizeDown, 2, false},
            {"Date from descending: ascending", false, 3, bySize, 3, true},
            {"Descending: the same column", false, -2, bySizeDown, 3, false},
            {"Ascending: the same column", false, -1, bySize, 3, true},
            {"header Date from ascending: descending", true, 3, bySizeDown, 3, false},
        };
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        CResultListView& list = *pFrame->RightSourceView().ListView();
        const CFileListModel& model = pFrame->Session().SourceModel();
        for (const CStep& step : steps) {
            if (step.nWhat >= 0 && step.bHeader)
                ClickHeader(list, step.nWhat);
            else if (step.nWhat >= 0)
                pFrame->Action(SourceCommands[step.nWhat])->trigger();
            else if (step.nWhat == -1)
                pFrame->Action(SortSourceAscending)->trigger();
            else if (step.nWhat == -2)
                pFrame->Action(SortSourceDescending)->trigger();
            pFrame->UpdateCommandStates();

            QStringList names;
            for (int nRow = 0; nRow < model.rowCount(); ++nRow)
                names.append(model.index(nRow, 0).data().toString().left(1));
            QVERIFY2(names == step.rows, step.pName);
            QVERIFY2(model.SortColumn() == step.nColumn, step.pName);
            QVERIFY2((model.SortOrder() == Qt::AscendingOrder) == step.bAscending, step.pName);
            for (int i = 0; i < 4; ++i)
                QVERIFY2(pFrame->Action(SourceCommands[i])->isChecked() == (i == step.nColumn),
                         step.pName);
            QVERIFY2(pFrame->Action(SortSourceAscending)->isChecked() == step.bAscending,
                     step.pName);
            QVERIFY2(pFrame->Action(SortSourceDescending)->isChecked() == !step.bAscending,
                     step.pName);
            QVERIFY2(list.header()->isSortIndicatorShown() == (step.nColumn >= 0), step.pName);
            if (step.nColumn >= 0) {
                QVERIFY2(list.header()->sortIndicatorSection() == step.nColumn, step.pName);
                QVERIFY2(list.header()->sortIndicatorOrder() ==
                             (step.bAscending ? Qt::AscendingOrder : Qt::DescendingOrder),
                         step.pName);
            }
        }
        // A new search forgets the column and keeps the direction.
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(model.SortColumn(), -1);
        QVERIFY(pFrame->Action(SortSourceDescending)->isChecked());
        for (int i = 0; i < 4; ++i)
            QVERIFY(!pFrame->Action(SourceCommands[i])->isChecked());
        QVERIFY(!list.header()->isSortIndicatorShown());
    }

    void commandsAvailable_data() {
        QTest::addColumn<int>("nMode");
        QTest::addColumn<bool>("bTargetItems");
        QTest::addColumn<bool>("bTargetHeaderSorts");
        QTest::newRow("Show All") << 1 << true << true;
        QTest::newRow("Show Related") << 2 << true << true;
        QTest::newRow("Select Related") << 3 << false << false;
    }
    void commandsAvailable() {
        QFETCH(int, nMode);
        QFETCH(bool, bTargetItems);
        QFETCH(bool, bTargetHeaderSorts);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        // Before any search neither list has rows.
        for (int i = 0; i < 6; ++i) {
            QVERIFY(!pFrame->Action(SourceCommands[i])->isEnabled());
            QVERIFY(!pFrame->Action(TargetCommands[i])->isEnabled());
        }
        QVERIFY(RunSearch(*pFrame));
        TovTest::FocusSourceRow(*pFrame, 0);
        const int modeCommands[] = {RelationShowAll, RelationShowRelated, RelationSelectRelated};
        pFrame->Action(modeCommands[nMode - 1])->trigger();
        QVERIFY(pFrame->Session().TargetModel().rowCount() > 0);
        for (int i = 0; i < 6; ++i) {
            QVERIFY(pFrame->Action(SourceCommands[i])->isEnabled());
            QCOMPARE(pFrame->Action(TargetCommands[i])->isEnabled(), bTargetItems);
        }
        CResultListView& target = *pFrame->RightTargetView().ListView();
        ClickHeader(target, 0);
        QCOMPARE(target.header()->isSortIndicatorShown(), bTargetHeaderSorts);
        QCOMPARE(pFrame->Session().TargetModel().SortColumn(), bTargetHeaderSorts ? 0 : -1);
    }

    void headerDuringARunChangesNothing() {
        auto pFrame = NewFrame(m_tree, "few", "few");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        int nClicks = 0;
        bool bChanged = false;
        bool bSourceItems = false;
        bool bTargetItems = true;
        QTimer clicker;
        clicker.setInterval(0);
        connect(&clicker, &QTimer::timeout, this, [&] {
            if (!pFrame->IsRunning() || pFrame->Session().SourceModel().rowCount() == 0)
                return;
            // A timer that is always due would hold every event processing of the run.
            if (nClicks == 3) {
                clicker.stop();
                return;
            }
            ++nClicks;
            for (CTovRightView* pView : {static_cast<CTovRightView*>(&pFrame->RightSourceView()),
                                         static_cast<CTovRightView*>(&pFrame->RightTargetView())}) {
                ClickHeader(*pView->ListView(), 1);
                bChanged = bChanged || pView->ListView()->header()->isSortIndicatorShown() ||
                           pView->Model()->SortColumn() != -1;
            }
            pFrame->UpdateCommandStates();
            // The source items wait only for rows; the target items for sorting too.
            bSourceItems = pFrame->Action(SortSourceName)->isEnabled();
            bTargetItems = pFrame->Action(SortTargetName)->isEnabled();
        });
        clicker.start();
        QVERIFY(RunSearch(*pFrame));
        clicker.stop();
        QCOMPARE(nClicks, 3);
        QVERIFY(!bChanged);
        QVERIFY(bSourceItems);
        QVERIFY(!bTargetItems);
        // Afterwards the header sorts again.
        ClickHeader(*pFrame->RightSourceView().ListView(), 1);
        QCOMPARE(pFrame->Session().SourceModel().SortColumn(), 1);
    }

    void resetTakesSortingAway() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        TovTest::FocusSourceRow(*pFrame, 0);
        pFrame->Action(RelationShowRelated)->trigger();
        pFrame->Action(SortSourceSize)->trigger();
        pFrame->Action(SortTargetName)->trigger();
        QVERIFY(pFrame->Action(Reset)->isEnabled());
        pFrame->Action(Reset)->trigger();

        QCOMPARE(pFrame->Views().RelationMode(), 1);
        QVERIFY(pFrame->Action(RelationShowAll)->isChecked());
        QCOMPARE(pFrame->Engine().Store().LiveCount(EResultList::Target), std::size_t{0});
        for (CTovRightView* pView : {static_cast<CTovRightView*>(&pFrame->RightSourceView()),
                                     static_cast<CTovRightView*>(&pFrame->RightTargetView())}) {
            QCOMPARE(pView->Model()->rowCount(), 0);
            QVERIFY(!pView->IsSortEnabled());
            QCOMPARE(pView->Model()->SortColumn(), -1);
            QVERIFY(!pView->ListView()->header()->isSortIndicatorShown());
        }
        for (int i = 0; i < 6; ++i) {
            QVERIFY(!pFrame->Action(SourceCommands[i])->isEnabled());
            QVERIFY(!pFrame->Action(TargetCommands[i])->isEnabled());
        }
        for (const int nCommand : {RelationShowAll, RelationShowRelated, RelationSelectRelated})
            QVERIFY(!pFrame->Action(nCommand)->isEnabled());
    }

    void selectedRowComesIntoView() {
        auto pFrame = NewFrame(m_tree, "many", "many2");
        QVERIFY(RunSearch(*pFrame));
        CResultListView& list = *pFrame->RightSourceView().ListView();
        const CFileListModel& model = pFrame->Session().SourceModel();
        QCOMPARE(model.rowCount(), 80);
        list.selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        list.scrollToTop();
        const QRect viewport = list.viewport()->rect();
        QVERIFY(!viewport.contains(list.visualRect(model.index(79, 0))));
        pFrame->Action(SortSourceName)->trigger();
        pFrame->Action(SortSourceDescending)->trigger();
        QCOMPARE(list.selectionModel()->selectedRows().size(), 1);
        const int nRow = list.selectionModel()->selectedRows().front().row();
        QCOMPARE(nRow, 79);
        QVERIFY(viewport.contains(list.visualRect(model.index(nRow, 0))));
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CSortCommandsTest)
#include "tst_SortCommands.moc"
