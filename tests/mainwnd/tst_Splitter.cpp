// The persistent splitter: layouts loaded from and saved to real settings files in a temporary
// home, panes hidden by stored values, the shrink rule and the drag clamp on real widgets.

#include "mainwnd/OrvSplitterWnd.h"
#include "ui/Profile.h"

#include "support/WidgetHelpers.h"

#include <QSettings>
#include <QSplitterHandle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString Section = QStringLiteral("SplitterPos");

QString Stored(int nIndex) {
    return TovProfile::ReadString(Section, QStringLiteral("View_%1").arg(nIndex), QString());
}

void Store(int nIndex, const QString& strValue) {
    TovProfile::WriteString(Section, QStringLiteral("View_%1").arg(nIndex), strValue);
}

// A splitter with two plain panes, set up as the frame sets up its splitters.
std::unique_ptr<COrvSplitterWnd> MakeSplitter(int nIndex, bool bSideBySide, int nMin0 = 100,
                                              int nMin1 = 100) {
    auto pSplitter = std::make_unique<COrvSplitterWnd>(nIndex);
    pSplitter->CreatePanes(bSideBySide, new QWidget, new QWidget);
    pSplitter->SetSection(Section);
    pSplitter->SetMinSize(0, nMin0);
    pSplitter->SetMinSize(1, nMin1);
    return pSplitter;
}

void ShowAt(QWidget& widget, int nWidth, int nHeight) {
    widget.resize(nWidth, nHeight);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

// Drags the bar with the mouse from its middle by `nDelta` pixels along the split, in two
// moves. The bar moves under the mouse, so each point is taken from the global position.
void DragBar(COrvSplitterWnd& splitter, int nDelta) {
    QSplitterHandle* pHandle = splitter.handle(1);
    QVERIFY(pHandle != nullptr && pHandle->isVisible());
    const QPoint start = pHandle->mapToGlobal(pHandle->rect().center());
    const QPoint step = splitter.IsSideBySide() ? QPoint(nDelta, 0) : QPoint(0, nDelta);
    QTest::mousePress(pHandle, Qt::LeftButton, Qt::NoModifier, pHandle->mapFromGlobal(start));
    QTest::mouseMove(pHandle, pHandle->mapFromGlobal(start + step / 2));
    QTest::mouseMove(pHandle, pHandle->mapFromGlobal(start + step));
    QTest::mouseRelease(pHandle, Qt::LeftButton, Qt::NoModifier,
                        pHandle->mapFromGlobal(start + step));
}
} // namespace

class CSplitterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
    }
    void init() { TovTest::ClearProfile(); }

    void firstLayoutRaisesTheDefaultSizeToTheMinimum_data() {
        QTest::addColumn<bool>("bSideBySide");
        QTest::addColumn<int>("nMin0");
        QTest::addColumn<int>("nExpected0");
        QTest::newRow("columns, minimum 200 over the default 150") << true << 200 << 200;
        QTest::newRow("rows, default 150 over the minimum 100") << false << 100 << 150;
    }
    void firstLayoutRaisesTheDefaultSizeToTheMinimum() {
        QFETCH(bool, bSideBySide);
        QFETCH(int, nMin0);
        QFETCH(int, nExpected0);
        auto pSplitter = MakeSplitter(0, bSideBySide, nMin0, nMin0);
        pSplitter->LoadLayout();
        ShowAt(*pSplitter, 700, 500);
        const int nExtent = bSideBySide ? pSplitter->width() : pSplitter->height();
        QCOMPARE(pSplitter->CurrentSize(0), nExpected0);
        QCOMPARE(pSplitter->CurrentSize(1), nExtent - pSplitter->handleWidth() - nExpected0);
    }

    void layoutSurvivesSaveAndLoad() {
        Store(2, QStringLiteral("-1 260 -1 300"));
        {
            auto pSplitter = MakeSplitter(2, false);
            pSplitter->LoadLayout();
            ShowAt(*pSplitter, 400, 700);
            QCOMPARE(pSplitter->CurrentSize(0), 260);
            DragBar(*pSplitter, 40);
            QCOMPARE(pSplitter->CurrentSize(0), 300);
        }
        const int nRest = 700 - 300 - COrvSplitterWnd(9).handleWidth();
        QCOMPARE(Stored(2), QStringLiteral("-1 300 -1 %1").arg(nRest));

        auto pAgain = MakeSplitter(2, false);
        pAgain->LoadLayout();
        ShowAt(*pAgain, 400, 700);
        QCOMPARE(pAgain->CurrentSize(0), 300);
        QCOMPARE(pAgain->CurrentSize(1), nRest);
    }

    void nestedSplittersAreNumberedAndSavedWithTheOuterOne() {
        {
            COrvSplitterWnd outer(0);
            outer.CreatePanes(true);
            COrvSplitterWnd* pLeft = outer.CreateNested(0, new QWidget, new QWidget, false);
            COrvSplitterWnd* pRight = outer.CreateNested(1, new QWidget, new QWidget, false);
            QVERIFY(pLeft != nullptr && pRight != nullptr);
            QCOMPARE(outer.CreateNested(0, new QWidget, new QWidget, false), nullptr);
            QCOMPARE(outer.CreateNested(2, nullptr, nullptr, false), nullptr);
            QCOMPARE(pLeft->EntryName(), QStringLiteral("View_1"));
            QCOMPARE(pRight->EntryName(), QStringLiteral("View_2"));
            for (COrvSplitterWnd* p : {&outer, pLeft, pRight})
                p->SetSection(Section);
            outer.LoadLayout();
            ShowAt(outer, 800, 600);
            QCOMPARE(pLeft->CurrentSize(0), 150);
            QCOMPARE(pRight->CurrentSize(0), 150);
        }
        const int nHandle = COrvSplitterWnd(9).handleWidth();
        QCOMPARE(Stored(0), QStringLiteral("-1 150 -1 %1").arg(800 - 150 - nHandle));
        QCOMPARE(Stored(1), QStringLiteral("-1 150 -1 %1").arg(600 - 150 - nHandle));
        QCOMPARE(Stored(2), Stored(1));
    }

    void storedValueHidesAPane_data() {
        QTest::addColumn<bool>("bSideBySide");
        QTest::addColumn<QString>("strStored");
        QTest::addColumn<int>("nAlwaysShown");
        QTest::addColumn<int>("nHidden");
        QTest::addColumn<QString>("strSaved");
        // A stacked splitter reads only the third number, a side-by-side one only the first.
        QTest::newRow("rows ignore a hidden column")
            << false << "0 150 -1 150" << -1 << -1 << "-1 150 -1 %1";
        // A hidden pane's sizes are written back as they were read.
        QTest::newRow("rows hide row 0") << false << "-1 150 0 150" << -1 << 0 << "-1 150 0 150";
        QTest::newRow("rows hide row 1") << false << "-1 150 1 150" << -1 << 1 << "-1 150 1 150";
        QTest::newRow("columns hide column 1")
            << true << "1 150 -1 150" << -1 << 1 << "1 150 -1 150";
        QTest::newRow("columns ignore a hidden row")
            << true << "-1 150 0 150" << -1 << -1 << "-1 150 -1 %1";
        QTest::newRow("a pane that does not exist")
            << true << "5 150 -1 150" << -1 << -1 << "-1 150 -1 %1";
        // A pane that must always be there is laid out with the stored sizes, and the value
        // written back no longer hides it.
        QTest::newRow("row 0 always shown") << false << "-1 150 0 150" << 0 << -1 << "-1 150 -1 %1";
        QTest::newRow("column 1 always shown")
            << true << "1 150 -1 150" << 1 << -1 << "-1 150 -1 %1";
        QTest::newRow("the other pane may still be hidden")
            << false << "-1 150 1 150" << 0 << 1 << "-1 150 1 150";
    }
    void storedValueHidesAPane() {
        QFETCH(bool, bSideBySide);
        QFETCH(QString, strStored);
        QFETCH(int, nAlwaysShown);
        QFETCH(int, nHidden);
        QFETCH(QString, strSaved);
        Store(1, strStored);
        int nRest = 0;
        {
            auto pSplitter = MakeSplitter(1, bSideBySide);
            if (nAlwaysShown >= 0)
                pSplitter->SetPaneAlwaysShown(nAlwaysShown, true);
            pSplitter->LoadLayout();
            // The frame loads a nested splitter twice; the second load must not show it again.
            pSplitter->LoadLayout();
            ShowAt(*pSplitter, 600, 600);
            QCOMPARE(pSplitter->HiddenPane(), nHidden);
            for (int k = 0; k < 2; ++k)
                QCOMPARE(pSplitter->Pane(k)->isHidden(), k == nHidden);
            if (nHidden >= 0) {
                // The other pane has the whole splitter.
                const QWidget* pShown = pSplitter->Pane(1 - nHidden);
                QCOMPARE(bSideBySide ? pShown->width() : pShown->height(), 600);
            } else {
                QCOMPARE(pSplitter->CurrentSize(0), 150);
            }
            nRest = 600 - 150 - pSplitter->handleWidth();
        }
        QCOMPARE(Stored(1),
                 strSaved.contains(QLatin1String("%1")) ? strSaved.arg(nRest) : strSaved);
    }

    void minimumSizeHintHoldsThePaneMinimums() {
        // The frame's shape: columns of at least 200, each split into rows of at least 100.
        COrvSplitterWnd outer(0);
        outer.CreatePanes(true);
        COrvSplitterWnd* pLeft = outer.CreateNested(0, new QWidget, new QWidget, false);
        COrvSplitterWnd* pRight = outer.CreateNested(1, new QWidget, new QWidget, false);
        for (COrvSplitterWnd* p : {&outer, pLeft, pRight})
            p->SetSection(Section);
        outer.SetMinSize(0, 200);
        outer.SetMinSize(1, 200);
        pRight->SetMinSize(1, 180);
        outer.LoadLayout();
        const int nHandle = outer.handleWidth();
        QCOMPARE(pLeft->minimumSizeHint(), QSize(0, 200 + nHandle));
        QCOMPARE(outer.minimumSizeHint(), QSize(400 + nHandle, 280 + nHandle));

        // A hidden pane asks for no room, nor does the bar beside it.
        Store(2, QStringLiteral("-1 150 1 150"));
        pRight->LoadLayout();
        QCOMPARE(pRight->minimumSizeHint(), QSize(0, 100));
        QCOMPARE(outer.minimumSizeHint(), QSize(400 + nHandle, 200 + nHandle));
    }

    void unreadableValuesFallBackOneByOne_data() {
        QTest::addColumn<QString>("strStored");
        QTest::addColumn<int>("nExpected0");
        QTest::addColumn<int>("nHidden");
        // The owner's size (333) stays where the stored one cannot be read.
        QTest::newRow("nothing readable") << "garbage" << 333 << -1;
        QTest::newRow("empty") << "" << 333 << -1;
        QTest::newRow("size unreadable, rest read") << "-1 12x -1 150" << 333 << -1;
        QTest::newRow("hidden row still read") << "-1 abc 0 150" << 333 << 0;
        QTest::newRow("too large for an int") << "-1 99999999999 -1 150" << 333 << -1;
        QTest::newRow("only the first two") << "-1 240" << 240 << -1;
        QTest::newRow("hidden index unreadable") << "x 150 y 150" << 150 << -1;
    }
    void unreadableValuesFallBackOneByOne() {
        QFETCH(QString, strStored);
        QFETCH(int, nExpected0);
        QFETCH(int, nHidden);
        Store(2, strStored);
        auto pSplitter = MakeSplitter(2, false);
        pSplitter->SetIdealSize(0, 333);
        pSplitter->LoadLayout();
        ShowAt(*pSplitter, 400, 700);
        QCOMPARE(pSplitter->HiddenPane(), nHidden);
        if (nHidden == -1)
            QCOMPARE(pSplitter->CurrentSize(0), nExpected0);
    }

    void paneNeverLaidOutIsStoredAs100() {
        Store(0, QStringLiteral("-1 321 -1 123"));
        {
            auto pSplitter = MakeSplitter(0, true);
            pSplitter->LoadLayout();
            QCOMPARE(pSplitter->CurrentSize(0), -1);
        }
        QCOMPARE(Stored(0), QStringLiteral("-1 100 -1 100"));
    }

    void shrinkingTakesFromPaneZeroDownToItsMinimum() {
        Store(0, QStringLiteral("-1 500 -1 300"));
        auto pSplitter = MakeSplitter(0, true, 200, 200);
        pSplitter->LoadLayout();
        ShowAt(*pSplitter, 900, 300);
        const int nHandle = pSplitter->handleWidth();
        QCOMPARE(pSplitter->CurrentSize(0), 500);

        // Pane 1 keeps its minimum while pane 0 can give way.
        pSplitter->resize(600, 300);
        QCOMPARE(pSplitter->CurrentSize(1), 200);
        QCOMPARE(pSplitter->CurrentSize(0), 600 - nHandle - 200);

        // Pane 0 never goes below its own minimum; pane 1 is squeezed instead.
        pSplitter->resize(350, 300);
        QCOMPARE(pSplitter->CurrentSize(0), 200);
        QCOMPARE(pSplitter->CurrentSize(1), 350 - nHandle - 200);

        // Growing again gives pane 0 its size back.
        pSplitter->resize(900, 300);
        QCOMPARE(pSplitter->CurrentSize(0), 500);
    }

    // Panes that share a resize: the stored sizes give the proportion at every height, the
    // minimums still hold. Sizes are of the room the bar leaves.
    void sharedResizeKeepsTheProportion_data() {
        QTest::addColumn<QString>("strStored");
        QTest::addColumn<int>("nSpace");
        QTest::addColumn<int>("nExpected0");
        QTest::addColumn<int>("nGrown");
        QTest::addColumn<int>("nGrown0");
        // Empty: nothing stored.
        QTest::newRow("first start, half and half") << "" << 600 << 300 << 1000 << 500;
        QTest::newRow("a third stays a third") << "-1 200 -1 400" << 600 << 200 << 900 << 300;
        QTest::newRow("shrinking leaves pane 1 its minimum")
            << "-1 500 -1 100" << 600 << 500 << 300 << 200;
        QTest::newRow("pane 0 keeps its minimum") << "-1 10 -1 590" << 600 << 100 << 900 << 100;
        QTest::newRow("never laid out, half and half") << "-1 0 -1 0" << 600 << 300 << 800 << 400;
    }
    void sharedResizeKeepsTheProportion() {
        QFETCH(QString, strStored);
        QFETCH(int, nSpace);
        QFETCH(int, nExpected0);
        QFETCH(int, nGrown);
        QFETCH(int, nGrown0);
        if (!strStored.isEmpty())
            Store(2, strStored);
        auto pSplitter = MakeSplitter(2, false);
        pSplitter->SetSharesResize(true);
        pSplitter->LoadLayout();
        const int nHandle = pSplitter->handleWidth();
        ShowAt(*pSplitter, 400, nSpace + nHandle);
        QCOMPARE(pSplitter->CurrentSize(0), nExpected0);
        QCOMPARE(pSplitter->CurrentSize(1), nSpace - nExpected0);
        pSplitter->resize(400, nGrown + nHandle);
        QCOMPARE(pSplitter->CurrentSize(0), nGrown0);
        QCOMPARE(pSplitter->CurrentSize(1), nGrown - nGrown0);
    }

    void sharedResizeFollowsTheDraggedBar() {
        auto pSplitter = MakeSplitter(2, false);
        pSplitter->SetSharesResize(true);
        pSplitter->LoadLayout();
        const int nHandle = pSplitter->handleWidth();
        ShowAt(*pSplitter, 400, 600 + nHandle);
        DragBar(*pSplitter, -100);
        QCOMPARE(pSplitter->CurrentSize(0), 200);
        pSplitter->resize(400, 900 + nHandle);
        QCOMPARE(pSplitter->CurrentSize(0), 300);
    }

    void storedSizeLargerThanTheWindowLeavesPaneOneItsMinimum() {
        // Closed on a large screen, opened on a small one.
        Store(2, QStringLiteral("-1 1500 -1 100"));
        auto pSplitter = MakeSplitter(2, false);
        pSplitter->LoadLayout();
        ShowAt(*pSplitter, 300, 500);
        QCOMPARE(pSplitter->CurrentSize(1), 100);
    }

    void draggingStopsAtTheMinimums_data() {
        QTest::addColumn<bool>("bSideBySide");
        QTest::addColumn<int>("nMin");
        QTest::newRow("columns, 200") << true << 200;
        QTest::newRow("rows, 100") << false << 100;
    }
    void draggingStopsAtTheMinimums() {
        QFETCH(bool, bSideBySide);
        QFETCH(int, nMin);
        auto pSplitter = MakeSplitter(0, bSideBySide, nMin, nMin);
        pSplitter->LoadLayout();
        ShowAt(*pSplitter, 800, 800);
        const int nStart = pSplitter->CurrentSize(0);

        DragBar(*pSplitter, -nStart - 50);
        QCOMPARE(pSplitter->CurrentSize(0), nMin);

        DragBar(*pSplitter, 1000);
        QCOMPARE(pSplitter->CurrentSize(1), nMin);

        DragBar(*pSplitter, -100);
        const int nDragged = pSplitter->CurrentSize(0);
        QCOMPARE(nDragged, 800 - pSplitter->handleWidth() - nMin - 100);
        // The dragged size is the one pane 0 keeps when the window grows.
        pSplitter->resize(1000, 1000);
        QCOMPARE(pSplitter->CurrentSize(0), nDragged);
    }

    void clampFavoursPaneOneWhenBothMinimumsCannotBeMet() {
        auto pSplitter = MakeSplitter(0, true, 200, 200);
        pSplitter->LoadLayout();
        ShowAt(*pSplitter, 300, 200);
        const int nUpper = 300 - 200 - pSplitter->handleWidth();
        QCOMPARE(pSplitter->ClampBarPosition(250), nUpper);
        QCOMPARE(pSplitter->ClampBarPosition(0), nUpper);
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(CSplitterTest)
#include "tst_Splitter.moc"
