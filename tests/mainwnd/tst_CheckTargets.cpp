// Actions > Check Targets through the real frame, on results of a real tree: the dialog is
// shown over the target rows and answered as the user answers it (its rule comes from the
// profile, where the last rule is kept, and OK is clicked); the checks change in one batch;
// the command is refused during a run and while the files without a match are shown.

#include "ResultFrame.h"

#include "mainwnd/CommandIds.h"
#include "support/WidgetHelpers.h"
#include "ui/CheckTargetsDlg.h"
#include "ui/Profile.h"

#ifndef Q_MOC_RUN
#include "engine/SearchEngine.h"
#endif

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

using TovTest::NewFrame;
using TovTest::RunSearch;

namespace {

/// Two sources, photo.jpg (time 1000) with three targets and doc.txt (time 1000) with two,
/// paired by name:
///   a/photo.jpg 500 (older), b/photo.jpg 2000 (newer), c/photo.jpg 500 (older),
///   doc.txt 1000 (the same), old/doc.txt 10 (older).
std::unique_ptr<CMainFrame> FrameWithResults(CTempTree& tree) {
    tree.File("src/photo.jpg", "p");
    tree.File("src/doc.txt", "d");
    tree.SetModified("src/photo.jpg", 1000);
    tree.SetModified("src/doc.txt", 1000);
    const std::pair<const char*, std::int64_t> targets[] = {
        {"tgt/a/photo.jpg", 500}, {"tgt/b/photo.jpg", 2000}, {"tgt/c/photo.jpg", 500},
        {"tgt/doc.txt", 1000},    {"tgt/old/doc.txt", 10},
    };
    for (const auto& [pPath, time] : targets) {
        tree.File(pPath, "x");
        tree.SetModified(pPath, time);
    }
    auto pFrame = NewFrame(tree, "src", "tgt");
    if (!RunSearch(*pFrame) || pFrame->Session().TargetModel().rowCount() != 5)
        qFatal("the search did not pair the files");
    return pFrame;
}

/// The checked target rows as paths below the target folder, sorted.
QStringList Checked(const CMainFrame& frame, const CTempTree& tree) {
    const CFileListModel& model = frame.Session().TargetModel();
    const QStringList rows = TovTest::RowsOf(model, tree.Path("tgt"));
    QStringList checked;
    for (int nRow = 0; nRow < rows.size(); ++nRow)
        if (model.IsChecked(nRow))
            checked.append(rows[nRow]);
    checked.sort();
    return checked;
}

/// Checks the rows of the given paths below the target folder by hand.
void CheckByHand(CMainFrame& frame, const CTempTree& tree, const QStringList& paths) {
    CFileListModel& model = frame.Session().TargetModel();
    const QStringList rows = TovTest::RowsOf(model, tree.Path("tgt"));
    for (const QString& strPath : paths) {
        const int nRow = static_cast<int>(rows.indexOf(strPath));
        if (nRow < 0 || !model.SetChecked(nRow, true))
            qFatal("no row %s", qPrintable(strPath));
    }
}

void StoreRule(const char* pszRule) {
    TovProfile::WriteString(CCheckTargetsDlg::ProfileSection, CCheckTargetsDlg::ProfileEntry,
                            QString::fromLatin1(pszRule));
}

/// What the dialog showed when it was answered.
struct CAnswered {
    bool bShown = false;
    QString strCount;
};

/// Triggers Check Targets and answers its dialog once it is shown: OK or Cancel. A dialog that
/// does not take the answer is closed after ten seconds rather than hanging the test.
CAnswered TriggerAndAnswer(CMainFrame& frame, bool bOk) {
    CAnswered answered;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, &watcher, [&] {
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pDialog = qobject_cast<CCheckTargetsDlg*>(pWidget);
            if (pDialog == nullptr || !pDialog->isVisible() || answered.bShown)
                continue;
            answered.bShown = true;
            pDialog->FlushCount();
            answered.strCount = pDialog->findChild<QLabel*>(QStringLiteral("count"))->text();
            QPushButton* pButton = pDialog->findChild<QDialogButtonBox*>()->button(
                bOk ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            QTest::mouseClick(pButton, Qt::LeftButton);
        }
    });
    watcher.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &guard, [] {
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (auto* pDialog = qobject_cast<CCheckTargetsDlg*>(pWidget))
                pDialog->reject();
    });
    guard.start(10000);
    frame.Action(TovCommand::CheckTargets)->trigger();
    return answered;
}

} // namespace

class CCheckTargetsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
    }
    void init() { TovTest::ClearProfile(); }

    void ruleSetsTheChecksInOneBatch_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QStringList>("byHand");
        QTest::addColumn<QStringList>("expected");
        const QStringList newer = {QStringLiteral("b/photo.jpg")};
        // Check: exactly the older rows, the one checked by hand before loses its check.
        QTest::newRow("older than its source")
            << QStringLiteral("time=older") << newer
            << QStringList{QStringLiteral("a/photo.jpg"), QStringLiteral("c/photo.jpg"),
                           QStringLiteral("old/doc.txt")};
        // Add: the older rows join the one checked before.
        QTest::newRow("add keeps earlier checks")
            << QStringLiteral("mode=add;time=older") << newer
            << QStringList{QStringLiteral("a/photo.jpg"), QStringLiteral("b/photo.jpg"),
                           QStringLiteral("c/photo.jpg"), QStringLiteral("old/doc.txt")};
        // Uncheck: only the older of the rows checked before go.
        QTest::newRow("uncheck") << QStringLiteral("mode=uncheck;time=older")
                                 << QStringList{QStringLiteral("a/photo.jpg"),
                                                QStringLiteral("b/photo.jpg"),
                                                QStringLiteral("doc.txt")}
                                 << QStringList{QStringLiteral("b/photo.jpg"),
                                                QStringLiteral("doc.txt")};
        // Every row would go: each source keeps its oldest target (a tie by the folder).
        QTest::newRow("leave one")
            << QStringLiteral("leave-one=oldest") << QStringList{}
            << QStringList{QStringLiteral("b/photo.jpg"), QStringLiteral("c/photo.jpg"),
                           QStringLiteral("doc.txt")};
    }
    void ruleSetsTheChecksInOneBatch() {
        QFETCH(QString, rule);
        QFETCH(QStringList, byHand);
        QFETCH(QStringList, expected);
        CTempTree tree;
        auto pFrame = FrameWithResults(tree);
        CheckByHand(*pFrame, tree, byHand);
        StoreRule(qPrintable(rule));
        CFileListModel& model = pFrame->Session().TargetModel();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy counted(&model, &CFileListModel::CheckedCountChanged);

        const CAnswered answered = TriggerAndAnswer(*pFrame, true);
        QVERIFY(answered.bShown);
        QCOMPARE(Checked(*pFrame, tree), expected);
        // One update of the views and of the status bar's counts, however many rows changed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(counted.size(), 1);
        QCOMPARE(model.CheckedCount(), expected.size());
        QVERIFY(pFrame->PaneText(1).startsWith(QString::number(expected.size()) +
                                               QStringLiteral(" rows checked")));
    }

    void cancelChangesNothing() {
        CTempTree tree;
        auto pFrame = FrameWithResults(tree);
        CheckByHand(*pFrame, tree, {QStringLiteral("doc.txt")});
        StoreRule("time=older");
        QSignalSpy changed(&pFrame->Session().TargetModel(), &QAbstractItemModel::dataChanged);
        const CAnswered answered = TriggerAndAnswer(*pFrame, false);
        QVERIFY(answered.bShown);
        // The dialog counted the rule over the frame's rows and checks.
        QCOMPARE(answered.strCount, QStringLiteral("3 rows will be checked."));
        QCOMPARE(Checked(*pFrame, tree), QStringList{QStringLiteral("doc.txt")});
        QCOMPARE(changed.size(), 0);
    }

    void ruleSeesOnlyTheRowsShown() {
        // Show Related shows one source's targets: the other source's rows take no check that
        // no row would show.
        CTempTree tree;
        auto pFrame = FrameWithResults(tree);
        const QStringList sources =
            TovTest::RowsOf(pFrame->Session().SourceModel(), tree.Path("src"));
        const int nPhoto = static_cast<int>(sources.indexOf(QStringLiteral("photo.jpg")));
        QVERIFY(nPhoto >= 0);
        pFrame->Action(TovCommand::RelationShowRelated)->trigger();
        TovTest::FocusSourceRow(*pFrame, nPhoto);
        QCOMPARE(pFrame->Session().TargetModel().rowCount(), 3);
        StoreRule("time=older");
        QVERIFY(TriggerAndAnswer(*pFrame, true).bShown);
        QCOMPARE(Checked(*pFrame, tree),
                 (QStringList{QStringLiteral("a/photo.jpg"), QStringLiteral("c/photo.jpg")}));
        QCOMPARE(pFrame->Session().TargetModel().CheckedCount(), 2);
    }

    void refusedWithoutRowsDuringARunAndForTheFilesWithoutAMatch() {
        CTempTree tree;
        for (int i = 0; i < 20; ++i) {
            tree.File("src/f" + std::to_string(i), "1");
            tree.File("tgt/f" + std::to_string(i), "1");
        }
        tree.File("src/alone", "1");
        auto pFrame = NewFrame(tree, "src", "tgt");
        QAction* pCommand = pFrame->Action(TovCommand::CheckTargets);
        pFrame->UpdateCommandStates();
        QVERIFY(!pCommand->isEnabled());

        // During a run: disabled, and a trigger that got through shows no dialog.
        pFrame->Engine().SetPumpInterval(std::chrono::nanoseconds(0));
        bool bSeenRows = false;
        bool bEnabled = false;
        CAnswered during;
        QTimer watcher;
        watcher.setInterval(0);
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (!pFrame->IsRunning() || pFrame->Session().TargetModel().rowCount() == 0 ||
                bSeenRows)
                return;
            bSeenRows = true;
            bEnabled = pCommand->isEnabled();
            during = TriggerAndAnswer(*pFrame, false);
        });
        watcher.start();
        QVERIFY(RunSearch(*pFrame));
        watcher.stop();
        QVERIFY(bSeenRows);
        QVERIFY(!bEnabled);
        QVERIFY(!during.bShown);
        QVERIFY(pCommand->isEnabled());

        // The files without a match: the target list shows nothing to check.
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(pFrame->Views().ShowsUnmatched());
        QVERIFY(pFrame->Session().UnmatchedModel().rowCount() > 0);
        QVERIFY(!pCommand->isEnabled());
        QVERIFY(!TriggerAndAnswer(*pFrame, true).bShown);
        QCOMPARE(pFrame->Session().UnmatchedModel().CheckedCount(), 0);
        pFrame->Action(TovCommand::ShowUnmatched)->trigger();
        QVERIFY(pCommand->isEnabled());
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(CCheckTargetsTest)
#include "tst_CheckTargets.moc"
