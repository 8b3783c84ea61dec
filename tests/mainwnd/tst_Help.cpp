// Finding the help file beside the executable or in the share folder, the shipped help page
// opened at its topics in our help window, its keys, and the settings file it names.

#include "mainwnd/CommandIds.h"
#include "mainwnd/HelpWindow.h"
#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

class CHelpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Before the first QSettings of the process, which fixes where the settings live.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        m_strPage = QFINDTESTDATA("../../res/tovfinder.html");
        QVERIFY(!m_strPage.isEmpty());
    }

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
        const int commands[] = {AppExit,
                                Reset,
                                CheckAll,
                                RemoveChecks,
                                CheckTargets,
                                DeleteChecked,
                                MoveChecked,
                                ReplaceWithLinks,
                                ReplaceWithClones,
                                UndoLastCommand,
                                UseTrash,
                                ShowUnmatched,
                                CopyUnmatched,
                                ExportResults,
                                ShowGrid,
                                FullRowSelect,
                                ShowSelAlways,
                                RelationShowAll,
                                RelationShowRelated,
                                RelationSelectRelated,
                                UpOneLevelSource,
                                UpOneLevelTarget,
                                HelpTopics,
                                AppAbout,
                                StartStop};
        for (const int nCommand : commands)
            QVERIFY2(strHtml.contains(QStringLiteral("name=\"context-%1\"").arg(nCommand)),
                     qPrintable(QString::number(nCommand)));
    }

    void helpWindowScrollsToTheTopic() {
        const QString strPage = m_strPage;
        CHelpWindow window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* pScroll = window.Browser()->verticalScrollBar();

        window.ShowTopic(strPage, 0);
        QVERIFY(window.Browser()->toPlainText().contains(QLatin1String("Tovfinder Help")));
        QCOMPARE(pScroll->value(), 0);

        // A topic near the end of the page scrolls the view down to it.
        window.ShowTopic(strPage, TovCommand::AppAbout);
        QTRY_VERIFY(pScroll->value() > 0);

        // The contents bring the view back to the top of the same page.
        window.ShowTopic(strPage, 0);
        QCOMPARE(pScroll->value(), 0);
    }

    void keysCloseTheWindow_data() {
        QTest::addColumn<QKeyCombination>("key");
        QTest::newRow("Esc") << QKeyCombination(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeyCombination(Qt::CTRL | Qt::Key_W);
    }
    void keysCloseTheWindow() {
        QFETCH(QKeyCombination, key);
        CHelpWindow window;
        window.ShowTopic(m_strPage, TovCommand::Reset);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.Browser()->setFocus();
        QTest::keyClick(window.Browser(), key.key(), key.keyboardModifiers());
        QTRY_VERIFY(!window.isVisible());
    }

    void keysMoveInTheHistory_data() {
        QTest::addColumn<QKeyCombination>("back");
        QTest::newRow("Alt+Left") << QKeyCombination(Qt::ALT | Qt::Key_Left);
        QTest::newRow("Backspace") << QKeyCombination(Qt::Key_Backspace);
    }
    void keysMoveInTheHistory() {
        QFETCH(QKeyCombination, back);
        CHelpWindow window;
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTextBrowser* pBrowser = window.Browser();
        pBrowser->setFocus();
        const auto topic = [&] { return pBrowser->source().fragment(); };
        const auto press = [&](QKeyCombination key) {
            QTest::keyClick(pBrowser, key.key(), key.keyboardModifiers());
        };
        window.ShowTopic(m_strPage, TovCommand::Reset);
        window.ShowTopic(m_strPage, TovCommand::AppAbout);
        QCOMPARE(topic(), QStringLiteral("context-%1").arg(TovCommand::AppAbout));

        press(back);
        QCOMPARE(topic(), QStringLiteral("context-%1").arg(TovCommand::Reset));
        press(QKeyCombination(Qt::ALT | Qt::Key_Right));
        QCOMPARE(topic(), QStringLiteral("context-%1").arg(TovCommand::AppAbout));

        // Home is the contents at the top of the page, not the first topic shown; Back returns.
        press(QKeyCombination(Qt::ALT | Qt::Key_Home));
        QCOMPARE(pBrowser->source(), HelpTopicUrl(m_strPage, 0));
        QCOMPARE(pBrowser->verticalScrollBar()->value(), 0);
        press(back);
        QCOMPARE(topic(), QStringLiteral("context-%1").arg(TovCommand::AppAbout));
        QVERIFY(window.isVisible());
    }

    void pageNamesTheSettingsFileOfThisMachine() {
        CHelpWindow window;
        window.ShowTopic(m_strPage, 0);
        const QString strText = window.Browser()->toPlainText();
        const QString strFile = QDir(m_config.path()).filePath(QStringLiteral("Orvane/Tov.conf"));
        QVERIFY2(strText.contains(strFile), qPrintable(strText.right(400)));
        QVERIFY(!strText.contains(QLatin1String("$XDG_CONFIG_HOME")));

        // The page alone states the rule; a name that needs escaping is shown as it is.
        QFile file(m_strPage);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString strHtml = QString::fromUtf8(file.readAll());
        QVERIFY(strHtml.contains(QLatin1String("$XDG_CONFIG_HOME/Orvane/Tov.conf")));
        const QString strFilled = FillInHelpPage(strHtml, QStringLiteral("/tmp/a<b>&c/Tov.conf"));
        QVERIFY(strFilled.contains(QLatin1String("/tmp/a&lt;b&gt;&amp;c/Tov.conf</span>")));
        QVERIFY(!strFilled.contains(QLatin1String("$XDG_CONFIG_HOME")));
        QCOMPARE(FillInHelpPage(QStringLiteral("<p>no element</p>"), QStringLiteral("/x")),
                 QStringLiteral("<p>no element</p>"));
    }

private:
    QTemporaryDir m_config;
    QString m_strPage;
};

QTEST_MAIN(CHelpTest)
#include "tst_Help.moc"
