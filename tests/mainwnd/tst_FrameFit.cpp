// The main frame on screens of known sizes: stored placements fitted to the screen the window
// lands on, the minimum size from the contents and the font, and the Start button in sight.
// The offscreen platform is given two screens side by side: a small primary one of 800 x 600
// and a large one of 1600 x 1200 to its right.

#include "ResultFrame.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/StartBar.h"
#include "mainwnd/TovRightView.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "support/TempTree.h"
#include "ui/Profile.h"

#include "support/WidgetHelpers.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

namespace {
const QRect SmallScreen(0, 0, 800, 600);
const QRect LargeScreen(800, 0, 1600, 1200);

QString StoredPlacement() {
    return TovProfile::ReadString(QStringLiteral("MainWinPos"), QStringLiteral("Placement"),
                                  QString());
}

void StorePlacement(const QString& strValue) {
    TovProfile::WriteString(QStringLiteral("MainWinPos"), QStringLiteral("Placement"), strValue);
}

// The placement as the frame stores it: the frame's position, the client area's size.
QRect Placement(const QWidget& frame) {
    return {frame.pos(), frame.size()};
}

// True when `pWidget` shows whole inside the frame: at every level up to the frame its
// rectangle lies inside its parent's, and it is clear of the status bar.
bool ShowsWhole(const CMainFrame& frame, const QWidget* pWidget) {
    if (!pWidget->isVisible())
        return false;
    for (const QWidget* p = pWidget; p != &frame; p = p->parentWidget()) {
        if (p->parentWidget() == nullptr)
            return false;
        if (!p->parentWidget()->rect().contains(p->geometry()))
            return false;
    }
    const QRect inFrame(pWidget->mapTo(&frame, QPoint(0, 0)), pWidget->size());
    return !inFrame.intersects(frame.statusBar()->geometry());
}
} // namespace

class CFrameFitTest : public QObject {
    Q_OBJECT

public:
    // Runs before the application object exists: the screens come from a configuration file.
    static void initMain() {
        static QTemporaryDir folder;
        const QString strConfig = folder.filePath(QStringLiteral("screens.json"));
        QFile file(strConfig);
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly))
            qFatal("cannot write the screen configuration");
        // The platform orders its screens by name, and the first is the primary one.
        file.write(R"({"screens": [
            {"name": "a-small", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
            {"name": "b-large", "x": 800, "y": 0, "width": 1600, "height": 1200, "logicalDpi": 96}
        ]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + strConfig).toLocal8Bit());
    }

private slots:
    void initTestCase() {
        const auto screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0]->availableGeometry(), SmallScreen);
        QCOMPARE(screens[1]->availableGeometry(), LargeScreen);
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
        m_tree.File("source/a.txt", "a");
        m_tree.File("target/a.txt", "a");
        m_drives = {
            {m_tree.Path("source"), "Source", EDriveType::Fixed},
            {m_tree.Path("target"), "Target", EDriveType::Fixed},
        };
        m_font = QApplication::font();
    }
    void init() {
        TovTest::ClearProfile();
        QApplication::setFont(m_font);
    }

    void fitToArea_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("fitted");
        const QRect area(100, 50, 800, 600);
        QTest::newRow("inside stays")
            << QRect(150, 60, 700, 500) << QSize(500, 400) << QRect(150, 60, 700, 500);
        QTest::newRow("too large shrinks to the area")
            << QRect(150, 60, 1200, 860) << QSize(500, 400) << area;
        QTest::newRow("out to the right and below moves back")
            << QRect(700, 500, 600, 450) << QSize(500, 400) << QRect(300, 200, 600, 450);
        QTest::newRow("out to the left and above moves in")
            << QRect(-3000, -20, 600, 450) << QSize(500, 400) << QRect(100, 50, 600, 450);
        QTest::newRow("below the minimum grows")
            << QRect(150, 60, 300, 200) << QSize(500, 400) << QRect(150, 60, 500, 400);
        QTest::newRow("a minimum larger than the area yields to it")
            << QRect(150, 60, 300, 200) << QSize(1000, 700) << area;
    }
    void fitToArea() {
        QFETCH(QRect, stored);
        QFETCH(QSize, minimum);
        QFETCH(QRect, fitted);
        QCOMPARE(CMainFrame::FitToArea(stored, minimum, QRect(100, 50, 800, 600)), fitted);
    }

    void storedPlacementIsFittedToItsScreen_data() {
        QTest::addColumn<QString>("strStored");
        QTest::addColumn<QRect>("screen");
        // Null: the window opens as at the first start.
        QTest::addColumn<QRect>("expected");
        QTest::newRow("normal on the small screen")
            << "40 30 720 520 1" << SmallScreen << QRect(40, 30, 720, 520);
        QTest::newRow("normal on the large screen")
            << "900 100 1200 860 1" << LargeScreen << QRect(900, 100, 1200, 860);
        QTest::newRow("stored on a large screen, opened on the small one")
            << "10 10 1200 860 1" << SmallScreen << QRect();
        QTest::newRow("partly off the large screen")
            << "2000 900 720 520 1" << LargeScreen << QRect();
        QTest::newRow("negative place") << "-300 -200 720 520 1" << SmallScreen << QRect();
        QTest::newRow("on no screen") << "50000 50000 720 520 1" << SmallScreen << QRect();
        QTest::newRow("huge") << "0 0 99999 99999 1" << SmallScreen << QRect();
        QTest::newRow("garbage text") << "left top wide high" << SmallScreen << QRect();
        QTest::newRow("wrong field count") << "40 30 720" << SmallScreen << QRect();
        QTest::newRow("negative size") << "40 30 -720 -520 1" << SmallScreen << QRect();
    }
    void storedPlacementIsFittedToItsScreen() {
        QFETCH(QString, strStored);
        QFETCH(QRect, screen);
        QFETCH(QRect, expected);
        StorePlacement(strStored);
        QRect shown;
        {
            auto pFrame = std::make_unique<CMainFrame>(m_drives);
            pFrame->ShowWithStoredState();
            QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
            shown = Placement(*pFrame);
            // The whole window, its frame included, lies on the screen, and so does Start.
            QVERIFY2(screen.contains(pFrame->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(pFrame->frameGeometry().x())
                                    .arg(pFrame->frameGeometry().y())
                                    .arg(pFrame->frameGeometry().width())
                                    .arg(pFrame->frameGeometry().height())));
            if (!expected.isNull())
                QCOMPARE(shown, expected);
            QVERIFY(ShowsWhole(*pFrame, pFrame->StartBar().StartButton()));
        }
        // What is written back is what was shown.
        QCOMPARE(StoredPlacement(),
                 TovProfile::FormatInts({shown.x(), shown.y(), shown.width(), shown.height(), 1}));
    }

    // Numbers at the ends of an int, or a size of nothing, are checked before the frame adds
    // them up (run under -fsanitize=undefined, the sum of four INT_MIN is caught): the window
    // opens as at the first start, and writes back where it was shown.
    void extremePlacementOpensAsAtTheFirstStart_data() {
        QTest::addColumn<QString>("strStored");
        // Null: nothing stored at all.
        QTest::newRow("nothing stored") << QString();
        QTest::newRow("the words of a first start")
            << "CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT CW_USEDEFAULT SW_SHOWNORMAL";
        QTest::newRow("INT_MIN everywhere") << "-2147483648 -2147483648 -2147483648 -2147483648 1";
        QTest::newRow("INT_MAX everywhere") << "2147483647 2147483647 2147483647 2147483647 1";
        QTest::newRow("INT_MIN place, usable size") << "-2147483648 -2147483648 720 520 1";
        QTest::newRow("usable place, INT_MAX size") << "40 30 2147483647 2147483647 1";
        QTest::newRow("a width of -1") << "40 30 -1 520 1";
        QTest::newRow("a height of 0") << "40 30 720 0 1";
        QTest::newRow("beyond an int") << "40 30 99999999999 520 1";
        QTest::newRow("INT_MIN everywhere, maximized")
            << "-2147483648 -2147483648 -2147483648 -2147483648 3";
    }
    void extremePlacementOpensAsAtTheFirstStart() {
        QFETCH(QString, strStored);
        QRect firstStart;
        {
            CMainFrame frame(m_drives);
            frame.ShowWithStoredState();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            firstStart = frame.frameGeometry();
        }
        TovTest::ClearProfile();
        if (!strStored.isNull())
            StorePlacement(strStored);
        QRect shown;
        {
            CMainFrame frame(m_drives);
            frame.ShowWithStoredState();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QVERIFY(!frame.isMaximized());
            QCOMPARE(frame.frameGeometry(), firstStart);
            QVERIFY(SmallScreen.contains(frame.frameGeometry()));
            QVERIFY(frame.width() >= frame.minimumWidth() &&
                    frame.height() >= frame.minimumHeight());
            shown = Placement(frame);
        }
        QCOMPARE(StoredPlacement(),
                 TovProfile::FormatInts({shown.x(), shown.y(), shown.width(), shown.height(), 1}));
    }

    void firstStartOnASmallScreenShowsStartAndTheTrees() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->ShowWithStoredState();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        QVERIFY(SmallScreen.contains(pFrame->frameGeometry()));
        QVERIFY(ShowsWhole(*pFrame, pFrame->StartBar().StartButton()));
        QVERIFY(!pFrame->StartBar().IsScrolling());
        QVERIFY(pFrame->LeftTargetView().height() >= 100);

        // The window's own limit: at its minimum everything is still there.
        pFrame->resize(100, 100);
        QCOMPARE(pFrame->size(), pFrame->minimumSize());
        QTRY_VERIFY(ShowsWhole(*pFrame, pFrame->StartBar().StartButton()));
        QVERIFY(ShowsWhole(*pFrame, &pFrame->LeftTargetView()));
        QVERIFY(pFrame->LeftTargetView().height() >= 100);
    }

    void minimumGrowsWithTheFont() {
        QSize normal;
        {
            CMainFrame frame(m_drives);
            normal = frame.minimumSize();
        }
        QFont font = m_font;
        font.setPointSizeF(m_font.pointSizeF() * 1.5);
        QApplication::setFont(font);

        // On the large screen the larger font gets a larger window, with the start bar whole.
        StorePlacement(QStringLiteral("900 100 1000 700 1"));
        {
            CMainFrame frame(m_drives);
            QVERIFY(frame.minimumSize().width() > normal.width());
            QVERIFY(frame.minimumSize().height() > normal.height());
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            frame.resize(frame.minimumSize());
            QTRY_COMPARE(frame.size(), frame.minimumSize());
            QTRY_VERIFY(ShowsWhole(frame, frame.StartBar().StartButton()));
            QVERIFY(!frame.StartBar().IsScrolling());
            QVERIFY(frame.LeftTargetView().height() >= 100);
        }

        // The small screen cannot hold all of it: the window still fits on the screen, the tab
        // dialog scrolls, and Start stays in sight.
        StorePlacement(QStringLiteral("0 0 700 500 1"));
        {
            CMainFrame frame(m_drives);
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            QVERIFY(SmallScreen.contains(frame.frameGeometry()));
            QTRY_VERIFY(frame.StartBar().IsScrolling());
            QVERIFY(ShowsWhole(frame, frame.StartBar().StartButton()));
        }
    }

    // The window at two usual screen sizes, from the first start, over results with a long
    // folder and a size of ten digits.
    void layoutAtUsualScreenSizes_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1366 x 768") << QSize(1366, 768);
        QTest::newRow("1920 x 1080") << QSize(1920, 1080);
    }
    void layoutAtUsualScreenSizes() {
        QFETCH(QSize, size);
        CTempTree tree;
        tree.File("source/Pictures/2024/Summer holidays/By the sea/beach.jpg", "a");
        tree.File("target/Backup/Pictures/2024/Summer holidays/By the sea/beach.jpg", "a");
        tree.SparseFile("source/disk.img", 5'000'000'000ULL);
        tree.SparseFile("target/disk.img", 5'000'000'000ULL);
        auto pFrame = TovTest::NewFrame(tree, "source", "target");
        QVERIFY(TovTest::RunSearch(*pFrame));
        pFrame->resize(pFrame->minimumSize());
        QTRY_COMPARE(pFrame->size(), pFrame->minimumSize());
        const int nLeftBefore = pFrame->LeftSourceView().height();
        const int nRightBefore = pFrame->RightSourceView().height();
        pFrame->resize(size);
        QTRY_COMPARE(pFrame->size(), size);

        // The window's growth is shared by the panes above and below, in both columns.
        for (const auto& [pUpper, pLower, nBefore] :
             {std::tuple<QWidget*, QWidget*, int>{&pFrame->LeftSourceView(),
                                                  &pFrame->LeftTargetView(), nLeftBefore},
              {&pFrame->RightSourceView(), &pFrame->RightTargetView(), nRightBefore}}) {
            QVERIFY2(qAbs(pUpper->height() - pLower->height()) <= 1,
                     qPrintable(
                         QStringLiteral("%1 and %2").arg(pUpper->height()).arg(pLower->height())));
            QVERIFY(pUpper->height() > nBefore);
        }
        // The trees are as wide as a usual path needs, and their names fit their width.
        QCOMPARE(pFrame->LeftSourceView().width(), pFrame->LeftSourceView().UsualWidth());
        for (CTovLeftView* pView : {static_cast<CTovLeftView*>(&pFrame->LeftSourceView()),
                                    static_cast<CTovLeftView*>(&pFrame->LeftTargetView())})
            QCOMPARE(pView->m_wndTree.header()->sectionSize(0),
                     pView->m_wndTree.viewport()->width());

        for (CTovRightView* pView : {static_cast<CTovRightView*>(&pFrame->RightSourceView()),
                                     static_cast<CTovRightView*>(&pFrame->RightTargetView())}) {
            CResultListView* pList = pView->ListView();
            const QHeaderView* pHeader = pList->header();
            CFileListModel& model = *pView->Model();
            QCOMPARE(model.rowCount(), 2);
            // The last column reaches the list's right edge.
            QCOMPARE(pHeader->sectionPosition(3) + pHeader->sectionSize(3),
                     pList->viewport()->width());
            QCOMPARE(pView->CellElideMode(CFileListModel::ColumnFolder), Qt::ElideMiddle);
            QCOMPARE(pView->CellElideMode(CFileListModel::ColumnName), Qt::ElideRight);
            // "5 000 000 000 bytes" shows whole, where the default width would cut it.
            int nSizeNeeded = 0;
            for (int nRow = 0; nRow < model.rowCount(); ++nRow)
                nSizeNeeded = std::max(
                    nSizeNeeded,
                    pList->sizeHintForIndex(model.index(nRow, CFileListModel::ColumnSize)).width());
            QVERIFY(nSizeNeeded > CFileListModel::kDefaultColumnWidths[CFileListModel::ColumnSize]);
            QVERIFY(pHeader->sectionSize(CFileListModel::ColumnSize) >= nSizeNeeded);
            // The times show whole too, and what Modified shows more than its own width is not
            // its stored width.
            for (int nRow = 0; nRow < model.rowCount(); ++nRow)
                QVERIFY(pHeader->sectionSize(CFileListModel::ColumnModified) >=
                        pList->sizeHintForIndex(model.index(nRow, CFileListModel::ColumnModified))
                            .width());
            QCOMPARE(pView->ColumnWidths()[CFileListModel::ColumnModified],
                     CFileListModel::kDefaultColumnWidths[CFileListModel::ColumnModified]);
        }
    }

    // At the first start the window takes most of the screen it opens on, centred on it.
    void firstStartTakesMostOfTheScreen() {
        auto pFrame = std::make_unique<CMainFrame>(m_drives);
        pFrame->ShowWithStoredState();
        QVERIFY(QTest::qWaitForWindowExposed(pFrame.get()));
        const QRect available = pFrame->screen()->availableGeometry();
        const QRect shown = pFrame->frameGeometry();
        QVERIFY(available.contains(shown));
        const QSize share(available.width() * 85 / 100, available.height() * 85 / 100);
        const QSize frame = shown.size() - pFrame->size();
        QCOMPARE(pFrame->size(),
                 (share - frame).expandedTo(pFrame->minimumSize()).boundedTo(available.size()));
        QVERIFY(shown.width() >= available.width() * 8 / 10);
        QVERIFY(shown.height() >= available.height() * 8 / 10);
        QVERIFY(qAbs(shown.center().x() - available.center().x()) <= 1);
        QVERIFY(qAbs(shown.center().y() - available.center().y()) <= 1);
    }

    // A list wider than its columns gives the rest to Name and In Folder; Size and Modified keep
    // their widths, and only widths that a column has of its own, or that the user gave it, are
    // stored and come back.
    void spareListWidthGoesToNameAndFolder() {
        const QString strSection = QStringLiteral("Columns_Target");
        const auto& defaults = CFileListModel::kDefaultColumnWidths;
        constexpr int Name = CFileListModel::ColumnName;
        constexpr int Folder = CFileListModel::ColumnFolder;
        constexpr int Size = CFileListModel::ColumnSize;
        constexpr int Modified = CFileListModel::ColumnModified;
        const auto widthOf = [](const CTovRightView& view, int nColumn) {
            return view.ListView()->header()->sectionSize(nColumn);
        };
        const auto spanOf = [](const CTovRightView& view) {
            const QHeaderView* pHeader = view.ListView()->header();
            return pHeader->sectionPosition(3) + pHeader->sectionSize(3);
        };
        const auto stored = [&strSection](const char* pEntry) {
            return TovProfile::ReadString(strSection, QString::fromLatin1(pEntry), QString());
        };
        int nSize = 0;
        {
            auto pFrame = TovTest::NewFrame(m_tree, "source", "target");
            pFrame->resize(1600, 900);
            QTRY_COMPARE(pFrame->size(), QSize(1600, 900));
            CTovRightView& view = pFrame->RightTargetView();
            const int nList = view.ListView()->viewport()->width();
            QVERIFY2(nList > 700, qPrintable(QString::number(nList)));
            QTRY_COMPARE(spanOf(view), nList);
            nSize = widthOf(view, Size);
            QVERIFY(nSize >= defaults[Size]);
            QCOMPARE(widthOf(view, Modified), defaults[Modified]);
            // Shared in proportion to the defaults, to a pixel of rounding.
            const int nNameGain = widthOf(view, Name) - defaults[Name];
            const int nFolderGain = widthOf(view, Folder) - defaults[Folder];
            QVERIFY(nNameGain > 0);
            QVERIFY2(qAbs(nNameGain * defaults[Folder] - nFolderGain * defaults[Name]) <=
                         defaults[Name] + defaults[Folder],
                     qPrintable(QStringLiteral("%1 and %2").arg(nNameGain).arg(nFolderGain)));

            // The user narrows Name: it stays so, In Folder takes what it gave up, and the
            // columns right of it do not move.
            view.ListView()->header()->resizeSection(Name, 250);
            QCOMPARE(widthOf(view, Name), 250);
            QCOMPARE(spanOf(view), nList);
            QCOMPARE(widthOf(view, Size), nSize);
            QCOMPARE(widthOf(view, Modified), defaults[Modified]);
            // A wider window grows In Folder only.
            pFrame->resize(1800, 900);
            QTRY_COMPARE(spanOf(view), view.ListView()->viewport()->width());
            QCOMPARE(widthOf(view, Name), 250);

            // Dragging Modified holds the columns left of it where they are, so that its edge
            // follows the mouse; what In Folder shows of the spare width is still not its own.
            const int nFolderShown = widthOf(view, Folder);
            view.ListView()->header()->resizeSection(Modified, 120);
            QCOMPARE(widthOf(view, Folder), nFolderShown);
            QCOMPARE(widthOf(view, Modified), 120);
            QCOMPARE(view.ColumnWidths(), (std::array<int, 4>{250, defaults[Folder], nSize, 120}));
            // Once the list's width changes, In Folder takes the spare width again.
            pFrame->resize(1600, 900);
            QTRY_COMPARE(spanOf(view), view.ListView()->viewport()->width());
            QCOMPARE(widthOf(view, Name), 250);
            QCOMPARE(widthOf(view, Modified), 120);
        }
        QCOMPARE(stored("Width"), TovProfile::FormatInts({250, defaults[Folder], nSize, 120}));
        QCOMPARE(stored("WidthSet"), QStringLiteral("1 0 0 1"));

        // A new window on the same profile: the user's widths are back, In Folder stretches.
        {
            auto pFrame = TovTest::NewFrame(m_tree, "source", "target");
            pFrame->resize(1600, 900);
            QTRY_COMPARE(pFrame->size(), QSize(1600, 900));
            CTovRightView& view = pFrame->RightTargetView();
            QTRY_COMPARE(spanOf(view), view.ListView()->viewport()->width());
            QCOMPARE(widthOf(view, Name), 250);
            QCOMPARE(widthOf(view, Modified), 120);
            QVERIFY(widthOf(view, Folder) > defaults[Folder]);
            // The source list has its own widths, untouched.
            QCOMPARE(pFrame->RightSourceView().ColumnWidths()[Name], defaults[Name]);
            QVERIFY(widthOf(pFrame->RightSourceView(), Name) > defaults[Name]);
        }
        QCOMPARE(stored("Width"), TovProfile::FormatInts({250, defaults[Folder], nSize, 120}));

        // A list narrower than its columns keeps their widths and scrolls.
        {
            auto pFrame = TovTest::NewFrame(m_tree, "source", "target");
            pFrame->resize(pFrame->minimumSize());
            QTRY_COMPARE(pFrame->size(), pFrame->minimumSize());
            CTovRightView& view = pFrame->RightTargetView();
            if (view.ListView()->viewport()->width() >= 250 + defaults[Folder] + nSize + 120)
                QSKIP("the list is not narrower than its columns at the window's minimum");
            QCOMPARE(widthOf(view, Name), 250);
            QCOMPARE(widthOf(view, Folder), defaults[Folder]);
        }

        // A profile of the time when the last column filled the list holds no "WidthSet" and a
        // Modified width that is only what the list left over: it is not taken for the user's.
        TovProfile::WriteString(strSection, QStringLiteral("Width"),
                                TovProfile::FormatInts({250, defaults[Folder], nSize, 900}));
        TovProfile::WriteString(strSection, QStringLiteral("WidthSet"), QString());
        {
            auto pFrame = TovTest::NewFrame(m_tree, "source", "target");
            CTovRightView& view = pFrame->RightTargetView();
            QCOMPARE(view.ColumnWidths(),
                     (std::array<int, 4>{250, defaults[Folder], nSize, defaults[Modified]}));
        }
    }

private:
    QTemporaryDir m_home;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
    QFont m_font;
};

QTEST_MAIN(CFrameFitTest)
#include "tst_FrameFit.moc"
