// Windows of the program open at once, each a CTovApp as main() makes it: the second opens
// offset from the first, which has the same stored placement, and a place that is free again
// is taken again.

#include "app/TovApp.h"
#include "app/WindowCommandLine.h"
#include "mainwnd/MainFrame.h"
#include "ui/Profile.h"

#include "support/TempTree.h"
#include "support/WidgetHelpers.h"

#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class CSecondWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_profile.isValid());
        QVERIFY(m_runtime.isValid());
        TovTest::UseProfileIn(m_profile);
        // The locks of these windows, never those of a window the user has open.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_drives = {{m_tree.Folder("drive"), "Drive", EDriveType::Fixed}};
    }

    void aSecondWindowOpensOffsetFromTheFirst() {
        TovTest::ClearProfile();
        TovProfile::WriteString(QStringLiteral("MainWinPos"), QStringLiteral("Placement"),
                                QStringLiteral("40 30 700 500 1"));
        auto pFirst = NewApp();
        auto pSecond = NewApp();
        const QPoint first = pFirst->MainFrame()->pos();
        const QPoint second = pSecond->MainFrame()->pos();
        QCOMPARE(first, QPoint(40, 30));
        QVERIFY2(second.x() > first.x() && second.y() > first.y(),
                 qPrintable(QStringLiteral("%1,%2").arg(second.x()).arg(second.y())));
        // A third is offset from both; once the first has gone, the next takes its place.
        auto pThird = NewApp();
        const QPoint third = pThird->MainFrame()->pos();
        QVERIFY(third.x() > second.x() && third.y() > second.y());
        pFirst.reset();
        QCOMPARE(NewApp()->MainFrame()->pos(), first);
        // The places are told apart by locks in the runtime folder.
        QVERIFY(QFile::exists(m_runtime.filePath(QStringLiteral("tovfinder-window-1.lock"))));
    }

    void aWindowWithoutAStoredPlaceOpensCentredAndASecondOffset() {
        TovTest::ClearProfile();
        auto pFirst = NewApp();
        auto pSecond = NewApp();
        const QRect available = pFirst->MainFrame()->screen()->availableGeometry();
        const QPoint centre = pFirst->MainFrame()->frameGeometry().center();
        QVERIFY(qAbs(centre.x() - available.center().x()) <= 1);
        QVERIFY(qAbs(centre.y() - available.center().y()) <= 1);
        const QPoint first = pFirst->MainFrame()->pos();
        const QPoint second = pSecond->MainFrame()->pos();
        QVERIFY2(second.x() > first.x() && second.y() > first.y(),
                 qPrintable(QStringLiteral("%1,%2").arg(second.x()).arg(second.y())));
    }

private:
    std::unique_ptr<CTovApp> NewApp() {
        auto pApp = std::make_unique<CTovApp>();
        if (!pApp->InitInstance(m_drives, ParseWindowCommandLine({})))
            qFatal("the window could not be made");
        return pApp;
    }

    QTemporaryDir m_profile;
    QTemporaryDir m_runtime;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
};

QTEST_MAIN(CSecondWindowTest)
#include "tst_SecondWindow.moc"
