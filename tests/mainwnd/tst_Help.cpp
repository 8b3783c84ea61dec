// Finding the help file beside the executable or in the share folder, and the shipped help page
// opened at its topics in our help window.

#include "mainwnd/CommandIds.h"
#include "mainwnd/HelpWindow.h"
#include "support/TempTree.h"

#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

class CHelpTest : public QObject {
    Q_OBJECT

private slots:
    void helpFileFollowsTheExecutable_data() {
        QTest::addColumn<QString>("strExecutable");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("strExpected");
        QTest::newRow("beside the executable")
            << "bin/tovfinder" << QStringList{"bin/tovfinder", "bin/tovfinder.html"}
            << "bin/tovfinder.html";
        QTest::newRow("installed share folder")
            << "bin/tovfinder" << QStringList{"bin/tovfinder", "share/tovfinder/tovfinder.html"}
            << "share/tovfinder/tovfinder.html";
        QTest::newRow("beside wins over share")
            << "bin/tovfinder"
            << QStringList{"bin/tovfinder", "bin/tovfinder.html", "share/tovfinder/tovfinder.html"}
            << "bin/tovfinder.html";
        QTest::newRow("named after a renamed executable")
            << "bin/other" << QStringList{"bin/other", "bin/tovfinder.html", "bin/other.html"}
            << "bin/other.html";
        QTest::newRow("another name's file is not taken")
            << "bin/other" << QStringList{"bin/other", "bin/tovfinder.html"} << "";
        QTest::newRow("the name is kept exactly")
            << "bin/tovfinder"
            << QStringList{"bin/tovfinder", "bin/Tovfinder.html", "bin/tovfinder.HTML"} << "";
        QTest::newRow("a folder of that name is no file")
            << "bin/tovfinder" << QStringList{"bin/tovfinder", "bin/tovfinder.html/"} << "";
    }
    void helpFileFollowsTheExecutable() {
        QFETCH(QString, strExecutable);
        QFETCH(QStringList, files);
        QFETCH(QString, strExpected);
        CTempTree tree;
        for (const QString& strFile : files) {
            if (strFile.endsWith(QLatin1Char('/')))
                tree.Folder(strFile.chopped(1).toStdString());
            else
                tree.File(strFile.toStdString(), "x");
        }
        const QString strFound =
            FindHelpFile(QString::fromStdString(tree.Path(strExecutable.toStdString())));
        QCOMPARE(strFound, strExpected.isEmpty()
                               ? QString()
                               : QString::fromStdString(tree.Path(strExpected.toStdString())));
    }

    void topicAddresses() {
        QCOMPARE(HelpTopicUrl(QStringLiteral("/usr/share/tovfinder/tovfinder.html"), 0),
                 QUrl(QStringLiteral("file:///usr/share/tovfinder/tovfinder.html")));
        QCOMPARE(HelpTopicUrl(QStringLiteral("/x/tovfinder.html"), 32771).fragment(),
                 QStringLiteral("context-32771"));
    }

    void everyMenuCommandHasATopic() {
        const QString strPage = QFINDTESTDATA("../../res/tovfinder.html");
        QVERIFY(!strPage.isEmpty());
        QFile file(strPage);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString strHtml = QString::fromUtf8(file.readAll());
        using namespace TovCommand;
        for (const int nCommand :
             {AppExit, Reset, CheckAll, RemoveChecks, DeleteChecked, MoveChecked, ShowGrid,
              FullRowSelect, ShowSelAlways, RelationShowAll, RelationShowRelated,
              RelationSelectRelated, UpOneLevelSource, UpOneLevelTarget, HelpTopics, HomePage,
              AppAbout})
            QVERIFY2(strHtml.contains(QStringLiteral("name=\"context-%1\"").arg(nCommand)),
                     qPrintable(QString::number(nCommand)));
    }

    void helpWindowScrollsToTheTopic() {
        const QString strPage = QFINDTESTDATA("../../res/tovfinder.html");
        QVERIFY(!strPage.isEmpty());
        CHelpWindow window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* pScroll = window.Browser()->verticalScrollBar();

        window.ShowTopic(strPage, 0);
        QVERIFY(window.Browser()->toPlainText().contains(QLatin1String("Tovfinder Help")));
        QCOMPARE(pScroll->value(), 0);

        // A topic near the end of the page scrolls the view down to it.
        window.ShowTopic(strPage, TovCommand::HomePage);
        QTRY_VERIFY(pScroll->value() > 0);

        // The contents bring the view back to the top of the same page.
        window.ShowTopic(strPage, 0);
        QCOMPARE(pScroll->value(), 0);
    }
};

QTEST_MAIN(CHelpTest)
#include "tst_Help.moc"
