// The Open command (Ctrl+O) on the offscreen platform: the chooser starts in the home folder,
// not in the working folder, and a chosen file goes first into the recent-file list.

#include "app/TovApp.h"
#include "mainwnd/CommandIds.h"
#include "mainwnd/MainFrame.h"
#include "support/TempTree.h"

#include "support/WidgetHelpers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

class COpenCommandTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_profile.isValid());
        QVERIFY(m_home.isValid());
        QVERIFY(m_working.isValid());
        TovTest::UseProfileIn(m_profile);
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QVERIFY(QDir::setCurrent(m_working.path()));
        m_tree.File("drive/a.txt", "a");
        m_drives = {{m_tree.Path("drive"), "Drive", EDriveType::Fixed}};
        QFile file(m_home.filePath(QStringLiteral("chosen.tov")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void chooserStartsInTheHomeFolder_data() {
        QTest::addColumn<bool>("bChoose");
        QTest::newRow("a file is chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void chooserStartsInTheHomeFolder() {
        QFETCH(bool, bChoose);
        CTovApp app;
        QVERIFY(app.InitInstance(m_drives));
        const QStringList before = CTovApp::RecentFiles();
        const QString strChosen = m_home.filePath(QStringLiteral("chosen.tov"));

        // The chooser runs a loop of its own; a watcher answers it.
        QString strStartFolder;
        bool bSeen = false;
        QTimer watcher;
        watcher.setInterval(10);
        connect(&watcher, &QTimer::timeout, this, [&] {
            for (QWidget* pWidget : QApplication::topLevelWidgets()) {
                auto* pDialog = qobject_cast<QFileDialog*>(pWidget);
                if (pDialog == nullptr || !pDialog->isVisible())
                    continue;
                bSeen = true;
                watcher.stop();
                strStartFolder = pDialog->directory().absolutePath();
                if (bChoose) {
                    // Typed into the name field, as a user does.
                    auto* pName = pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    if (pName != nullptr)
                        pName->setText(QFileInfo(strChosen).fileName());
                    static_cast<QDialog*>(pDialog)->accept();
                }
                if (pDialog->isVisible())
                    pDialog->reject();
                return;
            }
        });
        watcher.start();
        // Fails the test rather than hanging it when no chooser ever shows.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [] {
            if (QWidget* pModal = QApplication::activeModalWidget())
                pModal->close();
        });
        guard.start(10000);
        app.MainFrame()->Action(TovCommand::FileOpen)->trigger();
        QVERIFY(bSeen);
        QCOMPARE(strStartFolder, QDir(m_home.path()).absolutePath());
        if (bChoose) {
            QCOMPARE(CTovApp::RecentFiles().value(0), strChosen);
        } else {
            QCOMPARE(CTovApp::RecentFiles(), before);
        }
    }

private:
    QTemporaryDir m_profile;
    QTemporaryDir m_home;
    QTemporaryDir m_working;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
};

QTEST_MAIN(COpenCommandTest)
#include "tst_OpenCommand.moc"
