// The Options, Include, Exclude and Leave out pages and the tab dialog that holds them, driven
// through their widgets as a user drives them.

#include "options/ExcludePage.h"
#include "options/IncludePage.h"
#include "options/LeaveOutPage.h"
#include "options/OptionsPage.h"
#include "options/OptionsTabDlg.h"
#include "ui/MessageBox.h"
#include "ui/OwnerDrawTabCtrl.h"
#include "ui/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using EOption = CSearchOptions::EOption;

/// Clicks a check box on its indicator, as the mouse does; a disabled box ignores it.
void ClickBox(QCheckBox* pBox) {
    QStyleOptionButton option;
    option.initFrom(pBox);
    const QRect rcIndicator =
        pBox->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, pBox);
    QTest::mouseClick(pBox, Qt::LeftButton, {}, rcIndicator.center());
}

/// "1" and "0" for a row of booleans, so a table row reads as the boxes look.
template <typename T> QString Bits(const std::vector<T*>& widgets, bool (QWidget::*query)() const) {
    QString str;
    for (const T* pWidget : widgets)
        str += (pWidget->*query)() ? QLatin1Char('1') : QLatin1Char('0');
    return str;
}

bool IsChecked(const QCheckBox* pBox) {
    return pBox->isChecked();
}

/// Records every message box the code under test shows and answers it with OK.
class CBoxRecorder {
public:
    CBoxRecorder() {
        m_previous = TovMessageBox::SetAnswerHook([this](const TovMessageBox::CRequest& request) {
            m_requests.push_back(request);
            return QMessageBox::Ok;
        });
    }
    ~CBoxRecorder() { TovMessageBox::SetAnswerHook(m_previous); }
    CBoxRecorder(const CBoxRecorder&) = delete;
    CBoxRecorder& operator=(const CBoxRecorder&) = delete;

    std::vector<TovMessageBox::CRequest> m_requests;

private:
    TovMessageBox::AnswerHook m_previous;
};

/// Selects an item of a combo box the way the keyboard does, from the first item down.
void ChooseByKeys(QComboBox* pCombo, int nIndex) {
    QTest::keyClick(pCombo, Qt::Key_Home);
    for (int i = 0; i < nIndex; ++i)
        QTest::keyClick(pCombo, Qt::Key_Down);
}

/// Replaces what a picker shows by typing, section by section as a user who clicks into each
/// section does, in a display format fixed here so that the keys do not depend on the locale.
void TypeInto(QDateTimeEdit* pPicker, const QString& strFormat, const QString& strText) {
    pPicker->setDisplayFormat(strFormat);
    pPicker->setFocus();
    const QStringList parts =
        strText.split(QRegularExpression(QStringLiteral("[^0-9]")), Qt::SkipEmptyParts);
    QCOMPARE(static_cast<int>(parts.size()), pPicker->sectionCount());
    for (int i = 0; i < pPicker->sectionCount(); ++i) {
        pPicker->setSelectedSection(pPicker->sectionAt(i));
        QTest::keyClicks(pPicker, parts[i]);
    }
}

void TypeInto(QLineEdit* pEdit, const QString& strText) {
    pEdit->setFocus();
    pEdit->selectAll();
    QTest::keyClick(pEdit, Qt::Key_Delete);
    QTest::keyClicks(pEdit, strText);
}

/// The controls of a filter page, found by their names.
struct CFilterControls {
    explicit CFilterControls(CFilterPage& page)
        : pAllFiles(page.findChild<QCheckBox*>(QStringLiteral("allFiles"))),
          pSide(page.findChild<QComboBox*>(QStringLiteral("side"))),
          pModifiedBetween(page.findChild<QCheckBox*>(QStringLiteral("modifiedBetween"))),
          pDateFrom(page.findChild<QDateEdit*>(QStringLiteral("dateFrom"))),
          pTimeFrom(page.findChild<QTimeEdit*>(QStringLiteral("timeFrom"))),
          pDateTo(page.findChild<QDateEdit*>(QStringLiteral("dateTo"))),
          pTimeTo(page.findChild<QTimeEdit*>(QStringLiteral("timeTo"))),
          pSize(page.findChild<QCheckBox*>(QStringLiteral("size"))),
          pRelation(page.findChild<QComboBox*>(QStringLiteral("relation"))),
          pBytes(page.findChild<QLineEdit*>(QStringLiteral("bytes"))),
          pSideLabel(page.findChild<QLabel*>(QStringLiteral("sideLabel"))),
          pAndLabel(page.findChild<QLabel*>(QStringLiteral("andLabel"))),
          pBytesLabel(page.findChild<QLabel*>(QStringLiteral("bytesLabel"))) {}

    [[nodiscard]] bool AllFound() const {
        return pAllFiles && pSide && pModifiedBetween && pDateFrom && pTimeFrom && pDateTo &&
               pTimeTo && pSize && pRelation && pBytes && pSideLabel && pAndLabel && pBytesLabel;
    }

    /// Enabled states as "side, Modified between, pickers, Size, relation and bytes", each
    /// with the labels beside it; a group whose members disagree shows "x".
    [[nodiscard]] QString Enabled() const {
        const auto group = [](std::initializer_list<const QWidget*> widgets) {
            const bool bFirst = (*widgets.begin())->isEnabled();
            for (const QWidget* pWidget : widgets)
                if (pWidget->isEnabled() != bFirst)
                    return QLatin1Char('x');
            return bFirst ? QLatin1Char('1') : QLatin1Char('0');
        };
        QString str;
        str += group({pSide, pSideLabel});
        str += group({pModifiedBetween});
        str += group({pDateFrom, pTimeFrom, pDateTo, pTimeTo, pAndLabel});
        str += group({pSize});
        str += group({pRelation, pBytes, pBytesLabel});
        return str;
    }

    [[nodiscard]] QString Checked() const {
        QString str;
        for (const QCheckBox* pBox : {pAllFiles, pModifiedBetween, pSize})
            str += pBox->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        return str;
    }

    QCheckBox* pAllFiles;
    QComboBox* pSide;
    QCheckBox* pModifiedBetween;
    QDateEdit* pDateFrom;
    QTimeEdit* pTimeFrom;
    QDateEdit* pDateTo;
    QTimeEdit* pTimeTo;
    QCheckBox* pSize;
    QComboBox* pRelation;
    QLineEdit* pBytes;
    QLabel* pSideLabel;
    QLabel* pAndLabel;
    QLabel* pBytesLabel;
};

QString FlagsOf(const CFilterPageState& state) {
    QString str;
    for (const std::int32_t flag : {state.m_bAllFiles, state.m_bModifiedBetween, state.m_bSize})
        str += flag ? QLatin1Char('1') : QLatin1Char('0');
    return str;
}

} // namespace

class CTestOptionsPages : public QObject {
    Q_OBJECT

private slots:
    // The pages start from a user who last ticked no criterion, so that every test sees the
    // boxes its own clicks make; the first start has a test of its own.
    void init() {
        TovProfile::WriteString(QStringLiteral("Settings"), QStringLiteral("Criteria"),
                                QStringLiteral("0 0 0 0 0 0"));
    }
    void CriteriaStartAsLastTicked_data();
    void CriteriaStartAsLastTicked();
    void OptionsPageClicks_data();
    void OptionsPageClicks();
    void IncludeEmptyFilesIsALastingChoice();
    void TimeToleranceAndContentsAreLastingChoices();
    void OlderProfileReadsTimesExactly_data();
    void OlderProfileReadsTimesExactly();
    void TimeControlsSitRightOfTheCriteria();
    void FilterPageFresh();
    void FilterPageClicks_data();
    void FilterPageClicks();
    void SnapshotFromInput_data();
    void SnapshotFromInput();
    void SnapshotKeepsUnusedFields();
    void ResetKeepsValues();
    void TabsSwitchPages();
    void CriteriaCheck_data();
    void CriteriaCheck();
    void CriteriaCheckDuringRun();
    void DisabledOptionsIgnoreInput();
    void DialogReset();
    void EnterAndEscDoNothing_data();
    void EnterAndEscDoNothing();
    void LeaveOutFromProfile_data();
    void LeaveOutFromProfile();
    void LeaveOutEditing();
    void LeaveOutEmptiedStaysEmpty();
};

// At the program's start the seven criteria are as stored: Name and Size where the profile has
// none (a first start), and a field that cannot be read is off. A click on a criterion stores
// them all; the first start's ticks, Reset and the switches store nothing.
void CTestOptionsPages::CriteriaStartAsLastTicked_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("storedAfter");
    QTest::newRow("first start") << QString() << "1010000"
                                 << "content"
                                 << "1 0 1 0 0 1 0";
    QTest::newRow("none ticked is kept") << "0 0 0 0 0 0 0"
                                         << "0000000"
                                         << "skip"
                                         << "0 0 0 0 0 0 0";
    QTest::newRow("stored kept") << "0 1 0 1 1 0 1"
                                 << "0101101"
                                 << "ext"
                                 << "0 0 0 1 1 0 1";
    // A profile written before Path below the root keeps six fields: Path reads as off, and
    // the next click stores all seven.
    QTest::newRow("an older profile without path") << "0 1 0 1 1 0"
                                                   << "0101100"
                                                   << "path"
                                                   << "0 1 0 1 1 0 1";
    QTest::newRow("unreadable fields are off") << "0 x 1 1"
                                               << "0011000"
                                               << "name"
                                               << "1 0 1 1 0 0 0";
    QTest::newRow("reset stores nothing") << "0 0 0 0 0 1 1"
                                          << "0000011"
                                          << "reset"
                                          << "0 0 0 0 0 1 1";
}

void CTestOptionsPages::CriteriaStartAsLastTicked() {
    QFETCH(QString, stored);
    QFETCH(QString, checked);
    QFETCH(QString, click);
    QFETCH(QString, storedAfter);
    QSettings settings(QString::fromLatin1(TovProfile::Organization),
                       QString::fromLatin1(TovProfile::Application));
    settings.remove(QStringLiteral("Settings/Criteria"));
    settings.sync();
    if (!stored.isNull())
        TovProfile::WriteString(QStringLiteral("Settings"), QStringLiteral("Criteria"), stored);
    const auto storedNow = [] {
        return TovProfile::ReadString(QStringLiteral("Settings"), QStringLiteral("Criteria"),
                                      QStringLiteral("none"));
    };

    COptionsPage page;
    page.show();
    page.TickFirstStartCriteria();
    QString strChecked;
    for (int i = 0; i < CSearchOptions::CriterionCount; ++i) {
        const auto option = static_cast<EOption>(i);
        QCOMPARE(page.Box(option)->isChecked(), page.m_options.Flag(option) == 1);
        strChecked += page.m_options.Flag(option) == 1 ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(strChecked, checked);
    QCOMPARE(storedNow(), stored.isNull() ? QStringLiteral("none") : stored);

    if (click == QLatin1String("reset"))
        page.Reset();
    else
        ClickBox(page.findChild<QCheckBox*>(
            click == QLatin1String("ext")    ? QStringLiteral("extension")
            : click == QLatin1String("skip") ? QStringLiteral("skipSimilarToItself")
                                             : click));
    QCOMPARE(storedNow(), storedAfter);
}

// Each script is a sequence of box clicks ("name" ... "swr"), completed runs ("run:S,T" with
// the row counts of both lists) and "reset". The expected strings give, per box in page order,
// whether it is checked and whether it is enabled.
void CTestOptionsPages::OptionsPageClicks_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("enabled");

    QTest::newRow("fresh page") << ""
                                << "000000000"
                                << "111111110";
    QTest::newRow("every box but the unavailable one")
        << "name ext size created modified content path skip"
        << "111111110"
        << "111111110";
    QTest::newRow("a second click undoes the first") << "name size name"
                                                     << "001000000"
                                                     << "111111110";
    QTest::newRow("unavailable search within results ignores a click") << "swr"
                                                                       << "000000000"
                                                                       << "111111110";
    QTest::newRow("run with rows on both sides makes it available") << "run:3,5"
                                                                    << "000000000"
                                                                    << "111111111";
    QTest::newRow("checked stays checked after another run with rows") << "run:3,5 swr run:1,1"
                                                                       << "000000001"
                                                                       << "111111111";
    QTest::newRow("run without source rows takes it away") << "run:3,5 swr run:0,4"
                                                           << "000000000"
                                                           << "111111110";
    QTest::newRow("run without target rows takes it away") << "run:3,5 swr run:4,0"
                                                           << "000000000"
                                                           << "111111110";
    QTest::newRow("unchecking keeps it available") << "run:1,1 swr swr"
                                                   << "000000000"
                                                   << "111111111";
    QTest::newRow("reset clears everything, criteria too") << "name content skip run:1,1 swr reset"
                                                           << "000000000"
                                                           << "111111110";
    QTest::newRow("path below the root is a box like the others") << "path size path path"
                                                                  << "001000100"
                                                                  << "111111110";
    QTest::newRow("boxes work again after reset") << "name run:1,1 reset ext"
                                                  << "010000000"
                                                  << "111111110";
}

void CTestOptionsPages::OptionsPageClicks() {
    QFETCH(QString, script);
    QFETCH(QString, checked);
    QFETCH(QString, enabled);

    COptionsPage page;
    page.show();
    const std::vector<std::pair<QString, EOption>> names = {
        {QStringLiteral("name"), CSearchOptions::Name},
        {QStringLiteral("ext"), CSearchOptions::Extension},
        {QStringLiteral("size"), CSearchOptions::Size},
        {QStringLiteral("created"), CSearchOptions::Created},
        {QStringLiteral("modified"), CSearchOptions::Modified},
        {QStringLiteral("content"), CSearchOptions::Content},
        {QStringLiteral("path"), CSearchOptions::Path},
        {QStringLiteral("skip"), CSearchOptions::SkipSimilarToItself},
        {QStringLiteral("swr"), CSearchOptions::SearchWithinResults},
    };
    std::vector<QCheckBox*> boxes;
    for (int i = 0; i < CSearchOptions::OptionCount; ++i)
        boxes.push_back(page.Box(static_cast<EOption>(i)));

    for (const QString& strStep : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (strStep == QLatin1String("reset")) {
            page.Reset();
        } else if (strStep.startsWith(QLatin1String("run:"))) {
            const QStringList counts = strStep.mid(4).split(QLatin1Char(','));
            page.UpdateSearchWithinResults(counts[0].toLongLong(), counts[1].toLongLong());
        } else {
            bool bFound = false;
            for (const auto& [strName, option] : names) {
                if (strName == strStep) {
                    ClickBox(page.Box(option));
                    bFound = true;
                }
            }
            QVERIFY2(bFound, qPrintable(strStep));
        }
        // The flag is the master copy; the box never shows anything else.
        for (int i = 0; i < CSearchOptions::OptionCount; ++i) {
            const auto option = static_cast<EOption>(i);
            QCOMPARE(page.Box(option)->isChecked(), page.m_options.Flag(option) == 1);
        }
    }

    QCOMPARE(Bits(boxes, &QWidget::isEnabled), enabled);
    QString strChecked;
    for (const QCheckBox* pBox : boxes)
        strChecked += IsChecked(pBox) ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(strChecked, checked);
    QCOMPARE(page.m_options.m_bSearchWithinResultsAvailable, enabled.endsWith(QLatin1Char('1')));
}

// "Include empty files" sits under Additional, is off at first start and then whatever the
// user chose last, and Reset, which clears the switches of a search, leaves it.
void CTestOptionsPages::IncludeEmptyFilesIsALastingChoice() {
    QSettings(QString::fromLatin1(TovProfile::Organization),
              QString::fromLatin1(TovProfile::Application))
        .clear();
    const auto stored = [] {
        return TovProfile::ReadString(QStringLiteral("Settings"),
                                      QStringLiteral("IncludeEmptyFiles"), QStringLiteral("none"));
    };
    {
        COptionsPage page;
        page.show();
        QCheckBox* pBox = page.IncludeEmptyBox();
        QVERIFY(pBox != nullptr);
        QCOMPARE(pBox->text(), QStringLiteral("Include empty files"));
        auto* pGroup = qobject_cast<QGroupBox*>(pBox->parentWidget());
        QVERIFY(pGroup != nullptr);
        QCOMPARE(pGroup->title(), QStringLiteral("Additional"));
        QVERIFY(!pBox->isChecked());
        QCOMPARE(page.m_options.m_bIncludeEmpty, 0);
        QCOMPARE(stored(), QStringLiteral("none"));

        ClickBox(pBox);
        QVERIFY(pBox->isChecked());
        QCOMPARE(page.m_options.m_bIncludeEmpty, 1);
        QCOMPARE(stored(), QStringLiteral("1"));
        page.Reset();
        QVERIFY(pBox->isChecked());
        QCOMPARE(page.m_options.m_bIncludeEmpty, 1);
        QVERIFY(!page.m_options.HasCriterion());
    }
    for (const bool bOn : {true, false}) {
        COptionsPage page;
        page.show();
        QCOMPARE(page.IncludeEmptyBox()->isChecked(), bOn);
        QCOMPARE(page.m_options.m_bIncludeEmpty, bOn ? 1 : 0);
        ClickBox(page.IncludeEmptyBox());
        QCOMPARE(stored(), bOn ? QStringLiteral("0") : QStringLiteral("1"));
        if (bOn)
            continue;
        ClickBox(page.IncludeEmptyBox()); // off again for the next test
    }
}

namespace {

/// What the profile holds under "Settings"/`strEntry`, or "none".
QString StoredSetting(const char* pszEntry) {
    return TovProfile::ReadString(QStringLiteral("Settings"), QString::fromLatin1(pszEntry),
                                  QStringLiteral("none"));
}

/// Replaces what a spin box shows by typing, as a user does.
void TypeInto(QSpinBox* pSpin, const QString& strText) {
    pSpin->setFocus();
    pSpin->selectAll();
    QTest::keyClick(pSpin, Qt::Key_Delete);
    QTest::keyClicks(pSpin, strText);
}

} // namespace

// The seconds of tolerance, "Ignore whole-hour differences" and "Remember file contents" are
// typed and clicked as a user does, written to the profile at once, read back by the next page,
// and left as they are by Reset, which clears only the switches of a search.
void CTestOptionsPages::TimeToleranceAndContentsAreLastingChoices() {
    QSettings(QString::fromLatin1(TovProfile::Organization),
              QString::fromLatin1(TovProfile::Application))
        .clear();
    {
        COptionsPage page;
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QSpinBox* pSpin = page.TimeToleranceBox();
        QCheckBox* pShifts = page.HourShiftsBox();
        QCheckBox* pRemember = page.RememberContentsBox();
        QVERIFY(pSpin && pShifts && pRemember);
        QCOMPARE(pSpin->value(), 0);
        QVERIFY(!pShifts->isChecked());
        QVERIFY(pRemember->isChecked());
        QCOMPARE(page.m_options.m_nTimeTolerance, 0);
        QCOMPARE(page.m_options.m_bIgnoreHourShifts, 0);
        QCOMPARE(page.m_options.m_bRememberContents, 1);
        QCOMPARE(StoredSetting("TimeTolerance"), QStringLiteral("none"));

        TypeInto(pSpin, QStringLiteral("2"));
        QCOMPARE(page.m_options.m_nTimeTolerance, 2);
        QCOMPARE(StoredSetting("TimeTolerance"), QStringLiteral("2"));
        // More than a day cannot be typed: the box keeps to its range.
        TypeInto(pSpin, QStringLiteral("99999"));
        QVERIFY(pSpin->value() <= CSearchOptions::MaxTimeTolerance);
        QCOMPARE(page.m_options.m_nTimeTolerance, pSpin->value());
        TypeInto(pSpin, QStringLiteral("2"));
        ClickBox(pShifts);
        QCOMPARE(page.m_options.m_bIgnoreHourShifts, 1);
        QCOMPARE(StoredSetting("IgnoreHourShifts"), QStringLiteral("1"));
        ClickBox(pRemember);
        QCOMPARE(page.m_options.m_bRememberContents, 0);
        QCOMPARE(StoredSetting("RememberContents"), QStringLiteral("0"));

        ClickBox(page.Box(CSearchOptions::Modified));
        page.Reset();
        QVERIFY(!page.m_options.HasCriterion());
        QCOMPARE(pSpin->value(), 2);
        QVERIFY(pShifts->isChecked());
        QVERIFY(!pRemember->isChecked());
        QCOMPARE(page.m_options.m_nTimeTolerance, 2);
        QCOMPARE(page.m_options.m_bIgnoreHourShifts, 1);
        QCOMPARE(page.m_options.m_bRememberContents, 0);
    }
    {
        COptionsPage page;
        QCOMPARE(page.TimeToleranceBox()->value(), 2);
        QVERIFY(page.HourShiftsBox()->isChecked());
        QVERIFY(!page.RememberContentsBox()->isChecked());
        QCOMPARE(page.m_options.m_nTimeTolerance, 2);
        QCOMPARE(page.m_options.m_bIgnoreHourShifts, 1);
        QCOMPARE(page.m_options.m_bRememberContents, 0);
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        TypeInto(page.TimeToleranceBox(), QStringLiteral("0"));
        ClickBox(page.HourShiftsBox());
        ClickBox(page.RememberContentsBox());
    }
    COptionsPage page;
    QCOMPARE(page.m_options.m_nTimeTolerance, 0);
    QCOMPARE(page.m_options.m_bIgnoreHourShifts, 0);
    QCOMPARE(page.m_options.m_bRememberContents, 1);
    QCOMPARE(StoredSetting("TimeTolerance"), QStringLiteral("0"));
    QCOMPARE(StoredSetting("IgnoreHourShifts"), QStringLiteral("0"));
    QCOMPARE(StoredSetting("RememberContents"), QStringLiteral("1"));
}

void CTestOptionsPages::OlderProfileReadsTimesExactly_data() {
    QTest::addColumn<QString>("tolerance");
    QTest::addColumn<int>("expected");
    // A profile from before the tolerance holds none; one edited by hand may hold anything.
    QTest::newRow("older profile") << QString() << 0;
    QTest::newRow("stored") << QStringLiteral("2") << 2;
    QTest::newRow("a day") << QStringLiteral("86400") << 86400;
    QTest::newRow("not a number") << QStringLiteral("two") << 0;
    QTest::newRow("negative") << QStringLiteral("-5") << 0;
    QTest::newRow("above a day") << QStringLiteral("86401") << 0;
    QTest::newRow("past 32 bits") << QStringLiteral("99999999999") << 0;
}

// A profile written before the tolerance existed keeps its criteria and its other choices, and
// reads as exact times, hour shifts counted and contents remembered: a search finds what it
// found before. A tolerance that cannot be used reads as none, never as something larger.
void CTestOptionsPages::OlderProfileReadsTimesExactly() {
    QFETCH(QString, tolerance);
    QFETCH(int, expected);
    {
        QSettings settings(QString::fromLatin1(TovProfile::Organization),
                           QString::fromLatin1(TovProfile::Application));
        settings.clear();
        settings.setValue(QStringLiteral("Settings/Criteria"), QStringLiteral("0 0 1 0 1 0"));
        settings.setValue(QStringLiteral("Settings/IncludeEmptyFiles"), QStringLiteral("1"));
        if (!tolerance.isNull())
            settings.setValue(QStringLiteral("Settings/TimeTolerance"), tolerance);
    }
    COptionsPage page;
    QCOMPARE(page.m_options.m_bSize, 1);
    QCOMPARE(page.m_options.m_bModified, 1);
    QCOMPARE(page.m_options.m_bIncludeEmpty, 1);
    QCOMPARE(page.m_options.m_nTimeTolerance, expected);
    QCOMPARE(page.TimeToleranceBox()->value(), expected);
    QCOMPARE(page.m_options.m_bIgnoreHourShifts, 0);
    QVERIFY(!page.HourShiftsBox()->isChecked());
    QCOMPARE(page.m_options.m_bRememberContents, 1);
    QVERIFY(page.RememberContentsBox()->isChecked());
}

// The tolerance and the hour shifts sit in a group "Created and Modified" right of the
// criteria, the contents box under Additional with "Include empty files"; none makes the page
// taller than the criteria (the page is the tallest of the dialog, and the start bar takes its
// height). Each can be told by a screen reader in one phrase, Tab reaches them in reading order,
// and a run disables them with the rest of the options.
void CTestOptionsPages::TimeControlsSitRightOfTheCriteria() {
    QSettings(QString::fromLatin1(TovProfile::Organization),
              QString::fromLatin1(TovProfile::Application))
        .clear();
    COptionsTabDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    COptionsPage& page = *dlg.m_pOptionsPage;
    QSpinBox* pSpin = page.TimeToleranceBox();
    QCheckBox* pShifts = page.HourShiftsBox();
    QCheckBox* pRemember = page.RememberContentsBox();

    const auto groupOf = [](QWidget* pWidget) -> QGroupBox* {
        for (QWidget* p = pWidget; p != nullptr; p = p->parentWidget())
            if (auto* pGroup = qobject_cast<QGroupBox*>(p))
                return pGroup;
        return nullptr;
    };
    QGroupBox* pGeneral = groupOf(page.Box(CSearchOptions::Modified));
    QCOMPARE(pGeneral->title(), QStringLiteral("General"));
    QCOMPARE(groupOf(pSpin)->title(), QStringLiteral("Created and Modified"));
    QCOMPARE(groupOf(pShifts), groupOf(pSpin));
    QCOMPARE(groupOf(pRemember), groupOf(page.IncludeEmptyBox()));
    QCOMPARE(groupOf(pRemember)->title(), QStringLiteral("Additional"));
    for (QGroupBox* pGroup : {groupOf(pSpin), groupOf(pRemember)})
        QVERIFY2(pGroup->sizeHint().height() <= pGeneral->sizeHint().height(),
                 qPrintable(pGroup->title()));
    // Right of Created and Modified.
    QVERIFY(pSpin->mapTo(&page, QPoint()).x() >
            page.Box(CSearchOptions::Modified)->mapTo(&page, QPoint()).x());

    // The captions are broken over lines for the narrow group; what a screen reader says is
    // the phrase.
    QCOMPARE(pShifts->accessibleName(),
             QStringLiteral("Ignore whole-hour differences (time zones, daylight saving)"));
    QCOMPARE(pShifts->text().replace(QLatin1Char('\n'), QLatin1Char(' ')),
             pShifts->accessibleName());
    QCOMPARE(pRemember->accessibleName(),
             QStringLiteral("Remember file contents between searches"));
    QVERIFY(!pSpin->accessibleName().isEmpty());
    QCOMPARE(pSpin->minimum(), 0);
    QCOMPARE(pSpin->maximum(), 86400);
    QStringList labels;
    for (const QLabel* pLabel : page.findChildren<QLabel*>())
        if (pLabel->buddy() == pSpin)
            labels.append(pLabel->text());
    QCOMPARE(labels, QStringList{QStringLiteral("Allow a difference of")});

    page.Box(CSearchOptions::Path)->setFocus();
    QWidget* pExpected[] = {pSpin, pShifts, page.Box(CSearchOptions::SkipSimilarToItself),
                            page.IncludeEmptyBox(), pRemember};
    // "Search within results" is unavailable before a run, so Tab passes it by.
    for (QWidget* pNext : pExpected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), pNext);
    }

    dlg.EnableOptions(false);
    for (const QWidget* pWidget : {static_cast<QWidget*>(pSpin), static_cast<QWidget*>(pShifts),
                                   static_cast<QWidget*>(pRemember)})
        QVERIFY(!pWidget->isEnabled());
    ClickBox(pShifts);
    ClickBox(pRemember);
    QTest::keyClick(pSpin, Qt::Key_Up);
    QCOMPARE(page.m_options.m_bIgnoreHourShifts, 0);
    QCOMPARE(page.m_options.m_bRememberContents, 1);
    QCOMPARE(page.m_options.m_nTimeTolerance, 0);
    dlg.EnableOptions(true);
    QVERIFY(pSpin->isEnabled() && pShifts->isEnabled() && pRemember->isEnabled());
}

void CTestOptionsPages::FilterPageFresh() {
    const std::time_t before = std::time(nullptr);
    CIncludePage include;
    CExcludePage exclude;
    const std::time_t after = std::time(nullptr);

    for (CFilterPage* pPage :
         {static_cast<CFilterPage*>(&include), static_cast<CFilterPage*>(&exclude)}) {
        const CFilterControls controls(*pPage);
        QVERIFY(controls.AllFound());
        QCOMPARE(controls.Checked(), QStringLiteral("100"));
        QCOMPARE(controls.Enabled(), QStringLiteral("00000"));
        QVERIFY(controls.pAllFiles->isEnabled());
        QCOMPARE(controls.pSide->currentText(), QStringLiteral("Source and target"));
        QCOMPARE(controls.pRelation->currentText(), QStringLiteral("Exactly equal to"));
        QCOMPARE(controls.pBytes->text(), QString());
        QCOMPARE(controls.pBytes->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        for (const auto& [pDate, pTime] : {std::pair{controls.pDateFrom, controls.pTimeFrom},
                                           std::pair{controls.pDateTo, controls.pTimeTo}}) {
            const qint64 shown = QDateTime(pDate->date(), pTime->time()).toSecsSinceEpoch();
            QVERIFY2(shown >= before && shown <= after, qPrintable(pDate->objectName()));
        }
    }
    QCOMPARE(CFilterControls(include).pAllFiles->text(), QStringLiteral("Include all files"));
    QCOMPARE(CFilterControls(exclude).pAllFiles->text(), QStringLiteral("Do not exclude files"));
}

// Scripts of clicks on the all-files box ("all"), "Modified between" ("mod") and "Size"
// ("size"), and "reset". "checked" is all-files, Modified between, Size; "enabled" is the
// side combo, Modified between, the four pickers, Size, relation and bytes.
void CTestOptionsPages::FilterPageClicks_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("enabled");

    QTest::newRow("fresh page") << ""
                                << "100"
                                << "00000";
    QTest::newRow("greyed boxes ignore clicks") << "mod size"
                                                << "100"
                                                << "00000";
    QTest::newRow("filters on") << "all"
                                << "000"
                                << "11010";
    QTest::newRow("date window") << "all mod"
                                 << "010"
                                 << "11110";
    QTest::newRow("size test") << "all size"
                               << "001"
                               << "11011";
    QTest::newRow("both tests") << "all mod size"
                                << "011"
                                << "11111";
    QTest::newRow("date window off again") << "all mod mod"
                                           << "000"
                                           << "11010";
    QTest::newRow("all files keeps the choice underneath") << "all mod size all"
                                                           << "111"
                                                           << "00000";
    QTest::newRow("filters on again bring the choice back") << "all mod all all"
                                                            << "010"
                                                            << "11110";
    QTest::newRow("reset") << "all mod size reset"
                           << "100"
                           << "00000";
    QTest::newRow("reset forgets the tests") << "all mod size reset all"
                                             << "000"
                                             << "11010";
}

void CTestOptionsPages::FilterPageClicks() {
    QFETCH(QString, script);
    QFETCH(QString, checked);
    QFETCH(QString, enabled);

    CIncludePage include;
    CExcludePage exclude;
    for (CFilterPage* pPage :
         {static_cast<CFilterPage*>(&include), static_cast<CFilterPage*>(&exclude)}) {
        pPage->show();
        const CFilterControls controls(*pPage);
        QVERIFY(controls.AllFound());
        for (const QString& strStep : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (strStep == QLatin1String("all"))
                ClickBox(controls.pAllFiles);
            else if (strStep == QLatin1String("mod"))
                ClickBox(controls.pModifiedBetween);
            else if (strStep == QLatin1String("size"))
                ClickBox(controls.pSize);
            else if (strStep == QLatin1String("reset"))
                pPage->Reset();
            else
                QFAIL(qPrintable(strStep));
            QCOMPARE(FlagsOf(pPage->m_state), controls.Checked());
            QCOMPARE(pPage->m_state.m_bFiltersActive, 1 - pPage->m_state.m_bAllFiles);
        }
        QCOMPARE(controls.Checked(), checked);
        QCOMPARE(controls.Enabled(), enabled);
        QVERIFY(controls.pAllFiles->isEnabled());
    }
}

// The time zone of this test is fixed in main (CET with its summer time), so the expected
// values are plain UTC seconds.
void CTestOptionsPages::SnapshotFromInput_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("relation");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("fromSeconds");
    QTest::addColumn<qint64>("toSeconds");

    QTest::newRow("winter window, only target, no more than")
        << 2 << 2 << "2024-03-05 13:45:30"
        << "2024-03-06 08:00:00"
        << "500"
        << "500" << qint64(500) << qint64(1709642730) << qint64(1709708400);
    QTest::newRow("window across the change to summer time")
        << 1 << 1 << "2024-03-30 12:00:00"
        << "2024-07-01 12:00:00"
        << "4096"
        << "4096" << qint64(4096) << qint64(1711796400) << qint64(1719828000);
    QTest::newRow("empty bytes field counts as 0")
        << 0 << 0 << "2024-03-05 13:45:30"
        << "2024-03-06 08:00:00"
        << ""
        << "" << qint64(0) << qint64(1709642730) << qint64(1709708400);
    QTest::newRow("letters and blanks are refused")
        << 0 << 1 << "2024-03-05 13:45:30"
        << "2024-03-06 08:00:00"
        << "12a3 4-"
        << "1234" << qint64(1234) << qint64(1709642730) << qint64(1709708400);
    QTest::newRow("more than 32 bits of bytes")
        << 0 << 0 << "2024-03-05 13:45:30"
        << "2024-03-06 08:00:00"
        << "5000000000"
        << "5000000000" << qint64(5000000000) << qint64(1709642730) << qint64(1709708400);
    QTest::newRow("start later than end is taken as typed")
        << 0 << 0 << "2024-05-01 10:00:00"
        << "2024-04-01 10:00:00"
        << "1"
        << "1" << qint64(1) << qint64(1714550400) << qint64(1711958400);
}

void CTestOptionsPages::SnapshotFromInput() {
    QFETCH(int, side);
    QFETCH(int, relation);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(qint64, bytes);
    QFETCH(qint64, fromSeconds);
    QFETCH(qint64, toSeconds);

    CExcludePage page;
    page.show();
    const CFilterControls controls(page);
    QVERIFY(controls.AllFound());
    ClickBox(controls.pAllFiles);
    ClickBox(controls.pModifiedBetween);
    ClickBox(controls.pSize);
    ChooseByKeys(controls.pSide, side);
    ChooseByKeys(controls.pRelation, relation);
    const QString strDate = QStringLiteral("yyyy-MM-dd");
    const QString strTime = QStringLiteral("HH:mm:ss");
    TypeInto(controls.pDateFrom, strDate, from.left(10));
    TypeInto(controls.pTimeFrom, strTime, from.mid(11));
    TypeInto(controls.pDateTo, strDate, to.left(10));
    TypeInto(controls.pTimeTo, strTime, to.mid(11));
    TypeInto(controls.pBytes, typed);
    QCOMPARE(controls.pBytes->text(), shown);
    QCOMPARE(controls.pDateFrom->date().toString(strDate), from.left(10));
    QCOMPARE(controls.pTimeTo->time().toString(strTime), to.mid(11));

    CFilterSettings filter;
    page.m_state.Snapshot(filter);
    QCOMPARE(filter.all, 0);
    QCOMPARE(filter.side, side);
    QCOMPARE(filter.byDate, 1);
    QCOMPARE(filter.from, fromSeconds);
    QCOMPARE(filter.to, toSeconds);
    QCOMPARE(filter.bySize, 1);
    QCOMPARE(filter.relation, relation);
    QCOMPARE(filter.bytes, bytes);
}

void CTestOptionsPages::SnapshotKeepsUnusedFields() {
    CIncludePage page;
    page.show();
    const CFilterControls controls(page);
    QVERIFY(controls.AllFound());
    ClickBox(controls.pAllFiles);
    ClickBox(controls.pSize);
    ChooseByKeys(controls.pSide, 2);
    TypeInto(controls.pBytes, QStringLiteral("77"));
    ClickBox(controls.pAllFiles);
    const CFilterSettings earlier{11, 2, 0, 2000, 1000, 1, 1, 0};

    // With all files on, nothing but `all` is taken, whatever the greyed controls show.
    CFilterSettings filter = earlier;
    page.m_state.Snapshot(filter);
    QCOMPARE(filter.all, 1);
    QCOMPARE(filter.side, earlier.side);
    QCOMPARE(filter.bySize, earlier.bySize);
    QCOMPARE(filter.bytes, earlier.bytes);
    QCOMPARE(filter.byDate, earlier.byDate);

    // A test that is off leaves its values alone.
    ClickBox(controls.pAllFiles);
    filter = earlier;
    page.m_state.Snapshot(filter);
    QCOMPARE(filter.all, 0);
    QCOMPARE(filter.side, 2);
    QCOMPARE(filter.byDate, 0);
    QCOMPARE(filter.from, earlier.from);
    QCOMPARE(filter.to, earlier.to);
    QCOMPARE(filter.bySize, 1);
    QCOMPARE(filter.relation, 0);
    QCOMPARE(filter.bytes, qint64(77));
}

void CTestOptionsPages::ResetKeepsValues() {
    CIncludePage page;
    page.show();
    const CFilterControls controls(page);
    QVERIFY(controls.AllFound());
    ClickBox(controls.pAllFiles);
    ClickBox(controls.pModifiedBetween);
    ClickBox(controls.pSize);
    ChooseByKeys(controls.pSide, 2);
    ChooseByKeys(controls.pRelation, 2);
    TypeInto(controls.pDateFrom, QStringLiteral("yyyy-MM-dd"), QStringLiteral("2021-06-15"));
    TypeInto(controls.pTimeTo, QStringLiteral("HH:mm:ss"), QStringLiteral("23:59:58"));
    TypeInto(controls.pBytes, QStringLiteral("500"));
    const CFilterPageState before = page.m_state;

    page.Reset();
    QCOMPARE(controls.Checked(), QStringLiteral("100"));
    QCOMPARE(controls.Enabled(), QStringLiteral("00000"));
    QCOMPARE(controls.pSide->currentText(), QStringLiteral("Only target"));
    QCOMPARE(controls.pRelation->currentText(), QStringLiteral("No more than"));
    QCOMPARE(controls.pBytes->text(), QStringLiteral("500"));
    QCOMPARE(controls.pDateFrom->date(), QDate(2021, 6, 15));
    QCOMPARE(controls.pTimeTo->time(), QTime(23, 59, 58));
    QCOMPARE(page.m_state.m_nSide, before.m_nSide);
    QCOMPARE(page.m_state.m_nRelation, before.m_nRelation);
    QCOMPARE(page.m_state.m_strBytes, before.m_strBytes);
    QVERIFY(page.m_state.m_dateFrom == before.m_dateFrom);
    QVERIFY(page.m_state.m_timeTo == before.m_timeTo);

    // Filtering again starts from the kept values but with both tests off.
    ClickBox(controls.pAllFiles);
    CFilterSettings filter;
    page.m_state.Snapshot(filter);
    QCOMPARE(filter.all, 0);
    QCOMPARE(filter.side, 2);
    QCOMPARE(filter.byDate, 0);
    QCOMPARE(filter.bySize, 0);
}

void CTestOptionsPages::TabsSwitchPages() {
    COptionsTabDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTabBar* pBar = dlg.m_pTabCtrl->tabBar();
    QCOMPARE(pBar->count(), 4);
    QCOMPARE(pBar->tabText(0), QStringLiteral("Options"));
    QCOMPARE(pBar->tabText(1), QStringLiteral("Include"));
    QCOMPARE(pBar->tabText(2), QStringLiteral("Exclude"));
    QCOMPARE(pBar->tabText(3), QStringLiteral("Leave out"));
    QVERIFY(dlg.m_pOptionsPage->isVisible());
    QVERIFY(!dlg.m_pIncludePage->isVisible());
    QVERIFY(!dlg.m_pExcludePage->isVisible());

    ClickBox(dlg.m_pOptionsPage->Box(CSearchOptions::Size));
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(1).center());
    QVERIFY(!dlg.m_pOptionsPage->isVisible());
    QVERIFY(dlg.m_pIncludePage->isVisible());
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(2).center());
    QVERIFY(!dlg.m_pIncludePage->isVisible());
    QVERIFY(dlg.m_pExcludePage->isVisible());
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(0).center());
    QVERIFY(dlg.m_pOptionsPage->isVisible());
    QVERIFY(!dlg.m_pExcludePage->isVisible());
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(3).center());
    QVERIFY(dlg.m_pLeaveOutPage->isVisible());
    QVERIFY(!dlg.m_pOptionsPage->isVisible());
    QVERIFY(dlg.m_pOptionsPage->Box(CSearchOptions::Size)->isChecked());
    QCOMPARE(dlg.m_pOptionsPage->m_options.m_bSize, 1);
}

void CTestOptionsPages::CriteriaCheck_data() {
    QTest::addColumn<int>("startTab");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<bool>("passes");

    QTest::newRow("nothing, from Include") << 1 << QStringList{} << false;
    QTest::newRow("nothing, from Exclude") << 2 << QStringList{} << false;
    QTest::newRow("nothing, from Options") << 0 << QStringList{} << false;
    QTest::newRow("only the additional switches")
        << 1 << QStringList{QStringLiteral("skip"), QStringLiteral("swr")} << false;
    QTest::newRow("content alone suffices") << 2 << QStringList{QStringLiteral("content")} << true;
    QTest::newRow("name and skip")
        << 1 << QStringList{QStringLiteral("name"), QStringLiteral("skip")} << true;
}

void CTestOptionsPages::CriteriaCheck() {
    QFETCH(int, startTab);
    QFETCH(QStringList, checked);
    QFETCH(bool, passes);

    COptionsTabDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    COptionsPage& page = *dlg.m_pOptionsPage;
    page.UpdateSearchWithinResults(1, 1);
    for (const QString& strName : checked) {
        if (strName == QLatin1String("name"))
            ClickBox(page.Box(CSearchOptions::Name));
        else if (strName == QLatin1String("content"))
            ClickBox(page.Box(CSearchOptions::Content));
        else if (strName == QLatin1String("skip"))
            ClickBox(page.Box(CSearchOptions::SkipSimilarToItself));
        else if (strName == QLatin1String("swr"))
            ClickBox(page.Box(CSearchOptions::SearchWithinResults));
    }
    QTabBar* pBar = dlg.m_pTabCtrl->tabBar();
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(startTab).center());
    QCOMPARE(dlg.m_pTabCtrl->currentIndex(), startTab);
    QWidget* pStartPage = dlg.m_pTabCtrl->currentWidget();
    if (startTab != 0)
        pStartPage->findChild<QCheckBox*>(QStringLiteral("allFiles"))->setFocus();

    CBoxRecorder boxes;
    QCOMPARE(dlg.CheckCriteria(), passes);
    if (passes) {
        QVERIFY(boxes.m_requests.empty());
        QCOMPARE(dlg.m_pTabCtrl->currentIndex(), startTab);
        QVERIFY(pStartPage->isVisible());
        return;
    }
    QCOMPARE(boxes.m_requests.size(), std::size_t(1));
    const TovMessageBox::CRequest& request = boxes.m_requests.front();
    QCOMPARE(request.strText, QStringLiteral("Choose at least one option of similarity of files!"));
    QCOMPARE(request.icon, QMessageBox::Critical);
    QCOMPARE(request.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(request.pOwner, dlg.window());
    QCOMPARE(dlg.m_pTabCtrl->currentIndex(), 0);
    QVERIFY(page.isVisible());
    QVERIFY(!dlg.m_pIncludePage->isVisible());
    QVERIFY(!dlg.m_pExcludePage->isVisible());
    QVERIFY(page.Box(CSearchOptions::Name)->hasFocus());
    // The check changes no switch.
    for (int i = 0; i < CSearchOptions::OptionCount; ++i) {
        const auto option = static_cast<EOption>(i);
        QCOMPARE(page.Box(option)->isChecked(), page.m_options.Flag(option) == 1);
    }
}

// A run disables the options before it checks the criteria; Name can take the focus only once
// the run has ended and enabled them again.
void CTestOptionsPages::CriteriaCheckDuringRun() {
    COptionsTabDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    dlg.m_pTabCtrl->setCurrentWidget(dlg.m_pExcludePage);
    QCheckBox* pName = dlg.m_pOptionsPage->Box(CSearchOptions::Name);

    CBoxRecorder boxes;
    dlg.EnableOptions(false);
    QVERIFY(!dlg.CheckCriteria());
    QCOMPARE(boxes.m_requests.size(), std::size_t(1));
    QCOMPARE(dlg.m_pTabCtrl->currentIndex(), 0);
    QVERIFY(!dlg.m_pExcludePage->isVisible());
    QVERIFY(!pName->hasFocus());
    dlg.EnableOptions(true);
    QVERIFY(pName->isEnabled());
    QVERIFY(pName->hasFocus());

    // Only the failed check asks for the focus: another run does not take it again.
    dlg.m_pExcludePage->findChild<QCheckBox*>(QStringLiteral("allFiles"))->setFocus();
    dlg.EnableOptions(false);
    dlg.EnableOptions(true);
    QVERIFY(!pName->hasFocus());
}

void CTestOptionsPages::DisabledOptionsIgnoreInput() {
    COptionsTabDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QTabBar* pBar = dlg.m_pTabCtrl->tabBar();
    QCheckBox* pName = dlg.m_pOptionsPage->Box(CSearchOptions::Name);

    dlg.EnableOptions(false);
    ClickBox(pName);
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(1).center());
    QCOMPARE(dlg.m_pTabCtrl->currentIndex(), 0);
    QCOMPARE(dlg.m_pOptionsPage->m_options.m_bName, 0);
    QVERIFY(!pName->isChecked());

    dlg.EnableOptions(true);
    ClickBox(pName);
    QCOMPARE(dlg.m_pOptionsPage->m_options.m_bName, 1);
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(1).center());
    QCOMPARE(dlg.m_pTabCtrl->currentIndex(), 1);
    const CFilterControls include(*dlg.m_pIncludePage);
    ClickBox(include.pAllFiles);
    QCOMPARE(dlg.m_pIncludePage->m_state.m_bAllFiles, 0);
}

void CTestOptionsPages::DialogReset() {
    COptionsTabDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    COptionsPage& options = *dlg.m_pOptionsPage;
    ClickBox(options.Box(CSearchOptions::Modified));
    options.UpdateSearchWithinResults(2, 2);
    ClickBox(options.Box(CSearchOptions::SearchWithinResults));
    for (CFilterPage* pPage : {static_cast<CFilterPage*>(dlg.m_pIncludePage),
                               static_cast<CFilterPage*>(dlg.m_pExcludePage)}) {
        dlg.m_pTabCtrl->setCurrentWidget(pPage);
        const CFilterControls controls(*pPage);
        ClickBox(controls.pAllFiles);
        ClickBox(controls.pSize);
        QCOMPARE(controls.Checked(), QStringLiteral("001"));
    }

    dlg.Reset();
    QVERIFY(!options.m_options.HasCriterion());
    QCOMPARE(options.m_options.m_bSearchWithinResults, 0);
    QVERIFY(!options.Box(CSearchOptions::Modified)->isChecked());
    QVERIFY(!options.Box(CSearchOptions::SearchWithinResults)->isEnabled());
    for (CFilterPage* pPage : {static_cast<CFilterPage*>(dlg.m_pIncludePage),
                               static_cast<CFilterPage*>(dlg.m_pExcludePage)}) {
        const CFilterControls controls(*pPage);
        QCOMPARE(controls.Checked(), QStringLiteral("100"));
        QCOMPARE(controls.Enabled(), QStringLiteral("00000"));
    }
}

// The tab dialog sits inside a dialog with a default button here, the harshest host: an Enter
// or Esc that got past the pages would press the button or close the dialog.
void CTestOptionsPages::EnterAndEscDoNothing_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("control");

    QTest::newRow("Name box") << 0 << "name";
    QTest::newRow("search within results") << 0 << "skipSimilarToItself";
    QTest::newRow("time tolerance") << 0 << "timeTolerance";
    QTest::newRow("all-files box") << 1 << "allFiles";
    QTest::newRow("side combo") << 1 << "side";
    QTest::newRow("date picker") << 2 << "dateFrom";
    QTest::newRow("time picker") << 2 << "timeTo";
    QTest::newRow("bytes field") << 2 << "bytes";
}

void CTestOptionsPages::EnterAndEscDoNothing() {
    QFETCH(int, tab);
    QFETCH(QString, control);

    QDialog host;
    auto* pLayout = new QVBoxLayout(&host);
    auto* pDlg = new COptionsTabDlg(&host);
    auto* pButton = new QPushButton(QStringLiteral("Go"), &host);
    pButton->setDefault(true);
    pLayout->addWidget(pDlg);
    pLayout->addWidget(pButton);
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    QSignalSpy clicked(pButton, &QPushButton::clicked);
    QSignalSpy finished(&host, &QDialog::finished);

    for (CFilterPage* pPage : {static_cast<CFilterPage*>(pDlg->m_pIncludePage),
                               static_cast<CFilterPage*>(pDlg->m_pExcludePage)}) {
        const CFilterControls controls(*pPage);
        pDlg->m_pTabCtrl->setCurrentWidget(pPage);
        ClickBox(controls.pAllFiles);
        ClickBox(controls.pModifiedBetween);
        ClickBox(controls.pSize);
    }
    pDlg->m_pTabCtrl->setCurrentIndex(tab);
    auto* pControl = pDlg->m_pTabCtrl->currentWidget()->findChild<QWidget*>(control);
    QVERIFY(pControl);
    QVERIFY(pControl->isEnabled());
    pControl->setFocus();
    QVERIFY(pControl->hasFocus());
    const CSearchOptions optionsBefore = pDlg->m_pOptionsPage->m_options;

    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(pControl, key);

    QVERIFY(host.isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(pDlg->m_pTabCtrl->currentIndex(), tab);
    for (int i = 0; i < CSearchOptions::OptionCount; ++i) {
        const auto option = static_cast<EOption>(i);
        QCOMPARE(pDlg->m_pOptionsPage->m_options.Flag(option), optionsBefore.Flag(option));
    }
}

namespace {

/// The controls of the "Leave out" page, found by their names.
struct CLeaveOutControls {
    explicit CLeaveOutControls(CLeaveOutPage& page)
        : pEdit(page.findChild<QLineEdit*>(QStringLiteral("pattern"))),
          pAdd(page.findChild<QPushButton*>(QStringLiteral("addPattern"))),
          pList(page.findChild<QListWidget*>(QStringLiteral("leftOut"))),
          pRemove(page.findChild<QPushButton*>(QStringLiteral("removePattern"))),
          pRestore(page.findChild<QPushButton*>(QStringLiteral("restoreDefaults"))),
          pMessage(page.findChild<QLabel*>(QStringLiteral("leaveOutMessage"))),
          pHint(page.findChild<QLabel*>(QStringLiteral("leaveOutHint"))) {}

    [[nodiscard]] bool AllFound() const {
        return pEdit && pAdd && pList && pRemove && pRestore && pMessage && pHint;
    }
    /// The rows of the list as it shows them.
    [[nodiscard]] QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < pList->count(); ++i)
            rows.append(pList->item(i)->text());
        return rows;
    }

    QLineEdit* pEdit;
    QPushButton* pAdd;
    QListWidget* pList;
    QPushButton* pRemove;
    QPushButton* pRestore;
    QLabel* pMessage;
    QLabel* pHint;
};

QStringList DefaultPatterns() {
    QStringList patterns;
    for (const std::string_view pattern : CPathPatterns::Defaults())
        patterns.append(QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size())));
    return patterns;
}

QStringList TextsOf(const CPathPatterns& patterns) {
    QStringList texts;
    for (const std::string& strPattern : patterns.Texts())
        texts.append(QString::fromStdString(strPattern));
    return texts;
}

const QString LeaveOutKey = QStringLiteral("Settings/LeaveOut");

/// The stored list, or "none" where the profile holds none.
QString StoredLeaveOut() {
    const QSettings settings(QString::fromLatin1(TovProfile::Organization),
                             QString::fromLatin1(TovProfile::Application));
    return settings.contains(LeaveOutKey) ? settings.value(LeaveOutKey).toString()
                                          : QStringLiteral("none");
}

} // namespace

// What the list starts with: the defaults where the profile has no list (a first start, and a
// profile written before there was one), what is stored otherwise, an emptied list as empty; a
// stored pattern that no longer compiles is dropped and named, and a value that cannot be read
// gives the defaults and says so.
void CTestOptionsPages::LeaveOutFromProfile_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("message");
    const QStringList defaults = DefaultPatterns();
    QTest::newRow("none stored: a first start, or a profile older than the list")
        << QVariant() << defaults << QString();
    QTest::newRow("own list") << QVariant(
                                     QStringLiteral("*.tmp\nbuild/\nSystem Volume Information/"))
                              << QStringList{"*.tmp", "build/", "System Volume Information/"}
                              << QString();
    QTest::newRow("emptied by the user") << QVariant(QString()) << QStringList() << QString();
    QTest::newRow("a pattern no longer taken is dropped, the rest kept")
        << QVariant(QStringLiteral("*.tmp\na[b\n\nbuild/\n.")) << QStringList{"*.tmp", "build/"}
        << QStringLiteral("Dropped from the stored list: bad pattern 'a[b': a '[' without its "
                          "']'; bad pattern '.': a path below a root holds no \".\" or \"..\"");
    QTest::newRow("a list written by someone else")
        << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << defaults
        << QStringLiteral("The stored Leave out list could not be read; the defaults are shown.");
    QTest::newRow("a number") << QVariant(42) << defaults
                              << QStringLiteral("The stored Leave out list could not be read; the "
                                                "defaults are shown.");
}

void CTestOptionsPages::LeaveOutFromProfile() {
    QFETCH(QVariant, stored);
    QFETCH(QStringList, rows);
    QFETCH(QString, message);
    {
        QSettings settings(QString::fromLatin1(TovProfile::Organization),
                           QString::fromLatin1(TovProfile::Application));
        // An older profile: other values, none for the list.
        settings.clear();
        settings.setValue(QStringLiteral("Settings/Criteria"), QStringLiteral("1 0 1 0 0 0"));
        if (stored.isValid())
            settings.setValue(LeaveOutKey, stored);
    }
    const QString strStoredBefore = StoredLeaveOut();

    COptionsTabDlg dlg;
    dlg.show();
    dlg.m_pTabCtrl->setCurrentWidget(dlg.m_pLeaveOutPage);
    CLeaveOutPage& page = *dlg.m_pLeaveOutPage;
    const CLeaveOutControls controls(page);
    QVERIFY(controls.AllFound());
    QVERIFY(controls.pList->isVisible());
    QCOMPARE(controls.Rows(), rows);
    QCOMPARE(TextsOf(page.LeftOut()), rows);
    // What a run reads.
    QCOMPARE(TextsOf(dlg.m_pOptionsPage->m_options.m_leftOut), rows);
    QCOMPARE(page.Message(), message);
    QCOMPARE(controls.pMessage->isVisible(), !message.isEmpty());
    QCOMPARE(controls.pHint->text(),
             QStringLiteral("Names, or paths below the search roots; a pattern ending in / leaves "
                            "out a folder and what it holds."));
    // Reading changes nothing stored: a dropped pattern stays in the file until the user
    // changes the list.
    QCOMPARE(StoredLeaveOut(), strStoredBefore);
}

// Add (by the button and by Enter), a refusal beside the field, Remove and Delete, Restore
// Defaults; every change is stored at once, reaches the options a run reads, and a page made
// afterwards shows the same list.
void CTestOptionsPages::LeaveOutEditing() {
    QSettings(QString::fromLatin1(TovProfile::Organization),
              QString::fromLatin1(TovProfile::Application))
        .clear();
    QDialog host;
    auto* pLayout = new QVBoxLayout(&host);
    auto* pDlg = new COptionsTabDlg(&host);
    pLayout->addWidget(pDlg);
    host.show();
    QVERIFY(QTest::qWaitForWindowActive(&host));
    QSignalSpy finished(&host, &QDialog::finished);
    pDlg->m_pTabCtrl->setCurrentWidget(pDlg->m_pLeaveOutPage);
    CLeaveOutPage& page = *pDlg->m_pLeaveOutPage;
    const CLeaveOutControls controls(page);
    QVERIFY(controls.AllFound());
    const QStringList defaults = DefaultPatterns();
    QVERIFY(!controls.pAdd->isEnabled());
    QVERIFY(!controls.pRemove->isEnabled());
    QVERIFY(!controls.pRestore->isEnabled());
    QVERIFY(!controls.pEdit->accessibleName().isEmpty());
    QVERIFY(!controls.pList->accessibleName().isEmpty());
    const auto check = [&](const QStringList& rows) {
        QCOMPARE(controls.Rows(), rows);
        QCOMPARE(TextsOf(page.LeftOut()), rows);
        QCOMPARE(TextsOf(pDlg->m_pOptionsPage->m_options.m_leftOut), rows);
        QCOMPARE(StoredLeaveOut(), rows.join(QLatin1Char('\n')));
    };

    // Enter adds, and the dialog around the page takes no Enter from it.
    TypeInto(controls.pEdit, QStringLiteral("*.tmp"));
    QVERIFY(controls.pAdd->isEnabled());
    QTest::keyClick(controls.pEdit, Qt::Key_Return);
    check(defaults + QStringList{"*.tmp"});
    QCOMPARE(finished.count(), 0);
    QVERIFY(controls.pEdit->text().isEmpty());
    QCOMPARE(controls.pList->currentRow(), static_cast<int>(defaults.size()));
    TypeInto(controls.pEdit, QStringLiteral("build/*.o"));
    QTest::mouseClick(controls.pAdd, Qt::LeftButton);
    const QStringList withOwn = defaults + QStringList{"*.tmp", "build/*.o"};
    check(withOwn);

    // Refusals: the reason beside the field, the field as typed, the list as it was. Typing
    // again takes the reason away.
    const std::pair<QString, QString> refusals[] = {
        {QStringLiteral("a[b"), QStringLiteral("bad pattern 'a[b': a '[' without its ']'")},
        {QStringLiteral("x/../y"),
         QStringLiteral("bad pattern 'x/../y': a path below a root holds no \".\" or \"..\"")},
        {QStringLiteral("*.tmp"), QStringLiteral("'*.tmp' is in the list already")},
    };
    for (const auto& [strTyped, strMessage] : refusals) {
        TypeInto(controls.pEdit, strTyped);
        QTest::keyClick(controls.pEdit, Qt::Key_Enter);
        QCOMPARE(page.Message(), strMessage);
        QVERIFY(controls.pMessage->isVisible());
        QCOMPARE(controls.pEdit->accessibleDescription(), strMessage);
        QCOMPARE(controls.pEdit->text(), strTyped);
        check(withOwn);
        QTest::keyClick(controls.pEdit, Qt::Key_Backspace);
        QVERIFY(page.Message().isEmpty());
        QVERIFY(!controls.pMessage->isVisible());
    }
    // A line break cannot be kept one pattern a line: refused, not split.
    controls.pEdit->setText(QStringLiteral("a\nb"));
    QVERIFY(!page.AddTyped());
    QVERIFY(page.Message().contains(QStringLiteral("line break")));
    check(withOwn);

    // Delete in the list removes the selected rows; the row after them becomes current.
    controls.pList->setFocus();
    controls.pList->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    controls.pList->setCurrentRow(2, QItemSelectionModel::Select);
    QVERIFY(controls.pRemove->isEnabled());
    QTest::keyClick(controls.pList, Qt::Key_Delete);
    QStringList rows = withOwn;
    rows.removeAt(2);
    rows.removeAt(0);
    check(rows);
    QCOMPARE(controls.pList->currentRow(), 0);
    QCOMPARE(controls.pList->currentItem()->text(), withOwn[1]);
    QCOMPARE(finished.count(), 0);
    // Remove does the same; with the last row gone the one before it becomes current.
    controls.pList->setCurrentRow(static_cast<int>(rows.size()) - 1,
                                  QItemSelectionModel::ClearAndSelect);
    QTest::mouseClick(controls.pRemove, Qt::LeftButton);
    rows.removeLast();
    check(rows);
    QCOMPARE(controls.pList->currentItem()->text(), QStringLiteral("*.tmp"));

    // A page made now, as at the next start, shows the same list.
    {
        CLeaveOutPage next;
        QCOMPARE(TextsOf(next.LeftOut()), rows);
        QVERIFY(next.Message().isEmpty());
    }
    // Reset clears the filters of a search, not this lasting choice.
    pDlg->Reset();
    check(rows);

    // Restore Defaults puts back the two removed, in the defaults' order, and keeps the own one.
    QVERIFY(controls.pRestore->isEnabled());
    QTest::mouseClick(controls.pRestore, Qt::LeftButton);
    check(defaults + QStringList{"*.tmp"});
    QVERIFY(!controls.pRestore->isEnabled());
}

// The user may take every default away; the emptied list is kept and leaves nothing out.
void CTestOptionsPages::LeaveOutEmptiedStaysEmpty() {
    QSettings(QString::fromLatin1(TovProfile::Organization),
              QString::fromLatin1(TovProfile::Application))
        .clear();
    {
        COptionsTabDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.m_pTabCtrl->setCurrentWidget(dlg.m_pLeaveOutPage);
        const CLeaveOutControls controls(*dlg.m_pLeaveOutPage);
        controls.pList->setFocus();
        controls.pList->selectAll();
        QTest::keyClick(controls.pList, Qt::Key_Delete);
        QCOMPARE(controls.pList->count(), 0);
        QVERIFY(dlg.m_pOptionsPage->m_options.m_leftOut.IsEmpty());
        QCOMPARE(StoredLeaveOut(), QString());
        // Nothing left to take keys: the field has the focus.
        QVERIFY(controls.pEdit->hasFocus());
        QVERIFY(!controls.pRemove->isEnabled());
        QVERIFY(controls.pRestore->isEnabled());
    }
    QSettings(QString::fromLatin1(TovProfile::Organization),
              QString::fromLatin1(TovProfile::Application))
        .sync();
    COptionsTabDlg dlg;
    QVERIFY(dlg.m_pLeaveOutPage->LeftOut().IsEmpty());
    QVERIFY(dlg.m_pOptionsPage->m_options.m_leftOut.IsEmpty());
    QVERIFY(dlg.m_pLeaveOutPage->Message().isEmpty());
}

int main(int argc, char** argv) {
    // A zone with summer time, given as a rule so that no zone database is needed.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    QApplication app(argc, argv);
    // The Options page reads and writes the profile: never the user's own.
    QTemporaryDir home;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    CTestOptionsPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_OptionsPages.moc"
