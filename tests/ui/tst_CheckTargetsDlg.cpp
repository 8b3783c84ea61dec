// The Check Targets dialog over a small list of its own: two sources, one with four targets
// (older, newer, another name, another folder) and one with two. What the dialog counts and
// gives is compared with the engine run on the same rule, and the expected rule is written in
// the profile's form, so that a control mapped to the wrong value shows.

#include "engine/CheckRules.h"
#include "ui/CheckTargetsDlg.h"
#include "ui/Profile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

namespace {

/// A file of the fixture: folder, name, time, size; every root is "/s/r" or "/t/r".
struct CFixtureFile {
    std::string folder;
    std::string name;
    std::int64_t timeModified;
    std::uint64_t nSize;
};

/// The list the dialog is given, as the result list would give it.
class CFixtureRows : public ICheckRows {
public:
    struct CFixtureRow {
        CFixtureFile source;
        CFixtureFile target;
        std::size_t nSourceKey;
    };

    CFixtureRows() {
        const CFixtureFile photo{"/s/r/a", "photo.jpg", 1000, 100};
        const CFixtureFile doc{"/s/r/x", "doc.txt", 100, 7};
        m_rows = {
            {photo, {"/t/r/a", "photo.jpg", 500, 100}, 0},             // 0: older
            {photo, {"/t/r/b", "photo.jpg", 2000, 2048}, 0},           // 1: newer, elsewhere
            {photo, {"/t/r/a", "copy.jpg", 1000, 5 * 1024 * 1024}, 0}, // 2: another name
            {photo, {"/t/r/old/deep", "photo.JPG", 1000, 10}, 0},      // 3: deep, case differs
            {doc, {"/t/r/x", "doc.txt", 100, 7}, 1},                   // 4: the same throughout
            {doc, {"/t/r/y", "doc.txt", 50, 7}, 1},                    // 5: older, elsewhere
        };
    }

    [[nodiscard]] std::size_t RowCount() const override { return m_rows.size(); }
    [[nodiscard]] std::size_t SourceCount() const override { return 2; }
    [[nodiscard]] std::size_t TargetCount() const override { return m_rows.size(); }
    void Row(std::size_t nRow, CRuleRow& row) const override {
        const CFixtureRow& fixture = m_rows[nRow];
        row.source = File(fixture.source);
        row.target = File(fixture.target);
        row.nSourceKey = fixture.nSourceKey;
        row.nTargetKey = nRow;
    }

private:
    static CRuleFile File(const CFixtureFile& file) {
        return CRuleFile{file.folder, file.name, 4, file.timeModified, file.nSize};
    }

    std::vector<CFixtureRow> m_rows;
};

/// Points every QSettings of the process at the temporary folder.
void UseProfileIn(const QTemporaryDir& home) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
}

void ClearProfile() {
    QSettings settings(QString::fromLatin1(TovProfile::Organization),
                       QString::fromLatin1(TovProfile::Application));
    settings.clear();
}

/// Picks entry `nIndex` of the list with the arrow keys, as the user may (the popup list is
/// handled poorly by the offscreen platform).
void Choose(QComboBox& list, int nIndex) {
    const bool bUp = nIndex + 1 < list.count();
    {
        const QSignalBlocker blocker(&list);
        list.setCurrentIndex(bUp ? nIndex + 1 : nIndex - 1);
    }
    QTest::keyClick(&list, bUp ? Qt::Key_Up : Qt::Key_Down);
    if (list.currentIndex() != nIndex)
        qFatal("the arrow key did not reach the entry");
}

template <typename T> T* Child(const QWidget& dialog, const char* pszName) {
    T* pChild = dialog.findChild<T*>(QString::fromLatin1(pszName));
    if (pChild == nullptr)
        qFatal("no control named %s", pszName);
    return pChild;
}

QString CountLine(const QWidget& dialog) {
    return Child<QLabel>(dialog, "count")->text();
}
QString ErrorLine(const QWidget& dialog) {
    return Child<QLabel>(dialog, "error")->text();
}
QPushButton* OkButton(const QWidget& dialog) {
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

/// Plays a script on the dialog, steps separated by "|": "click:NAME" clicks a box or button,
/// "pick:NAME:N" picks entry N of a list with the arrow keys, "type:NAME:TEXT" types TEXT into
/// an emptied field and leaves it, as the user does.
void Play(CCheckTargetsDlg& dialog, const QString& strScript) {
    for (const QString& strStep : strScript.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QStringList parts = strStep.split(QLatin1Char(':'));
        const QByteArray name = parts.value(1).toLatin1();
        if (parts[0] == QLatin1String("click")) {
            // A box may be wider than its caption in the grid: it is hit at its indicator.
            auto* pButton = Child<QAbstractButton>(dialog, name.constData());
            const bool bPush = qobject_cast<QPushButton*>(pButton) != nullptr;
            QTest::mouseClick(pButton, Qt::LeftButton, {},
                              bPush ? pButton->rect().center() : QPoint(6, pButton->height() / 2));
        } else if (parts[0] == QLatin1String("pick")) {
            Choose(*Child<QComboBox>(dialog, name.constData()), parts.value(2).toInt());
        } else if (parts[0] == QLatin1String("type")) {
            auto* pField = Child<QLineEdit>(dialog, name.constData());
            pField->setFocus();
            pField->selectAll();
            QTest::keyClick(pField, Qt::Key_Backspace);
            QTest::keyClicks(pField, parts.mid(2).join(QLatin1Char(':')));
            emit pField->editingFinished();
        } else {
            qFatal("bad step %s", qPrintable(strStep));
        }
    }
    dialog.FlushCount();
}

/// The count line the dialog should show for `rule`, from the engine.
QString ExpectedLine(const ICheckRows& rows, const CCheckRule& rule,
                     const std::vector<bool>& checked) {
    CRuleResult result;
    std::string strError;
    if (!EvaluateRule(rows, rule, checked, result, strError))
        return QStringLiteral("engine refused: ") + QString::fromStdString(strError);
    const std::size_t nRows = result.arrRows.size();
    QString strLine = QString::number(nRows) + (nRows == 1 ? QStringLiteral(" row will be ")
                                                           : QStringLiteral(" rows will be "));
    switch (rule.m_eMode) {
    case CCheckRule::EMode::Check:
        strLine += QStringLiteral("checked.");
        break;
    case CCheckRule::EMode::Uncheck:
        strLine += QStringLiteral("unchecked.");
        break;
    case CCheckRule::EMode::Add:
        strLine += QStringLiteral("added to the checks.");
        break;
    }
    if (rule.m_eLeaveOne != CCheckRule::ELeaveOne::No && result.nLeft > 0)
        strLine += QStringLiteral(" %1 %2 left unchecked to keep one target for each source.")
                       .arg(result.nLeft)
                       .arg(result.nLeft == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
    return strLine;
}

CCheckRule Parsed(const QString& strRule) {
    CCheckRule rule;
    std::string strError;
    if (!CCheckRule::Parse(strRule.toStdString(), rule, strError))
        qFatal("bad rule in the test: %s", strError.c_str());
    return rule;
}

void StoreRule(const QString& strRule) {
    TovProfile::WriteString(CCheckTargetsDlg::ProfileSection, CCheckTargetsDlg::ProfileEntry,
                            strRule);
}

} // namespace

class CCheckTargetsDlgTest : public QObject {
    Q_OBJECT

private slots:
    // Every test starts as a first start: no rule kept.
    void init() { ClearProfile(); }

    void CountFollowsConditions_data();
    void CountFollowsConditions();
    void Modes_data();
    void Modes();
    void OkGivesWhatTheEngineGives();
    void RuleTheDialogCannotTakeGreysOk_data();
    void RuleTheDialogCannotTakeGreysOk();
    void RuleComesBackFromProfile();
    void CancelKeepsNothing();
    void StoredRuleThatDoesNotParseIsDropped_data();
    void StoredRuleThatDoesNotParseIsDropped();
    void BrowseTakesTheChosenFolder();
    void TypingInLongListsCountsOnLeavingTheField();
    void CountFollowsTypingAfterTheDelay();
    void KeyboardReachesEveryControl();
    void FitsTheScreenInALargeFont();
};

// One condition at a time, then some together, in Check mode over a list with no check. The
// expected rule is the profile's form of what the controls say; the count of a few is written
// out, so that a dialog and an engine that agree on a wrong rule still fail.
void CCheckTargetsDlgTest::CountFollowsConditions_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("count");
    QTest::newRow("no condition takes every row") << ""
                                                  << "" << 6;
    QTest::newRow("older") << "click:time"
                           << "time=older" << 2;
    QTest::newRow("newer") << "click:time|pick:timeRelation:1"
                           << "time=newer" << 1;
    QTest::newRow("same time") << "click:time|pick:timeRelation:2"
                               << "time=same" << 3;
    QTest::newRow("same name, case aside") << "click:name"
                                           << "name=same" << 5;
    QTest::newRow("another name") << "click:name|pick:nameRelation:1"
                                  << "name=other" << 1;
    QTest::newRow("same folder below the root") << "click:folder"
                                                << "folder=same" << 3;
    QTest::newRow("another folder") << "click:folder|pick:folderRelation:1"
                                    << "folder=other" << 3;
    QTest::newRow("below a folder") << "click:place|type:placePath:/t/r/a"
                                    << "place=below;place-folder=/t/r/a" << 2;
    QTest::newRow("not below a folder") << "click:place|pick:placeRelation:1|type:placePath:/t/r/a/"
                                        << "place=not-below;place-folder=/t/r/a/" << 4;
    QTest::newRow("folder pattern at any depth") << "click:pattern|type:patternText:old/"
                                                 << "pattern=old/" << 1;
    QTest::newRow("double star") << "click:pattern|type:patternText:**/*.txt"
                                 << "pattern=**/*.txt" << 2;
    QTest::newRow("at least 2 KB")
        << "click:sizeAtLeast|type:sizeAtLeastValue:2|pick:sizeAtLeastUnit:1"
        << "size-min=2048" << 2;
    QTest::newRow("at most 100 bytes") << "click:sizeAtMost|type:sizeAtMostValue:100"
                                       << "size-max=100" << 4;
    QTest::newRow("between 1 and 5 MB")
        << "click:sizeAtLeast|type:sizeAtLeastValue:1|pick:sizeAtLeastUnit:2|"
           "click:sizeAtMost|type:sizeAtMostValue:5|pick:sizeAtMostUnit:2"
        << "size-min=1048576;size-max=5242880" << 1;
    QTest::newRow("extensions, blanks and dots aside")
        << "click:extensions|type:extensionsText: .JPG , png,,"
        << "extensions=.JPG,png" << 4;
    QTest::newRow("one extension") << "click:extensions|type:extensionsText:txt"
                                   << "extensions=txt" << 2;
    QTest::newRow("same time and same name") << "click:time|pick:timeRelation:2|click:name"
                                             << "time=same;name=same" << 2;
    QTest::newRow("leave the newest of each source") << "click:leaveOne|pick:leaveOneOrder:1"
                                                     << "leave-one=newest" << 4;
    QTest::newRow("older, leave one: the source with a target left needs none")
        << "click:time|click:leaveOne"
        << "time=older;leave-one=oldest" << 2;
    QTest::newRow("a box turned off again takes its condition away")
        << "click:time|click:name|click:time"
        << "name=same" << 5;
}

void CCheckTargetsDlgTest::CountFollowsConditions() {
    QFETCH(QString, script);
    QFETCH(QString, rule);
    QFETCH(int, count);
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Play(dialog, script);
    QCOMPARE(QString::fromStdString(dialog.Rule().ToString()), rule);
    QVERIFY2(OkButton(dialog)->isEnabled(), qPrintable(ErrorLine(dialog)));
    const CCheckRule expected = Parsed(rule);
    QCOMPARE(CountLine(dialog), ExpectedLine(rows, expected, {}));
    QVERIFY2(CountLine(dialog).startsWith(QString::number(count) + QLatin1Char(' ')),
             qPrintable(CountLine(dialog)));
}

// The three modes over a list whose rows 0 and 2 are checked, with "the same time" (rows 2, 3,
// 4): Check makes those the checks, Uncheck takes the checked one of them, Add the others.
void CCheckTargetsDlgTest::Modes_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("checksAfter");
    QTest::newRow("check") << "modeCheck"
                           << "time=same"
                           << "3 rows will be checked."
                           << "001110";
    QTest::newRow("uncheck") << "modeUncheck"
                             << "mode=uncheck;time=same"
                             << "1 row will be unchecked."
                             << "100000";
    QTest::newRow("add") << "modeAdd"
                         << "mode=add;time=same"
                         << "2 rows will be added to the checks."
                         << "101110";
}

void CCheckTargetsDlgTest::Modes() {
    QFETCH(QString, mode);
    QFETCH(QString, rule);
    QFETCH(QString, line);
    QFETCH(QString, checksAfter);
    const CFixtureRows rows;
    const std::vector<bool> checked = {true, false, true, false, false, false};
    CCheckTargetsDlg dialog(rows, checked, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Away from the mode first, so that each mode is reached by a click of its own.
    Play(dialog, mode == QLatin1String("modeAdd") ? QStringLiteral("click:modeUncheck")
                                                  : QStringLiteral("click:modeAdd"));
    Play(dialog, QStringLiteral("click:%1|click:time|pick:timeRelation:2").arg(mode));
    QCOMPARE(QString::fromStdString(dialog.Rule().ToString()), rule);
    QCOMPARE(CountLine(dialog), line);
    QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    std::vector<bool> after = checked;
    ApplyRuleResult(dialog.Rule().m_eMode, dialog.Result(), rows.RowCount(), after);
    QString strAfter;
    for (const bool bChecked : after)
        strAfter += bChecked ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(strAfter, checksAfter);
}

// OK hands back the rule and exactly what the engine makes of it on the checks the dialog was
// given, "leave one" included.
void CCheckTargetsDlgTest::OkGivesWhatTheEngineGives() {
    const CFixtureRows rows;
    const std::vector<bool> checked = {false, true, false, false, false, false};
    CCheckTargetsDlg dialog(rows, checked, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Play(dialog, QStringLiteral("click:modeAdd|click:sizeAtMost|type:sizeAtMostValue:5|"
                                "pick:sizeAtMostUnit:2|click:leaveOne|pick:leaveOneOrder:2"));
    QVERIFY(dialog.Result().arrRows.empty()); // nothing before OK
    QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());

    const CCheckRule expected =
        Parsed(QStringLiteral("mode=add;size-max=5242880;leave-one=shortest-path"));
    QVERIFY(dialog.Rule() == expected);
    CRuleResult result;
    std::string strError;
    QVERIFY(EvaluateRule(rows, expected, checked, result, strError));
    QCOMPARE(dialog.Result().arrRows, result.arrRows);
    QCOMPARE(dialog.Result().nLeft, result.nLeft);
    QVERIFY(result.nLeft > 0); // the case shows "leave one" at work
}

// What the rule cannot take greys OK and says why: the engine's own message where the engine
// refuses, the dialog's where a field is not filled in. Putting it right brings OK back.
void CCheckTargetsDlgTest::RuleTheDialogCannotTakeGreysOk_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("engineRule"); // empty: the dialog's own message
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("repair");
    const auto engineMessage = [](const CCheckRule& rule) {
        std::string strError;
        if (rule.Validate(strError))
            qFatal("the engine takes the rule");
        return QString::fromStdString(strError);
    };
    CCheckRule badPattern;
    badPattern.m_strPattern = "a/../b";
    QTest::newRow("pattern with ..")
        << "click:pattern|type:patternText:a/../b"
        << "engine" << engineMessage(badPattern) << "type:patternText:a/b";
    CCheckRule onlySlash;
    onlySlash.m_strPattern = "/";
    QTest::newRow("pattern of a slash") << "click:pattern|type:patternText:/"
                                        << "engine" << engineMessage(onlySlash) << "click:pattern";
    CCheckRule relative;
    relative.m_ePlace = CCheckRule::EPlace::Below;
    relative.m_strPlace = "t/r";
    QTest::newRow("place not absolute")
        << "click:place|type:placePath:t/r"
        << "engine" << engineMessage(relative) << "type:placePath:/t/r";
    CCheckRule noPlace;
    noPlace.m_ePlace = CCheckRule::EPlace::Below;
    QTest::newRow("place without a folder") << "click:place"
                                            << "engine" << engineMessage(noPlace) << "click:place";
    CCheckRule crossed;
    crossed.m_nSizeAtLeast = 2048;
    crossed.m_nSizeAtMost = 1024;
    QTest::newRow("smallest above largest")
        << "click:sizeAtLeast|type:sizeAtLeastValue:2|pick:sizeAtLeastUnit:1|"
           "click:sizeAtMost|type:sizeAtMostValue:1024"
        << "engine" << engineMessage(crossed) << "pick:sizeAtMostUnit:1";
    QTest::newRow("size box with no number") << "click:sizeAtLeast"
                                             << ""
                                             << "Enter a whole number for \"Size at least\"."
                                             << "type:sizeAtLeastValue:0";
    QTest::newRow("size past 64 bits")
        << "click:sizeAtMost|type:sizeAtMostValue:17179869184|pick:sizeAtMostUnit:3"
        << ""
        << "The size for \"Size at most\" is too large."
        << "pick:sizeAtMostUnit:0";
    QTest::newRow("extensions box with none")
        << "click:extensions|type:extensionsText: , ,"
        << ""
        << "Enter one or more extensions, separated by commas."
        << "type:extensionsText:jpg";
    CCheckRule slashExtension;
    slashExtension.m_arrExtensions = {"a/b"};
    QTest::newRow("extension with a slash")
        << "click:extensions|type:extensionsText:a/b"
        << "engine" << engineMessage(slashExtension) << "type:extensionsText:ab";
    QTest::newRow("pattern box with none") << "click:pattern"
                                           << ""
                                           << "Enter a pattern for \"The path matches\"."
                                           << "type:patternText:*.jpg";
}

void CCheckTargetsDlgTest::RuleTheDialogCannotTakeGreysOk() {
    QFETCH(QString, script);
    QFETCH(QString, message);
    QFETCH(QString, repair);
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Play(dialog, script);
    QVERIFY(!OkButton(dialog)->isEnabled());
    QCOMPARE(ErrorLine(dialog), message);
    QVERIFY(Child<QLabel>(dialog, "error")->isVisible());
    QVERIFY(CountLine(dialog).isEmpty());
    // OK is greyed, but Enter would still reach accept(): it refuses as well.
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QVERIFY(TovProfile::ReadString(CCheckTargetsDlg::ProfileSection, CCheckTargetsDlg::ProfileEntry,
                                   QString())
                .isEmpty());

    Play(dialog, repair);
    QVERIFY2(OkButton(dialog)->isEnabled(), qPrintable(ErrorLine(dialog)));
    QVERIFY(!Child<QLabel>(dialog, "error")->isVisible());
    QCOMPARE(CountLine(dialog), ExpectedLine(rows, dialog.Rule(), {}));
}

// OK keeps the rule; the next dialog shows it in its controls, sizes in the unit they were
// typed in, and counts it at once.
void CCheckTargetsDlgTest::RuleComesBackFromProfile() {
    const CFixtureRows rows;
    const QString strRule = QStringLiteral(
        "mode=uncheck;time=newer;name=other;folder=same;place=not-below;place-folder=/t/r/a;"
        "pattern=**/*.jpg;size-min=3145728;size-max=1048576000;extensions=jpg,raw;"
        "leave-one=first-by-name");
    {
        CCheckTargetsDlg dialog(rows, {}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Play(dialog, QStringLiteral("click:modeUncheck|click:time|pick:timeRelation:1|click:name|"
                                    "pick:nameRelation:1|click:folder|click:place|"
                                    "pick:placeRelation:1|type:placePath:/t/r/a|click:pattern|"
                                    "type:patternText:**/*.jpg|click:sizeAtLeast|"
                                    "type:sizeAtLeastValue:3|pick:sizeAtLeastUnit:2|"
                                    "click:sizeAtMost|type:sizeAtMostValue:1000|click:extensions|"
                                    "type:extensionsText:jpg, raw|click:leaveOne|"
                                    "pick:leaveOneOrder:4"));
        // The sizes cross: the rule is refused until the largest is in KB.
        QVERIFY(!OkButton(dialog)->isEnabled());
        Play(dialog, QStringLiteral("pick:sizeAtMostUnit:2"));
        QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    const QString strStored = TovProfile::ReadString(CCheckTargetsDlg::ProfileSection,
                                                     CCheckTargetsDlg::ProfileEntry, QString());
    QCOMPARE(strStored, strRule);

    CCheckTargetsDlg again(rows, {}, nullptr);
    QCOMPARE(QString::fromStdString(again.Rule().ToString()), strStored);
    QVERIFY(Child<QRadioButton>(again, "modeUncheck")->isChecked());
    QCOMPARE(Child<QLineEdit>(again, "sizeAtLeastValue")->text(), QStringLiteral("3"));
    QCOMPARE(Child<QComboBox>(again, "sizeAtLeastUnit")->currentIndex(), 2);
    QCOMPARE(Child<QLineEdit>(again, "sizeAtMostValue")->text(), QStringLiteral("1000"));
    QCOMPARE(Child<QComboBox>(again, "sizeAtMostUnit")->currentIndex(), 2);
    QCOMPARE(Child<QLineEdit>(again, "extensionsText")->text(), QStringLiteral("jpg, raw"));
    QVERIFY(Child<QComboBox>(again, "timeRelation")->isEnabled());
    QVERIFY(Child<QCheckBox>(again, "extensions")->isChecked());
    QVERIFY(OkButton(again)->isEnabled());
    QCOMPARE(CountLine(again), ExpectedLine(rows, again.Rule(), {}));
}

// Cancel, or closing the window, stores nothing and hands back nothing.
void CCheckTargetsDlgTest::CancelKeepsNothing() {
    const CFixtureRows rows;
    StoreRule(QStringLiteral("time=older"));
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Play(dialog, QStringLiteral("click:name"));
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.Result().arrRows.empty());
    QCOMPARE(TovProfile::ReadString(CCheckTargetsDlg::ProfileSection,
                                    CCheckTargetsDlg::ProfileEntry, QString()),
             QStringLiteral("time=older"));
}

// A stored rule that does not parse, or that the engine refuses, leaves the dialog as on a
// first start; keys a later version may add are passed over.
void CCheckTargetsDlgTest::StoredRuleThatDoesNotParseIsDropped_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no = at all") << "garbage"
                                 << "";
    QTest::newRow("bad value") << "time=sometimes"
                               << "";
    QTest::newRow("bad value after a good part") << "name=same;leave-one=tallest"
                                                 << "";
    QTest::newRow("place without a folder") << "place=below"
                                            << "";
    QTest::newRow("sizes crossed") << "size-min=5;size-max=1"
                                   << "";
    QTest::newRow("size not a number") << "size-min=-3"
                                       << "";
    QTest::newRow("bad pattern") << "pattern=a/../b"
                                 << "";
    QTest::newRow("binary noise") << QString::fromLatin1("\x01\x02;;=\xff=") << "";
    QTest::newRow("unknown key passed over") << "colour=blue;time=older"
                                             << "time=older";
}

void CCheckTargetsDlgTest::StoredRuleThatDoesNotParseIsDropped() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    StoreRule(stored);
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    QCOMPARE(QString::fromStdString(dialog.Rule().ToString()), shown);
    QVERIFY(OkButton(dialog)->isEnabled());
    QCOMPARE(CountLine(dialog), ExpectedLine(rows, Parsed(shown), {}));
}

// Browse puts the folder the chooser gives into the field, exact bytes and all; Cancel in the
// chooser leaves the field as it was. The chooser starts from the folder the field holds.
void CCheckTargetsDlgTest::BrowseTakesTheChosenFolder() {
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    std::vector<std::string> starts;
    std::optional<std::string> answer = std::string("/t/r/b");
    dialog.SetFolderChooser([&](QWidget* pParent, const std::string& strStart) {
        if (pParent != &dialog)
            qWarning("the chooser's parent is not the dialog");
        starts.push_back(strStart);
        return answer;
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!Child<QPushButton>(dialog, "browse")->isEnabled()); // until the place is on
    Play(dialog, QStringLiteral("click:place|type:placePath:/t/r/x|click:browse"));
    QCOMPARE(Child<QLineEdit>(dialog, "placePath")->text(), QStringLiteral("/t/r/b"));
    QCOMPARE(QString::fromStdString(dialog.Rule().ToString()),
             QStringLiteral("place=below;place-folder=/t/r/b"));
    QCOMPARE(CountLine(dialog), QStringLiteral("1 row will be checked."));

    answer = std::nullopt;
    Play(dialog, QStringLiteral("click:browse"));
    QCOMPARE(Child<QLineEdit>(dialog, "placePath")->text(), QStringLiteral("/t/r/b"));
    QCOMPARE(starts, (std::vector<std::string>{"/t/r/x", "/t/r/b"}));

    // A name that is not UTF-8 comes through as the chooser gave it.
    answer = std::string("/t/r/\xff");
    Play(dialog, QStringLiteral("click:browse"));
    QCOMPARE(dialog.Rule().m_strPlace, std::string("/t/r/\xff"));
}

// In a list longer than the live limit a keystroke only validates; the count follows when the
// user leaves the field. A box still counts at once.
void CCheckTargetsDlgTest::TypingInLongListsCountsOnLeavingTheField() {
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    dialog.SetLiveTypingRows(rows.RowCount() - 1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Play(dialog, QStringLiteral("click:pattern"));
    QVERIFY(!OkButton(dialog)->isEnabled()); // no pattern yet
    auto* pField = Child<QLineEdit>(dialog, "patternText");
    pField->setFocus();
    QTest::keyClicks(pField, QStringLiteral("old/"));
    QVERIFY(OkButton(dialog)->isEnabled()); // validated per keystroke
    dialog.FlushCount();
    QTest::qWait(3 * CCheckTargetsDlg::CountDelayMs);
    QVERIFY(CountLine(dialog).isEmpty()); // the count the empty pattern cleared stays cleared
    emit pField->editingFinished();
    dialog.FlushCount();
    QCOMPARE(CountLine(dialog), QStringLiteral("1 row will be checked."));
    // OK counts again, whatever the line shows.
    QTest::keyClicks(pField, QStringLiteral("x"));
    QTest::mouseClick(OkButton(dialog), Qt::LeftButton);
    CRuleResult result;
    std::string strError;
    QVERIFY(EvaluateRule(rows, Parsed(QStringLiteral("pattern=old/x")), {}, result, strError));
    QCOMPARE(dialog.Result().arrRows, result.arrRows);
}

// In a short list the count follows typing by itself, through the timer.
void CCheckTargetsDlgTest::CountFollowsTypingAfterTheDelay() {
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(CountLine(dialog), QStringLiteral("6 rows will be checked."));
    Play(dialog, QStringLiteral("click:extensions"));
    auto* pField = Child<QLineEdit>(dialog, "extensionsText");
    QTest::keyClicks(pField, QStringLiteral("txt"));
    QTRY_COMPARE_WITH_TIMEOUT(CountLine(dialog), QStringLiteral("2 rows will be checked."), 5000);
}

// With every condition on, Tab reaches every control (of the modes, the checked one; the arrow
// keys go between them); access keys do not repeat; every field and list has a name for a
// screen reader, as its box beside it is no label.
void CCheckTargetsDlgTest::KeyboardReachesEveryControl() {
    const CFixtureRows rows;
    CCheckTargetsDlg dialog(rows, {}, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    for (QCheckBox* pBox : dialog.findChildren<QCheckBox*>())
        pBox->setChecked(true);
    Play(dialog, QStringLiteral("type:placePath:/t|type:patternText:*|type:sizeAtLeastValue:1|"
                                "type:sizeAtMostValue:2|type:extensionsText:jpg"));
    QVERIFY2(OkButton(dialog)->isEnabled(), qPrintable(ErrorLine(dialog)));

    QSet<QWidget*> expected;
    for (QWidget* pWidget : dialog.findChildren<QWidget*>()) {
        if ((pWidget->focusPolicy() & Qt::TabFocus) == 0 || !pWidget->isVisibleTo(&dialog))
            continue;
        if (auto* pRadio = qobject_cast<QRadioButton*>(pWidget); pRadio && !pRadio->isChecked())
            continue;
        expected.insert(pWidget);
    }
    Child<QCheckBox>(dialog, "time")->setFocus();
    QSet<QWidget*> reached;
    for (int i = 0; i < 3 * expected.size(); ++i) {
        QWidget* pFocus = QApplication::focusWidget();
        QVERIFY(pFocus != nullptr);
        reached.insert(pFocus);
        QTest::keyClick(pFocus, Qt::Key_Tab);
    }
    for (QWidget* pWidget : expected)
        QVERIFY2(reached.contains(pWidget), qPrintable(pWidget->objectName() + QLatin1Char(' ') +
                                                       pWidget->metaObject()->className()));

    QSet<QChar> keys;
    for (QAbstractButton* pButton : dialog.findChildren<QAbstractButton*>()) {
        const QString strText = pButton->text();
        const qsizetype nAt = strText.indexOf(QLatin1Char('&'));
        if (nAt < 0 || nAt + 1 >= strText.size())
            continue;
        const QChar key = strText[nAt + 1].toLower();
        QVERIFY2(!keys.contains(key),
                 qPrintable(QStringLiteral("access key %1 repeats in %2").arg(key).arg(strText)));
        keys.insert(key);
    }
    QVERIFY(keys.size() >= 12);

    for (QWidget* pWidget : dialog.findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(pWidget) == nullptr &&
            qobject_cast<QComboBox*>(pWidget) == nullptr)
            continue;
        if (pWidget->parentWidget() != nullptr && qobject_cast<QComboBox*>(pWidget->parentWidget()))
            continue; // the edit field inside an editable list
        QVERIFY2(!pWidget->accessibleName().isEmpty(), qPrintable(pWidget->objectName()));
    }

    // An access key turns its condition off again, from wherever the focus is.
    QTest::keyClick(&dialog, Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!Child<QCheckBox>(dialog, "extensions")->isChecked(), 5000);
}

// At one and a half times the font the dialog opens within a 1366×768 screen: the conditions
// scroll and every one of them can be scrolled to.
void CCheckTargetsDlgTest::FitsTheScreenInALargeFont() {
    const QFont oldFont = QApplication::font();
    QFont large = oldFont;
    large.setPointSizeF(oldFont.pointSizeF() * 1.5);
    QApplication::setFont(large);
    {
        const CFixtureRows rows;
        CCheckTargetsDlg dialog(rows, {}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize screen =
            dialog.screen()->availableGeometry().size().boundedTo(QSize(1366, 768));
        QVERIFY2(dialog.frameGeometry().width() <= screen.width() &&
                     dialog.frameGeometry().height() <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                .arg(dialog.frameGeometry().width())
                                .arg(dialog.frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
        auto* pScroll = dialog.findChild<QScrollArea*>();
        QVERIFY(pScroll != nullptr);
        QWidget* pLast = Child<QCheckBox>(dialog, "leaveOne");
        pScroll->ensureWidgetVisible(pLast);
        const QPoint inViewport = pLast->mapTo(pScroll->viewport(), QPoint(0, 0));
        QVERIFY(pScroll->viewport()->rect().contains(inViewport));
        QVERIFY(Child<QLabel>(dialog, "count")->isVisible());
        QVERIFY(OkButton(dialog)->isVisible());
    }
    QApplication::setFont(oldFont);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The dialog reads and writes the profile: never the user's own.
    QTemporaryDir home;
    UseProfileIn(home);
    CCheckTargetsDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CheckTargetsDlg.moc"
