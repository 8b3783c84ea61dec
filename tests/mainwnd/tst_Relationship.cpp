// How the target list follows the source list, on a frame with real search results: every
// change between the three modes with the rows and selection it leaves, the target list
// following the focus of the source list, rows taken away by a file operation, the modes used
// while a search runs; and the lists' appearance switches and opening a file.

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
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <set>

using TovTest::FocusSourceRow;
using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {
const QStringList AllTargets{"tgt/t/a.txt", "tgt/u/a.txt", "tgt/t/b.txt", "tgt/w/b.txt",
                             "tgt/u/c.txt"};
const QStringList TargetsOfB{"tgt/t/b.txt", "tgt/w/b.txt"};
} // namespace

/// Keeps the files the window asks the desktop to open.
class COpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> m_urls;

public slots:
    void Open(const QUrl& url) { m_urls.append(url); }
};

class CRelationshipTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        m_tree.File("src/a.txt", "333");
        m_tree.File("src/b.txt", "1");
        m_tree.File("src/c.txt", "22");
        // Sizes that differ, so that a sort by size has one order only.
        m_tree.File("tgt/t/a.txt", "1");
        m_tree.File("tgt/u/a.txt", "22");
        m_tree.File("tgt/t/b.txt", "333");
        m_tree.File("tgt/w/b.txt", "4444");
        m_tree.File("tgt/u/c.txt", "55555");
        // Enough for a run of many event processings, few enough that one per file is quick.
        for (int i = 0; i < 15; ++i)
            m_tree.File("many/f" + std::to_string(100 + i) + ".txt", "x");
    }
    void init() { TovTest::ClearProfile(); }

    void commandsWaitForSourceRows() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        for (const int nCommand : {TovCommand::RelationShowAll, TovCommand::RelationShowRelated,
                                   TovCommand::RelationSelectRelated})
            QVERIFY(!pFrame->Action(nCommand)->isEnabled());
        QVERIFY(pFrame->Action(TovCommand::RelationShowAll)->isChecked());
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(Rows(pFrame->Session().SourceModel()),
                 (QStringList{"src/a.txt", "src/b.txt", "src/c.txt"}));
        QCOMPARE(Rows(pFrame->Session().TargetModel()), AllTargets);
        for (const int nCommand : {TovCommand::RelationShowAll, TovCommand::RelationShowRelated,
                                   TovCommand::RelationSelectRelated})
            QVERIFY(pFrame->Action(nCommand)->isEnabled());
    }

    void transitions_data() {
        QTest::addColumn<int>("nFrom");
        QTest::addColumn<int>("nCommand");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("bSortEnabled");
        QTest::addColumn<int>("nSortColumn");
        using namespace TovCommand;
        // Before the command, the target list was sorted by size descending in Show All and
        // the mode chosen; in modes 1 and 2 its first row is selected, so that "nothing" shows;
        // source row b has the focus. The sort goes on in every mode but Select Related, which
        // puts it aside until the next mode.
        const QStringList allBySizeDown{"tgt/u/c.txt", "tgt/w/b.txt", "tgt/t/b.txt", "tgt/u/a.txt",
                                        "tgt/t/a.txt"};
        const QStringList bBySizeDown{"tgt/w/b.txt", "tgt/t/b.txt"};
        QTest::newRow("1 -> Show All: nothing") << 1 << int(RelationShowAll) << allBySizeDown
                                                << QStringList{"tgt/u/c.txt"} << true << 2;
        QTest::newRow("1 -> Show Related: targets of b, sorted")
            << 1 << int(RelationShowRelated) << bBySizeDown << QStringList{} << true << 2;
        QTest::newRow("1 -> Select Related: all, b's selected")
            << 1 << int(RelationSelectRelated) << AllTargets << TargetsOfB << false << -1;
        QTest::newRow("2 -> Show All: all rebuilt, sorted")
            << 2 << int(RelationShowAll) << allBySizeDown << QStringList{} << true << 2;
        QTest::newRow("2 -> Show Related: nothing") << 2 << int(RelationShowRelated) << bBySizeDown
                                                    << QStringList{"tgt/w/b.txt"} << true << 2;
        QTest::newRow("2 -> Select Related: all, b's selected")
            << 2 << int(RelationSelectRelated) << AllTargets << TargetsOfB << false << -1;
        QTest::newRow("3 -> Show All: selection cleared, sort back")
            << 3 << int(RelationShowAll) << allBySizeDown << QStringList{} << true << 2;
        QTest::newRow("3 -> Show Related: targets of b, sort back")
            << 3 << int(RelationShowRelated) << bBySizeDown << QStringList{} << true << 2;
        QTest::newRow("3 -> Select Related: nothing")
            << 3 << int(RelationSelectRelated) << AllTargets << TargetsOfB << false << -1;
    }
    void transitions() {
        QFETCH(int, nFrom);
        QFETCH(int, nCommand);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, selected);
        QFETCH(bool, bSortEnabled);
        QFETCH(int, nSortColumn);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        CTovRightTargetView& target = pFrame->RightTargetView();
        FocusSourceRow(*pFrame, 1);
        pFrame->Action(TovCommand::SortTargetSize)->trigger();
        pFrame->Action(TovCommand::SortTargetDescending)->trigger();
        QCOMPARE(target.Model()->SortColumn(), 2);
        const int fromCommand[] = {0, TovCommand::RelationShowAll, TovCommand::RelationShowRelated,
                                   TovCommand::RelationSelectRelated};
        pFrame->Action(fromCommand[nFrom])->trigger();
        QCOMPARE(pFrame->Views().RelationMode(), nFrom);
        if (nFrom != 3) {
            QCOMPARE(target.Model()->SortColumn(), 2);
            target.ListView()->selectionModel()->select(target.Model()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        }

        pFrame->Action(nCommand)->trigger();

        const int nMode = nCommand - TovCommand::RelationShowAll + 1;
        QCOMPARE(pFrame->Views().RelationMode(), nMode);
        QCOMPARE(Rows(*target.Model()), rows);
        QCOMPARE(TovTest::SelectedRowsOf(target, m_tree.Root()), selected);
        QCOMPARE(target.IsSortEnabled(), bSortEnabled);
        QCOMPARE(target.Model()->SortColumn(), nSortColumn);
        QCOMPARE(target.ListView()->header()->isSortIndicatorShown(), nSortColumn >= 0);
        // The commands show the mode and what it allows.
        QCOMPARE(pFrame->Action(TovCommand::RelationShowAll)->isChecked(), nMode == 1);
        QCOMPARE(pFrame->Action(TovCommand::RelationShowRelated)->isChecked(), nMode == 2);
        QCOMPARE(pFrame->Action(TovCommand::RelationSelectRelated)->isChecked(), nMode == 3);
        QCOMPARE(pFrame->Action(TovCommand::SortTargetName)->isEnabled(), bSortEnabled);
        QCOMPARE(pFrame->Action(TovCommand::SortTargetDescending)->isEnabled(), bSortEnabled);
        // Select Related keeps its highlight visible while the focus is elsewhere, and turns
        // that off again when it is left.
        if (nMode == 3) {
            QVERIFY(pFrame->Views().ShowsSelAlways());
            QVERIFY(pFrame->Action(TovCommand::ShowSelAlways)->isChecked());
            QVERIFY(target.IsShowSelAlways());
            QVERIFY(pFrame->RightSourceView().IsShowSelAlways());
        } else {
            QVERIFY(!pFrame->Views().ShowsSelAlways());
        }
        // The source list is never touched.
        QCOMPARE(pFrame->RightSourceView().FirstSelectedRow(), 1);
    }

    void withoutSelectedSource_data() {
        QTest::addColumn<int>("nCommand");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("Show Related empties the list")
            << int(TovCommand::RelationShowRelated) << QStringList{};
        QTest::newRow("Select Related rebuilds all, selects none")
            << int(TovCommand::RelationSelectRelated) << AllTargets;
    }
    void withoutSelectedSource() {
        QFETCH(int, nCommand);
        QFETCH(QStringList, rows);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        // A current row without a selection is no selected source.
        pFrame->RightSourceView().ListView()->selectionModel()->setCurrentIndex(
            pFrame->Session().SourceModel().index(1, 0), QItemSelectionModel::NoUpdate);
        pFrame->Action(nCommand)->trigger();
        QCOMPARE(Rows(pFrame->Session().TargetModel()), rows);
        QCOMPARE(TovTest::SelectedRowsOf(pFrame->RightTargetView(), m_tree.Root()), QStringList{});
    }

    void targetsFollowTheSourceFocus_data() {
        QTest::addColumn<int>("nCommand");
        QTest::newRow("Show Related") << int(TovCommand::RelationShowRelated);
        QTest::newRow("Select Related") << int(TovCommand::RelationSelectRelated);
    }
    void targetsFollowTheSourceFocus() {
        QFETCH(int, nCommand);
        const bool bShow = nCommand == TovCommand::RelationShowRelated;
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        FocusSourceRow(*pFrame, 0);
        pFrame->Action(nCommand)->trigger();
        CResultListView* pSource = pFrame->RightSourceView().ListView();
        pSource->setFocus(Qt::OtherFocusReason);
        const QStringList expected[] = {
            {"tgt/t/a.txt", "tgt/u/a.txt"}, TargetsOfB, {"tgt/u/c.txt"}};
        for (int nRow = 0; nRow < 3; ++nRow) {
            if (nRow > 0)
                QTest::keyClick(pSource, Qt::Key_Down);
            QCOMPARE(pSource->currentIndex().row(), nRow);
            QCOMPARE(Rows(pFrame->Session().TargetModel()), bShow ? expected[nRow] : AllTargets);
            QCOMPARE(TovTest::SelectedRowsOf(pFrame->RightTargetView(), m_tree.Root()),
                     bShow ? QStringList{} : expected[nRow]);
        }
        // In Show All the focus changes nothing.
        pFrame->Action(TovCommand::RelationShowAll)->trigger();
        QTest::keyClick(pSource, Qt::Key_Up);
        QCOMPARE(Rows(pFrame->Session().TargetModel()), AllTargets);
    }

    void selectRelatedAfterTargetsWereRemoved() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        FocusSourceRow(*pFrame, 0);
        pFrame->Action(TovCommand::RelationSelectRelated)->trigger();
        // As a file operation does: the store removes the pairs and tells the lists first.
        CFileListModel& model = pFrame->Session().TargetModel();
        const std::vector<std::uint32_t> doomed = {static_cast<std::uint32_t>(model.NumberAt(1)),
                                                   static_cast<std::uint32_t>(model.NumberAt(2))};
        QCOMPARE(pFrame->Engine().Store().RemoveTargets(doomed), std::size_t{2});
        QCOMPARE(Rows(model), (QStringList{"tgt/t/a.txt", "tgt/w/b.txt", "tgt/u/c.txt"}));

        const QStringList expected[] = {{"tgt/t/a.txt"}, {"tgt/w/b.txt"}, {"tgt/u/c.txt"}};
        for (const int nRow : {1, 0, 2}) {
            FocusSourceRow(*pFrame, nRow);
            QCOMPARE(TovTest::SelectedRowsOf(pFrame->RightTargetView(), m_tree.Root()),
                     expected[nRow]);
        }
        // The target list's own current row is left where it was.
        CResultListView* pTarget = pFrame->RightTargetView().ListView();
        pTarget->selectionModel()->setCurrentIndex(model.index(0, 0),
                                                   QItemSelectionModel::NoUpdate);
        FocusSourceRow(*pFrame, 1);
        QCOMPARE(pTarget->currentIndex().row(), 0);
        QCOMPARE(TovTest::SelectedRowsOf(pFrame->RightTargetView(), m_tree.Root()),
                 QStringList{"tgt/w/b.txt"});
    }

    void modesDuringARun() {
        auto pFrame = NewFrame(m_tree, "many", "many");
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        // Each event processing of the run: the next mode, with the focus on the newest
        // source row; sorting stays off whatever the mode.
        const int commands[] = {TovCommand::RelationShowRelated, TovCommand::RelationSelectRelated,
                                TovCommand::RelationShowAll};
        int nStep = 0;
        bool bSortedDuringRun = false;
        QTimer driver;
        driver.setInterval(0);
        connect(&driver, &QTimer::timeout, this, [&] {
            if (!pFrame->IsRunning() || pFrame->Session().SourceModel().rowCount() == 0)
                return;
            // A timer that is always due holds every event processing of the run for its
            // whole bound: enough steps, then the run goes on at its own pace.
            if (nStep == 9) {
                driver.stop();
                return;
            }
            FocusSourceRow(*pFrame, pFrame->Session().SourceModel().rowCount() - 1);
            pFrame->Action(commands[nStep % 3])->trigger();
            ++nStep;
            pFrame->RightTargetView().ToggleSortColumn(0);
            pFrame->RightSourceView().ToggleSortColumn(0);
            bSortedDuringRun = bSortedDuringRun ||
                               pFrame->Session().TargetModel().SortColumn() >= 0 ||
                               pFrame->Session().SourceModel().SortColumn() >= 0 ||
                               pFrame->RightTargetView().IsSortEnabled();
        });
        driver.start();
        QVERIFY(RunSearch(*pFrame));
        driver.stop();

        QCOMPARE(nStep, 9);
        QVERIFY(!bSortedDuringRun);
        // Whatever the mode, every row shows a pair the store holds, and none twice.
        const CResultStore& store = pFrame->Engine().Store();
        std::set<std::int64_t> shown;
        const CFileListModel& model = pFrame->Session().TargetModel();
        for (int nRow = 0; nRow < model.rowCount(); ++nRow) {
            QVERIFY(store.IsLive(EResultList::Target,
                                 static_cast<std::uint32_t>(model.NumberAt(nRow))));
            QVERIFY(shown.insert(model.NumberAt(nRow)).second);
        }
        QCOMPARE(pFrame->Session().SourceModel().rowCount(), 15);
        // Show All now lists them all; sorting comes back unless the mode forbids it.
        if (pFrame->Views().RelationMode() == 3)
            QVERIFY(!pFrame->RightTargetView().IsSortEnabled());
        pFrame->Action(TovCommand::RelationShowAll)->trigger();
        QCOMPARE(model.rowCount(), 15);
        QVERIFY(pFrame->RightTargetView().IsSortEnabled());
        QVERIFY(pFrame->RightSourceView().IsSortEnabled());
    }

    void appearanceSwitches() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        CTovRightView* views[] = {&pFrame->RightSourceView(), &pFrame->RightTargetView()};
        for (CTovRightView* pView : views)
            QVERIFY(!pView->HasGridLines() && !pView->IsFullRowSelect() &&
                    !pView->IsShowSelAlways());
        QCOMPARE(pFrame->Action(TovCommand::ShowGrid)->text(), QStringLiteral("Show &Grid"));
        for (const int nCommand :
             {TovCommand::ShowGrid, TovCommand::FullRowSelect, TovCommand::ShowSelAlways})
            pFrame->Action(nCommand)->trigger();
        QCOMPARE(pFrame->Action(TovCommand::ShowGrid)->text(), QStringLiteral("Hide &Grid"));
        QVERIFY(pFrame->Action(TovCommand::FullRowSelect)->isChecked());
        QVERIFY(pFrame->Action(TovCommand::ShowSelAlways)->isChecked());
        for (CTovRightView* pView : views)
            QVERIFY(pView->HasGridLines() && pView->IsFullRowSelect() && pView->IsShowSelAlways());
        // A new search keeps them.
        QVERIFY(RunSearch(*pFrame));
        for (CTovRightView* pView : views)
            QVERIFY(pView->HasGridLines() && pView->IsFullRowSelect() && pView->IsShowSelAlways());
        pFrame->Action(TovCommand::ShowGrid)->trigger();
        QCOMPARE(pFrame->Action(TovCommand::ShowGrid)->text(), QStringLiteral("Show &Grid"));
        QVERIFY(!views[0]->HasGridLines() && !views[1]->HasGridLines());
    }

    void selectionShowsAsTheSwitchesSay_data() {
        QTest::addColumn<bool>("bFocused");
        QTest::addColumn<bool>("bShowSelAlways");
        QTest::addColumn<bool>("bFullRow");
        QTest::addColumn<bool>("bNameLit");
        QTest::addColumn<bool>("bSizeLit");
        QTest::newRow("focused: the name") << true << false << false << true << false;
        QTest::newRow("focused, full row") << true << false << true << true << true;
        QTest::newRow("unfocused: nothing") << false << false << true << false << false;
        QTest::newRow("unfocused, shown always") << false << true << true << true << true;
    }
    void selectionShowsAsTheSwitchesSay() {
        QFETCH(bool, bFocused);
        QFETCH(bool, bShowSelAlways);
        QFETCH(bool, bFullRow);
        QFETCH(bool, bNameLit);
        QFETCH(bool, bSizeLit);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        // Wide enough for the list to show its Size column whole beside the trees.
        pFrame->resize(1200, 700);
        QVERIFY(RunSearch(*pFrame));
        pFrame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pFrame.get()));
        if (bShowSelAlways)
            pFrame->Action(TovCommand::ShowSelAlways)->trigger();
        if (bFullRow)
            pFrame->Action(TovCommand::FullRowSelect)->trigger();
        FocusSourceRow(*pFrame, 0);
        CResultListView* pList = pFrame->RightSourceView().ListView();
        QWidget* pFocus =
            bFocused ? static_cast<QWidget*>(pList) : pFrame->RightTargetView().ListView();
        pFocus->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(pFocus->hasFocus(), 5000);

        const QImage image = pList->viewport()->grab().toImage();
        // The highlight of a focused row is shaded; unlit is the plain base colour.
        const QColor base = pList->palette().color(QPalette::Active, QPalette::Base);
        const auto lit = [&](int nColumn) {
            const QRect cell = pList->visualRect(pFrame->Session().SourceModel().index(0, nColumn));
            // Right of the text, left of a grid line.
            return image.pixelColor(cell.right() - 4, cell.center().y()) != base;
        };
        QCOMPARE(lit(0), bNameLit);
        QCOMPARE(lit(2), bSizeLit);
    }

    void enterOpensTheFirstSelectedFile() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        COpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "Open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        CResultListView* pList = pFrame->RightTargetView().ListView();
        pList->setFocus(Qt::OtherFocusReason);
        // No selected row: nothing to open.
        QTest::keyClick(pList, Qt::Key_Return);
        QCOMPARE(opened.m_urls.size(), 0);

        QItemSelectionModel* pSelection = pList->selectionModel();
        const CFileListModel& model = pFrame->Session().TargetModel();
        pSelection->select(model.index(3, 0),
                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        pSelection->select(model.index(2, 0),
                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        pSelection->setCurrentIndex(model.index(3, 0), QItemSelectionModel::NoUpdate);
        QTest::keyClick(pList, Qt::Key_Return);
        QTest::keyClick(pList, Qt::Key_Enter);
        QCOMPARE(opened.m_urls.size(), 2);
        for (const QUrl& url : opened.m_urls)
            QCOMPARE(url.toLocalFile(), QString::fromStdString(m_tree.Path("tgt/t/b.txt")));

        // A double-click opens the row it selects.
        const QRect cell = pList->visualRect(model.index(4, 1));
        // As the window system delivers one: press, release, then the double-click.
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, cell.center());
        QMouseEvent dblClick(QEvent::MouseButtonDblClick, QPointF(cell.center()),
                             pList->viewport()->mapToGlobal(QPointF(cell.center())), Qt::LeftButton,
                             Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pList->viewport(), &dblClick);
        QCOMPARE(opened.m_urls.size(), 3);
        QCOMPARE(opened.m_urls.last().toLocalFile(),
                 QString::fromStdString(m_tree.Path("tgt/u/c.txt")));
    }

    void aNameThatIsNotUtf8OpensByItsBytes() {
        // Decoded to text, the byte 0xFF would become U+FFFD and name a file that is not there.
        CTempTree tree;
        tree.File("src/caf\xE9.txt", "x");
        tree.File("tgt/caf\xE9.txt", "y");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 1);
        COpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "Open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        CResultListView* pList = pFrame->RightTargetView().ListView();
        pList->setFocus(Qt::OtherFocusReason);
        pList->selectionModel()->select(pFrame->Session().TargetModel().index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::keyClick(pList, Qt::Key_Return);
        QCOMPARE(opened.m_urls.size(), 1);
        const QUrl& url = opened.m_urls.first();
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        QCOMPARE(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()),
                 QByteArray::fromStdString(tree.Path("tgt/caf\xE9.txt")));
    }

    void listsCarryTheirCaptionsAsNames() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QCOMPARE(pFrame->RightSourceView().ListView()->accessibleName(),
                 QStringLiteral("Similar files in source (0)"));
        QCOMPARE(pFrame->RightTargetView().ListView()->accessibleName(),
                 QStringLiteral("Similar files in target (0)"));
        // The counts follow the rows, whatever the mode shows.
        QVERIFY(RunSearch(*pFrame));
        QCOMPARE(pFrame->RightSourceView().ListView()->accessibleName(),
                 QStringLiteral("Similar files in source (3)"));
        QCOMPARE(pFrame->RightTargetView().ListView()->accessibleName(),
                 QStringLiteral("Similar files in target (5)"));
        FocusSourceRow(*pFrame, 1);
        pFrame->Action(TovCommand::RelationShowRelated)->trigger();
        QCOMPARE(pFrame->RightTargetView().ListView()->accessibleName(),
                 QStringLiteral("Similar files in target (2)"));
    }

    void modesAreRadioItems() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        const QActionGroup* pGroup = pFrame->Action(TovCommand::RelationShowAll)->actionGroup();
        QVERIFY(pGroup != nullptr);
        QCOMPARE(pGroup->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
        for (const int nCommand :
             {TovCommand::RelationShowRelated, TovCommand::RelationSelectRelated})
            QCOMPARE(pFrame->Action(nCommand)->actionGroup(), pGroup);
        QCOMPARE(pGroup->actions().size(), 3);
    }

    void showSelectedAlwaysComesBackAsItWas_data() {
        QTest::addColumn<bool>("bOnBefore");
        QTest::newRow("off before: off again") << false;
        QTest::newRow("on before: stays on") << true;
    }
    void showSelectedAlwaysComesBackAsItWas() {
        QFETCH(bool, bOnBefore);
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        QVERIFY(RunSearch(*pFrame));
        FocusSourceRow(*pFrame, 1);
        if (bOnBefore)
            pFrame->Action(TovCommand::ShowSelAlways)->trigger();
        // Leaving by a mode, by a new run and by Reset (which ends the results, so comes last).
        for (const int nLeave : {int{TovCommand::RelationShowRelated}, 0, int{TovCommand::Reset}}) {
            pFrame->Action(TovCommand::RelationSelectRelated)->trigger();
            QVERIFY(pFrame->Views().ShowsSelAlways());
            if (nLeave == 0)
                QVERIFY(RunSearch(*pFrame));
            else
                pFrame->Action(nLeave)->trigger();
            QVERIFY(pFrame->Views().RelationMode() != 3);
            QCOMPARE(pFrame->Views().ShowsSelAlways(), bOnBefore);
            QCOMPARE(pFrame->RightTargetView().IsShowSelAlways(), bOnBefore);
            FocusSourceRow(*pFrame, 1);
        }
    }

    void headerClickThatCannotSortSaysWhy() {
        auto pFrame = NewFrame(m_tree, "src", "tgt");
        pFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        QVERIFY(RunSearch(*pFrame));
        FocusSourceRow(*pFrame, 1);
        pFrame->Action(TovCommand::RelationSelectRelated)->trigger();
        QHeaderView* pHeader = pFrame->RightTargetView().ListView()->header();
        const QPoint point(pHeader->sectionViewportPosition(2) + 5, pHeader->height() / 2);
        QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(pFrame->PaneText(0),
                 QStringLiteral("Select Related keeps the target list in the order of the search: "
                                "choose Show All or Show Related to sort it."));
        QCOMPARE(pFrame->Session().TargetModel().SortColumn(), -1);
        // A click that sorts says nothing of the kind.
        pFrame->Action(TovCommand::RelationShowAll)->trigger();
        pFrame->SetPaneText(0, QStringLiteral("Ready"));
        QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(pFrame->Session().TargetModel().SortColumn(), 2);
        QCOMPARE(pFrame->PaneText(0), QStringLiteral("Ready"));
    }

private:
    [[nodiscard]] QStringList Rows(const CFileListModel& model) const {
        return TovTest::RowsOf(model, m_tree.Root());
    }

    QTemporaryDir m_home;
    CTempTree m_tree;
};

QTEST_MAIN(CRelationshipTest)
#include "tst_Relationship.moc"
