// What the result lists keep across changes of their rows, on a frame with real search results:
// one selection model per list however often the lists change models (a run, the files without
// a match and back), and the sort arrow over rows that a removal leaves in their order.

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
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <set>
#include <string>
#include <vector>

using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {
constexpr int SourceCount = 80;

// The names of a list's rows, as the Name column shows them.
QStringList NamesOf(const CFileListModel& model) {
    QStringList names;
    for (int nRow = 0; nRow < model.rowCount(); ++nRow)
        names.append(model.index(nRow, CFileListModel::ColumnName).data().toString());
    return names;
}

// The selection models a list has made and still holds.
qsizetype SelectionModelsOf(const CResultListView& list) {
    return list.findChildren<QItemSelectionModel*>(Qt::FindDirectChildrenOnly).size();
}
} // namespace

class CListFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        // Each source has two targets of its name, in two folders: a removal of one leaves
        // the source, of both takes it away. "odd" has no match, for the unmatched list.
        for (int i = 0; i < SourceCount; ++i) {
            const std::string strName = "f" + std::to_string(100 + i) + ".txt";
            m_tree.File("src/" + strName, "x");
            m_tree.File("tgt/a/" + strName, "x");
            m_tree.File("tgt/b/" + strName, "x");
        }
        m_tree.File("src/odd.txt", "x");
    }
    void init() { TovTest::ClearProfile(); }

    // Every change of model leaves each list with the one selection model it uses, over the
    // model it shows; the same model given again keeps it; and the pane reports a change of
    // the current row once.
    void modelSwitchesKeepOneSelectionModel() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QAction* pUnmatched = pFrame->Action(TovCommand::ShowUnmatched);
        const auto views = {static_cast<CTovRightView*>(&pFrame->RightSourceView()),
                            static_cast<CTovRightView*>(&pFrame->RightTargetView())};
        // On and off, five times: ten changes of model for each list, each state checked.
        for (int nSwitch = 0; nSwitch < 10; ++nSwitch) {
            pUnmatched->trigger();
            QCOMPARE(pUnmatched->isChecked(), nSwitch % 2 == 0);
            for (CTovRightView* pView : views) {
                const CResultListView& list = *pView->ListView();
                QCOMPARE(SelectionModelsOf(list), qsizetype{1});
                QVERIFY(list.selectionModel() != nullptr);
                QCOMPARE(list.selectionModel()->model(), pView->Model());
            }
        }
        CTovRightView& source = pFrame->RightSourceView();
        QCOMPARE(source.Model(), &pFrame->Session().SourceModel());
        const QItemSelectionModel* pSelection = source.ListView()->selectionModel();
        source.SetModel(source.Model());
        source.SetModel(source.Model());
        QCOMPARE(source.ListView()->selectionModel(), pSelection);
        QCOMPARE(SelectionModelsOf(*source.ListView()), qsizetype{1});

        QSignalSpy current(&source, &CTovRightView::currentRowChanged);
        TovTest::FocusSourceRow(*pFrame, 3);
        QCOMPARE(current.size(), 1);
        QCOMPARE(current.at(0).at(0).toInt(), 3);
    }

    // Removed rows leave the others in the order they were sorted in, and the arrow says so,
    // whether the removal took a few runs of rows or so many that the list was reset; rows
    // that come anew (Show All) are in no column's order and lose it.
    void removalKeepsTheSortArrow_data() {
        QTest::addColumn<bool>("bSourceList");
        // Every `nStep`-th row of the sorted list goes, from row 1 on.
        QTest::addColumn<int>("nStep");
        QTest::newRow("targets, a few scattered") << false << 50;
        QTest::newRow("targets, every other one") << false << 2;
        QTest::newRow("sources, a few scattered") << true << 30;
        QTest::newRow("sources, every other one") << true << 2;
    }
    void removalKeepsTheSortArrow() {
        QFETCH(bool, bSourceList);
        QFETCH(int, nStep);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        CTovRightView& view = bSourceList ? static_cast<CTovRightView&>(pFrame->RightSourceView())
                                          : static_cast<CTovRightView&>(pFrame->RightTargetView());
        CFileListModel& model = *view.Model();
        const QHeaderView& header = *view.ListView()->header();
        view.SortByColumn(CFileListModel::ColumnName, false);
        QVERIFY(header.isSortIndicatorShown());
        const QStringList sorted = NamesOf(model);
        QVERIFY(sorted.first() > sorted.last());

        // The targets to remove: of a target row its pair; of a source row all of its pairs,
        // which takes the source with them. Through the store, as a file command does.
        std::vector<std::uint32_t> doomed;
        std::set<int> gone;
        CResultStore& store = pFrame->Engine().Store();
        for (int nRow = 1; nRow < model.rowCount(); nRow += nStep) {
            const std::int64_t nNumber = model.NumberAt(nRow);
            gone.insert(nRow);
            if (!bSourceList) {
                doomed.push_back(static_cast<std::uint32_t>(nNumber));
                continue;
            }
            for (const std::uint32_t nPair : store.RelatedPairs(nNumber))
                doomed.push_back(nPair);
        }
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QVERIFY(store.RemoveTargets(doomed) > 0);
        // Both paths of the model are taken: runs one by one, or one reset.
        QCOMPARE(resets.size(), nStep == 2 ? 1 : 0);

        QStringList expected;
        for (int nRow = 0; nRow < sorted.size(); ++nRow) {
            if (gone.count(nRow) == 0)
                expected.append(sorted[nRow]);
        }
        QCOMPARE(NamesOf(model), expected);
        QCOMPARE(model.SortColumn(), int{CFileListModel::ColumnName});
        QVERIFY(header.isSortIndicatorShown());
        QCOMPARE(header.sortIndicatorSection(), int{CFileListModel::ColumnName});
        QCOMPARE(header.sortIndicatorOrder(), Qt::DescendingOrder);

        // New rows, in the order of recording: no arrow.
        model.ShowAll();
        QCOMPARE(model.SortColumn(), -1);
        QVERIFY(!header.isSortIndicatorShown());
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CListFaultsTest)
#include "tst_ListFaults.moc"
