// The window's command line: the parser as a table, and a frame made from a parsed line, with
// its trees expanded to the given paths and checked, shown in the path fields and scrolled into
// view, its criteria ticked, a path that names nothing usable reported and checked nowhere, and
// --start running the search once the window has been painted.

#include "app/TovApp.h"
#include "app/WindowCommandLine.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/SearchSession.h"
#include "mainwnd/StartBar.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "results/FileListModel.h"
#include "selection/TovLeftSourceView.h"
#include "selection/TovLeftTargetView.h"
#include "support/TempTree.h"
#include "ui/MessageBox.h"

#include "support/WidgetHelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

/// The ticked criteria and switches as the criteria words, in the order of the boxes.
QString FlagsText(const CSearchOptions& options) {
    static const char* const Words[] = {"name",     "extension", "size", "created",
                                        "modified", "content",   "path", "skip-self"};
    QStringList words;
    for (int i = 0; i <= CSearchOptions::SkipSimilarToItself; ++i)
        if (options.Flag(static_cast<CSearchOptions::EOption>(i)) == 1)
            words.append(QString::fromLatin1(Words[i]));
    return words.join(QLatin1Char(','));
}

QStringList ToList(const Strings& strings) {
    QStringList list;
    for (const std::string& s : strings)
        list.append(QString::fromStdString(s));
    return list;
}

/// Keeps the text of every message box and answers OK; the previous hook comes back after.
class CCollectedMessages {
public:
    CCollectedMessages() {
        m_previous = TovMessageBox::SetAnswerHook([this](const TovMessageBox::CRequest& request) {
            m_texts.append(request.strText);
            return QMessageBox::Ok;
        });
    }
    ~CCollectedMessages() { TovMessageBox::SetAnswerHook(m_previous); }
    CCollectedMessages(const CCollectedMessages&) = delete;
    CCollectedMessages& operator=(const CCollectedMessages&) = delete;

    QStringList m_texts;

private:
    TovMessageBox::AnswerHook m_previous;
};

/// Calls its work at the first paint of the widget it watches.
class CFirstPaint final : public QObject {
public:
    CFirstPaint(QWidget& widget, std::function<void()> work) : m_work(std::move(work)) {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint && m_work)
            std::exchange(m_work, nullptr)();
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    std::function<void()> m_work;
};

} // namespace

Q_DECLARE_METATYPE(Strings)

class CWindowCommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_profile.isValid());
        TovTest::UseProfileIn(m_profile);
        m_tree.File("drive/src/a.txt", "same");
        m_tree.File("drive/src/deep/er/b.txt", "other");
        m_tree.File("drive/tgt/sub/a.txt", "same");
        m_tree.File("drive/tgt/sub/c.txt", "third");
        m_tree.File("outside/x.txt", "x");
        m_tree.Fifo("drive/fifo");
        m_tree.Folder("drive/empty");
        // A checked folder deep below its root, and one after many siblings: both are listed
        // below the rows a tree shows at once.
        m_tree.Folder("drive/deep/a/b/c/d/e/f/g/h/checked/inner");
        for (int i = 0; i < 60; ++i)
            m_tree.Folder("drive/wide/n" + std::to_string(100 + i));
        m_drives = {{m_tree.Path("drive"), "Drive", EDriveType::Fixed}};
    }
    void init() { TovTest::ClearProfile(); }

    void parses_data() {
        QTest::addColumn<Strings>("args");
        QTest::addColumn<Strings>("sources");
        QTest::addColumn<Strings>("targets");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("bStart");
        QTest::addColumn<bool>("bHelp");
        // The messages, each by a part of its text.
        QTest::addColumn<QStringList>("errors");

        QTest::newRow("nothing") << Strings{} << Strings{} << Strings{} << QString() << false
                                 << false << QStringList{};
        QTest::newRow("plain paths are sources, as Open with passes them")
            << Strings{"/a", "b c", "-"} << Strings{"/a", "b c", "-"} << Strings{} << QString()
            << false << false << QStringList{};
        QTest::newRow("every option, short and long, in order")
            << Strings{"-s",           "/s1",     "--source",  "/s2",
                       "--source=/s3", "-s/s4",   "-t",        "/t1",
                       "--target=/t2", "-c",      "name,size", "--criteria=content",
                       "--skip-self",  "--start", "/s5"}
            << Strings{"/s1", "/s2", "/s3", "/s4", "/s5"} << Strings{"/t1", "/t2"}
            << QStringLiteral("name,size,content,skip-self") << true << false << QStringList{};
        QTest::newRow("every criterion word")
            << Strings{"-c", "modified,path,created,extension,content,size,name"} << Strings{}
            << Strings{} << QStringLiteral("name,extension,size,created,modified,content,path")
            << false << false << QStringList{};
        QTest::newRow("an unknown criterion is reported, the known ones count")
            << Strings{"-c", "name,colour,,size"} << Strings{} << Strings{}
            << QStringLiteral("name,size") << false << false
            << QStringList{QStringLiteral("unknown criterion 'colour'"),
                           QStringLiteral("unknown criterion ''")};
        QTest::newRow("a forgotten value takes no option as the path")
            << Strings{"-s", "--start", "-t"} << Strings{} << Strings{} << QString() << true
            << false
            << QStringList{QStringLiteral("option -s needs a value"),
                           QStringLiteral("option -t needs a value")};
        QTest::newRow("an empty value")
            << Strings{"--source=", "-c", ""} << Strings{} << Strings{} << QString() << false
            << false
            << QStringList{QStringLiteral("option --source needs a value"),
                           QStringLiteral("option -c needs a value")};
        QTest::newRow("an unknown option is reported, the rest applies")
            << Strings{"-x", "/a", "--colour=red", "-t", "/t"} << Strings{"/a"} << Strings{"/t"}
            << QString() << false << false
            << QStringList{QStringLiteral("unknown option '-x'"),
                           QStringLiteral("unknown option '--colour'")};
        QTest::newRow("a switch with a value is not taken")
            << Strings{"--start=yes", "--skip-self=1"} << Strings{} << Strings{} << QString()
            << false << false
            << QStringList{QStringLiteral("option --start takes no value"),
                           QStringLiteral("option --skip-self takes no value")};
        QTest::newRow("after -- everything is a source")
            << Strings{"--", "-s", "--start"} << Strings{"-s", "--start"} << Strings{} << QString()
            << false << false << QStringList{};
        QTest::newRow("an empty path")
            << Strings{""} << Strings{} << Strings{} << QString() << false << false
            << QStringList{QStringLiteral("empty path")};
        QTest::newRow("help, short and long")
            << Strings{"-h", "/a", "--help"} << Strings{"/a"} << Strings{} << QString() << false
            << true << QStringList{};
    }
    void parses() {
        QFETCH(Strings, args);
        QFETCH(Strings, sources);
        QFETCH(Strings, targets);
        QFETCH(QString, flags);
        QFETCH(bool, bStart);
        QFETCH(bool, bHelp);
        QFETCH(QStringList, errors);
        const CWindowCommandLine line = ParseWindowCommandLine(args);
        QCOMPARE(ToList(line.sources), ToList(sources));
        QCOMPARE(ToList(line.targets), ToList(targets));
        QCOMPARE(FlagsText(line.options), flags);
        QCOMPARE(line.options.m_bSearchWithinResults, 0);
        QCOMPARE(line.bStart, bStart);
        QCOMPARE(line.bHelp, bHelp);
        QCOMPARE(static_cast<qsizetype>(line.errors.size()), errors.size());
        for (qsizetype i = 0; i < errors.size(); ++i)
            QVERIFY2(QString::fromStdString(line.errors[static_cast<std::size_t>(i)])
                         .contains(errors[i]),
                     line.errors[static_cast<std::size_t>(i)].c_str());
    }

    void frameShowsTheCommandLine() {
        // A relative path, a file deep below the root, and a doubled slash, as a shell gives them.
        QVERIFY(QDir::setCurrent(QString::fromStdString(m_tree.Path("drive"))));
        const CWindowCommandLine line = ParseWindowCommandLine(
            {"src/deep/er/b.txt", "-s", m_tree.Path("drive/src") + "/", "-t",
             m_tree.Path("drive/tgt//sub"), "-c", "name,content", "--skip-self"});
        QVERIFY(line.errors.empty());
        CMainFrame frame(m_drives);
        QCOMPARE(CTovApp::ApplyCommandLine(frame, line), Strings{});

        CFolderTreeCtrl& source = frame.LeftSourceView().m_wndTree;
        CFolderTreeCtrl& target = frame.LeftTargetView().m_wndTree;
        // Checked in tree order, the file below the checked folder included.
        QCOMPARE(source.GetCheckedCount(), 2);
        QCOMPARE(source.CheckedRoots(), Strings{m_tree.Path("drive/src")});
        // The first path given is the one shown, in the tree and in its path field.
        QCOMPARE(source.GetItemPath(source.currentItem()), m_tree.Path("drive/src/deep/er/b.txt"));
        QCOMPARE(frame.LeftSourceView().m_pPathField->m_wndEdit.text(),
                 QString::fromStdString(m_tree.Path("drive/src/deep/er/b.txt")));
        QVERIFY(source.IsItemChecked(TovTest::Child(
            TovTest::Child(TovTest::Child(TovTest::Child(source.topLevelItem(0), "src"), "deep"),
                           "er"),
            "b.txt")));
        QCOMPARE(target.CheckedRoots(), Strings{m_tree.Path("drive/tgt/sub")});
        QVERIFY(target.currentItem()->parent()->isExpanded());

        COptionsPage& page = *frame.OptionsTab().m_pOptionsPage;
        // The criteria given replace those of a first start (Name and Size).
        QCOMPARE(FlagsText(page.m_options), QStringLiteral("name,content,skip-self"));
        for (int i = 0; i <= CSearchOptions::SkipSimilarToItself; ++i) {
            const auto option = static_cast<CSearchOptions::EOption>(i);
            QCOMPARE(page.Box(option)->isChecked(), page.m_options.Flag(option) == 1);
        }
    }

    // The path field above each tree shows what the command line checked there (the first of
    // several), and the tree, once shown, is scrolled so that the checked folder and the folder
    // holding it are in view.
    void shownTreesShowTheCheckedFolder_data() {
        QTest::addColumn<Strings>("args");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        // Whether the folder holding each checked one fits into the view with it.
        QTest::addColumn<bool>("bParentInView");
        QTest::newRow("deep below the root")
            << Strings{"-s", "drive/deep/a/b/c/d/e/f/g/h/checked", "-t",
                       "drive/deep/a/b/c/d/e/f/g/h/checked/inner"}
            << QStringLiteral("drive/deep/a/b/c/d/e/f/g/h/checked")
            << QStringLiteral("drive/deep/a/b/c/d/e/f/g/h/checked/inner") << true;
        QTest::newRow("after many siblings, the first of two")
            << Strings{"-s", "drive/wide/n150", "-s", "drive/wide/n101",
                       "-t", "drive/wide/n159", "-t", "drive/deep"}
            << QStringLiteral("drive/wide/n150") << QStringLiteral("drive/wide/n159") << false;
    }
    void shownTreesShowTheCheckedFolder() {
        QFETCH(Strings, args);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, bParentInView);
        for (std::string& arg : args)
            if (arg.starts_with("drive/"))
                arg = m_tree.Path(arg);
        CCollectedMessages messages;
        CTovApp app;
        QVERIFY(app.InitInstance(m_drives, ParseWindowCommandLine(args)));
        CMainFrame& frame = *app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCoreApplication::processEvents();
        QVERIFY2(messages.m_texts.isEmpty(), qPrintable(messages.m_texts.join(u'\n')));
        const std::pair<CTovLeftView*, QString> sides[] = {{&frame.LeftSourceView(), source},
                                                           {&frame.LeftTargetView(), target}};
        for (const auto& [pView, strRelative] : sides) {
            const std::string strPath = m_tree.Path(strRelative.toStdString());
            QCOMPARE(pView->m_pPathField->m_wndEdit.text(), QString::fromStdString(strPath));
            QVERIFY(pView->m_pPathField->Message().isEmpty());
            CFolderTreeCtrl& tree = pView->m_wndTree;
            QTreeWidgetItem* pItem = tree.currentItem();
            QVERIFY(pItem != nullptr);
            QCOMPARE(tree.GetItemPath(pItem), strPath);
            QVERIFY(tree.IsItemChecked(pItem));
            const QRect view = tree.viewport()->rect();
            QVERIFY2(view.height() > 3 * tree.visualItemRect(pItem).height(),
                     "the tree is too low to show a folder with its parent");
            QVERIFY2(view.contains(tree.visualItemRect(pItem)),
                     "the checked folder is not in view");
            QCOMPARE(view.contains(tree.visualItemRect(pItem->parent())), bParentInView);
        }
    }

    void unusablePathsCheckNothing_data() {
        QTest::addColumn<bool>("bTarget");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("a missing source") << false << QStringLiteral("drive/src/gone.txt")
                                          << QStringLiteral("No such file or directory");
        QTest::newRow("a missing target") << true << QStringLiteral("drive/nothing")
                                          << QStringLiteral("No such file or directory");
        QTest::newRow("a file as a target")
            << true << QStringLiteral("drive/src/a.txt") << QStringLiteral("folders only");
        QTest::newRow("outside every root")
            << false << QStringLiteral("outside/x.txt") << QStringLiteral("not listed");
        QTest::newRow("a FIFO") << false << QStringLiteral("drive/fifo")
                                << QStringLiteral("neither a file nor a folder");
    }
    void unusablePathsCheckNothing() {
        QFETCH(bool, bTarget);
        QFETCH(QString, path);
        QFETCH(QString, message);
        const std::string strPath = m_tree.Path(path.toStdString());
        const CWindowCommandLine line = ParseWindowCommandLine(
            {bTarget ? "-t" : "-s", strPath, "-s", m_tree.Path("drive/tgt")});
        CMainFrame frame(m_drives);
        const Strings problems = CTovApp::ApplyCommandLine(frame, line);
        QCOMPARE(problems.size(), std::size_t{1});
        QVERIFY2(QString::fromStdString(problems[0]).contains(message), problems[0].c_str());
        QVERIFY2(QString::fromStdString(problems[0]).contains(QString::fromStdString(strPath)),
                 problems[0].c_str());
        // The usable path still counts; nothing else is checked.
        QCOMPARE(frame.LeftSourceView().m_wndTree.CheckedRoots(),
                 Strings{m_tree.Path("drive/tgt")});
        QCOMPARE(frame.LeftTargetView().m_wndTree.GetCheckedCount(), 0);
    }

    void startRunsTheSearchOnceShown() {
        CCollectedMessages messages;
        CTovApp app;
        QVERIFY(app.InitInstance(m_drives, ParseWindowCommandLine({m_tree.Path("drive/src"), "-t",
                                                                   m_tree.Path("drive/tgt"), "-c",
                                                                   "content", "--start"})));
        CMainFrame& frame = *app.MainFrame();
        // The search holds the thread: it begins once the user has seen the whole window, not
        // with the window painted at its first event processing.
        int nPaintedWhileRunning = -1;
        const CFirstPaint firstPaint(frame, [&] { nPaintedWhileRunning = frame.IsRunning(); });
        // Not before the window is shown.
        QCOMPARE(frame.Session().SourceModel().rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(frame.Session().TargetModel().rowCount(), 1, 10000);
        QVERIFY(!frame.IsRunning());
        QCOMPARE(frame.Session().SourceModel().rowCount(), 1);
        QCOMPARE(nPaintedWhileRunning, 0);
        for (const QString& strText : messages.m_texts)
            QVERIFY2(!strText.contains(QStringLiteral("command line")), qPrintable(strText));
    }

    // --start on a tree without a check says which tree needs one, before any search; a
    // checked folder without files still gets the engine's refusal. The button reads Start
    // while the box is up.
    void startRefusedNamesTheTree_data() {
        QTest::addColumn<Strings>("args");
        QTest::addColumn<QString>("refusal");
        const QString strSource = QStringLiteral("Check a source folder first.");
        QTest::newRow("nothing checked") << Strings{"--start"} << strSource;
        QTest::newRow("only a target") << Strings{"-t", "drive/tgt", "--start"} << strSource;
        QTest::newRow("only a source")
            << Strings{"drive/src", "--start"} << QStringLiteral("Check a target folder first.");
        QTest::newRow("a source without files")
            << Strings{"drive/empty", "-t", "drive/tgt", "--start"}
            << QStringLiteral("No files in the source!");
    }
    void startRefusedNamesTheTree() {
        QFETCH(Strings, args);
        QFETCH(QString, refusal);
        for (std::string& arg : args)
            if (arg.starts_with("drive/"))
                arg = m_tree.Path(arg);
        CTovApp app;
        QStringList texts;
        QStringList buttons;
        const TovMessageBox::AnswerHook previous =
            TovMessageBox::SetAnswerHook([&](const TovMessageBox::CRequest& request) {
                texts.append(request.strText);
                buttons.append(app.MainFrame()->StartBar().StartButton()->text());
                return QMessageBox::Ok;
            });
        QVERIFY(app.InitInstance(m_drives, ParseWindowCommandLine(args)));
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 10000);
        TovMessageBox::SetAnswerHook(previous);
        QCOMPARE(texts[0], refusal);
        QCOMPARE(buttons[0], QStringLiteral("Start"));
        CMainFrame& frame = *app.MainFrame();
        QVERIFY(!frame.IsRunning());
        QCOMPARE(frame.StartBar().StartButton()->text(), QStringLiteral("Start"));
        QCOMPARE(frame.Session().TargetModel().rowCount(), 0);
        // A first start without -c searches by Name and Size.
        QCOMPARE(FlagsText(frame.OptionsTab().m_pOptionsPage->m_options),
                 QStringLiteral("name,size"));
    }

    void problemsAreShownAndStartWaits() {
        CCollectedMessages messages;
        CTovApp app;
        QVERIFY(app.InitInstance(
            m_drives,
            ParseWindowCommandLine({m_tree.Path("drive/src"), m_tree.Path("gone"), "-t",
                                    m_tree.Path("drive/tgt"), "-c", "content,colour", "--start"})));
        QTRY_COMPARE_WITH_TIMEOUT(messages.m_texts.size(), 1, 10000);
        const QString& strText = messages.m_texts[0];
        QVERIFY2(strText.contains(QStringLiteral("unknown criterion 'colour'")),
                 qPrintable(strText));
        QVERIFY2(strText.contains(QString::fromStdString(m_tree.Path("gone"))),
                 qPrintable(strText));
        // What could be used is in place, but the user decides whether to start.
        CMainFrame& frame = *app.MainFrame();
        QCOMPARE(frame.LeftSourceView().m_wndTree.CheckedRoots(),
                 Strings{m_tree.Path("drive/src")});
        QCOMPARE(frame.OptionsTab().m_pOptionsPage->m_options.m_bContent, 1);
        QTest::qWait(50);
        QCOMPARE(frame.Session().SourceModel().rowCount(), 0);
        QCOMPARE(messages.m_texts.size(), 1);
    }

private:
    QTemporaryDir m_profile;
    CTempTree m_tree;
    std::vector<CDriveInfo> m_drives;
};

QTEST_MAIN(CWindowCommandLineTest)
#include "tst_WindowCommandLine.moc"
