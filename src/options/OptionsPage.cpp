#include "options/OptionsPage.h"

#include "options/PageKeys.h"
#include "ui/Profile.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

#include <initializer_list>
#include <optional>
#include <vector>

namespace {

struct CBoxText {
    CSearchOptions::EOption option;
    const char* pszCaption;
    const char* pszObjectName;
};

constexpr std::array<CBoxText, CSearchOptions::OptionCount> BoxTexts{{
    {CSearchOptions::Name, "Name", "name"},
    {CSearchOptions::Extension, "Extension", "extension"},
    {CSearchOptions::Size, "Size", "size"},
    {CSearchOptions::Created, "Created", "created"},
    {CSearchOptions::Modified, "Modified", "modified"},
    {CSearchOptions::Content, "Content", "content"},
    {CSearchOptions::Path, "Path below the root", "path"},
    {CSearchOptions::SkipSimilarToItself, "Skip similar to itself", "skipSimilarToItself"},
    {CSearchOptions::SearchWithinResults, "Search within results", "searchWithinResults"},
}};

const QString SettingsSection = QStringLiteral("Settings");
const QString IncludeEmptyEntry = QStringLiteral("IncludeEmptyFiles");
const QString RememberContentsEntry = QStringLiteral("RememberContents");
/// Seconds, in decimal; a value that cannot be read, or is out of range, reads as 0.
const QString TimeToleranceEntry = QStringLiteral("TimeTolerance");
const QString HourShiftsEntry = QStringLiteral("IgnoreHourShifts");
/// The seven criteria as the user last ticked them, "1" or "0" each in the order of the boxes.
/// A profile written before Path had six: the fields it lacks read as off.
const QString CriteriaEntry = QStringLiteral("Criteria");
constexpr int CriterionCount = CSearchOptions::CriterionCount;

/// The criteria as stored, a field that cannot be read off; false (and nothing changed) where
/// the profile holds none.
bool ReadCriteria(CSearchOptions& options) {
    const QString strStored = TovProfile::ReadString(SettingsSection, CriteriaEntry, QString());
    if (strStored.isEmpty())
        return false;
    const std::vector<std::optional<int>> fields = TovProfile::ParseInts(strStored, CriterionCount);
    for (int i = 0; i < CriterionCount; ++i)
        options.Flag(static_cast<CSearchOptions::EOption>(i)) =
            fields[static_cast<std::size_t>(i)].value_or(0) == 1 ? 1 : 0;
    return true;
}

void WriteCriteria(const CSearchOptions& options) {
    QStringList fields;
    for (int i = 0; i < CriterionCount; ++i)
        fields.append(options.Flag(static_cast<CSearchOptions::EOption>(i)) == 1
                          ? QStringLiteral("1")
                          : QStringLiteral("0"));
    TovProfile::WriteString(SettingsSection, CriteriaEntry, fields.join(QLatin1Char(' ')));
}

} // namespace

COptionsPage::COptionsPage(QWidget* pParent) : QWidget(pParent) {
    for (const CBoxText& text : BoxTexts) {
        auto* pBox = new QCheckBox(QString::fromLatin1(text.pszCaption), this);
        pBox->setObjectName(QString::fromLatin1(text.pszObjectName));
        m_arrBoxes[static_cast<std::size_t>(text.option)] = pBox;
        const CSearchOptions::EOption option = text.option;
        connect(pBox, &QCheckBox::clicked, this, [this, option] { OnClicked(option); });
    }

    // Name, Extension and Size down the first column, Created, Modified and Content down the
    // second, as the user reads them; Path below the root under Name and Extension, the other
    // criteria of names, so that the boxes the user knows keep their places.
    auto* pGeneral = new QGroupBox(QStringLiteral("General"), this);
    auto* pGeneralGrid = new QGridLayout(pGeneral);
    for (int i = 0; i <= CSearchOptions::Content; ++i)
        pGeneralGrid->addWidget(m_arrBoxes[static_cast<std::size_t>(i)], i % 3, i / 3);
    pGeneralGrid->addWidget(Box(CSearchOptions::Path), 3, 0, 1, 2);
    // Right of Created and Modified, which they change; in a group of their own, narrow and
    // no taller than the criteria, so that the page (the tallest of the dialog) and with it the
    // start bar keep their size.
    QGroupBox* pTimes = MakeTimesGroup();

    auto* pAdditional = new QGroupBox(QStringLiteral("Additional"), this);
    auto* pAdditionalColumn = new QVBoxLayout(pAdditional);
    // Four boxes, one of two lines, in the height of the four rows of criteria: closer
    // together than those, so that the page, the tallest of the dialog, does not grow.
    pAdditionalColumn->setSpacing(0);
    pAdditionalColumn->addWidget(Box(CSearchOptions::SkipSimilarToItself));
    pAdditionalColumn->addWidget(Box(CSearchOptions::SearchWithinResults));
    // Lasting choices, unlike the switches above: kept in the profile, and Reset leaves them.
    // Both are about contents, so they sit together.
    m_pIncludeEmpty =
        AddLastingBox(QStringLiteral("Include empty files"), QStringLiteral("includeEmptyFiles"),
                      IncludeEmptyEntry, false, m_options.m_bIncludeEmpty, pAdditional);
    pAdditionalColumn->addWidget(m_pIncludeEmpty);
    m_pRememberContents = AddLastingBox(QStringLiteral("Remember file contents\nbetween searches"),
                                        QStringLiteral("rememberContents"), RememberContentsEntry,
                                        true, m_options.m_bRememberContents, pAdditional);
    m_pRememberContents->setToolTip(
        QStringLiteral("A file that has not changed since the last search is not read again"));
    pAdditionalColumn->addWidget(m_pRememberContents);
    m_bCriteriaStored = ReadCriteria(m_options);
    pAdditionalColumn->addStretch();

    auto* pLayout = new QHBoxLayout(this);
    pLayout->addWidget(pGeneral, 16);
    pLayout->addWidget(pTimes, 10);
    pLayout->addWidget(pAdditional, 14);

    for (int i = 0; i < CSearchOptions::OptionCount; ++i)
        ShowFlag(static_cast<CSearchOptions::EOption>(i));

    // The criteria, then what changes the criteria of time, then the switches of a run and
    // the lasting choices, as the page reads.
    QWidget* pPrevious = Box(CSearchOptions::Path);
    for (QWidget* pNext : std::initializer_list<QWidget*>{
             m_pTimeTolerance, m_pHourShifts, Box(CSearchOptions::SkipSimilarToItself),
             Box(CSearchOptions::SearchWithinResults), m_pIncludeEmpty, m_pRememberContents}) {
        setTabOrder(pPrevious, pNext);
        pPrevious = pNext;
    }
}

QCheckBox* COptionsPage::AddLastingBox(const QString& strCaption, const QString& strObjectName,
                                       const QString& strEntry, bool bDefault, std::int32_t& flag,
                                       QWidget* pParent) {
    const QString strDefault = bDefault ? QStringLiteral("1") : QStringLiteral("0");
    flag = TovProfile::ReadString(SettingsSection, strEntry, strDefault) == QStringLiteral("1") ? 1
                                                                                                : 0;
    auto* pBox = new QCheckBox(strCaption, pParent);
    pBox->setObjectName(strObjectName);
    // A caption broken over lines for the narrow page is one phrase to a screen reader.
    pBox->setAccessibleName(QString(strCaption).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    pBox->setChecked(flag == 1);
    // The flag lives in `m_options`, as long as the page and so the box.
    std::int32_t* pFlag = &flag;
    connect(pBox, &QCheckBox::clicked, this, [pBox, pFlag, strEntry] {
        *pFlag = *pFlag ? 0 : 1;
        pBox->setChecked(*pFlag == 1);
        TovProfile::WriteString(SettingsSection, strEntry,
                                *pFlag ? QStringLiteral("1") : QStringLiteral("0"));
    });
    return pBox;
}

QGroupBox* COptionsPage::MakeTimesGroup() {
    bool bRead = false;
    const int nStored =
        TovProfile::ReadString(SettingsSection, TimeToleranceEntry, QStringLiteral("0"))
            .toInt(&bRead);
    m_options.m_nTimeTolerance =
        bRead && nStored >= 0 && nStored <= CSearchOptions::MaxTimeTolerance ? nStored : 0;

    auto* pGroup = new QGroupBox(QStringLiteral("Created and Modified"), this);
    pGroup->setObjectName(QStringLiteral("times"));
    auto* pColumn = new QVBoxLayout(pGroup);
    // "Allow a difference of [ ] seconds" over two lines: the label, then the box and its unit.
    auto* pBefore = new QLabel(QStringLiteral("Allow a difference of"), pGroup);
    m_pTimeTolerance = new QSpinBox(pGroup);
    m_pTimeTolerance->setObjectName(QStringLiteral("timeTolerance"));
    m_pTimeTolerance->setRange(0, CSearchOptions::MaxTimeTolerance);
    m_pTimeTolerance->setValue(m_options.m_nTimeTolerance);
    m_pTimeTolerance->setAccessibleName(
        QStringLiteral("Created and Modified: allow a difference of seconds"));
    m_pTimeTolerance->setToolTip(QStringLiteral(
        "Times of Created and Modified this many seconds apart count as the same; 2 takes in "
        "copies on FAT and exFAT cards and sticks"));
    pBefore->setBuddy(m_pTimeTolerance);
    auto* pAfter = new QLabel(QStringLiteral("seconds"), pGroup);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(m_pTimeTolerance);
    pRow->addWidget(pAfter);
    pRow->addStretch();
    pColumn->addWidget(pBefore);
    pColumn->addLayout(pRow);
    connect(m_pTimeTolerance, &QSpinBox::valueChanged, this, [this](int nSeconds) {
        m_options.m_nTimeTolerance = nSeconds;
        TovProfile::WriteString(SettingsSection, TimeToleranceEntry, QString::number(nSeconds));
    });

    m_pHourShifts = AddLastingBox(
        QStringLiteral("Ignore whole-hour\ndifferences (time zones,\ndaylight saving)"),
        QStringLiteral("ignoreHourShifts"), HourShiftsEntry, false, m_options.m_bIgnoreHourShifts,
        pGroup);
    m_pHourShifts->setToolTip(QStringLiteral(
        "Times of Created and Modified an hour or half an hour apart count as the same"));
    pColumn->addWidget(m_pHourShifts);
    pColumn->addStretch();
    return pGroup;
}

QCheckBox* COptionsPage::Box(CSearchOptions::EOption option) const {
    return m_arrBoxes[static_cast<std::size_t>(option)];
}

void COptionsPage::Reset() {
    m_options.Reset();
    for (int i = 0; i < CSearchOptions::OptionCount; ++i)
        Box(static_cast<CSearchOptions::EOption>(i))->setChecked(false);
    ShowFlag(CSearchOptions::SearchWithinResults);
}

void COptionsPage::TickFirstStartCriteria() {
    if (m_bCriteriaStored)
        return;
    SetFlag(CSearchOptions::Name, true);
    SetFlag(CSearchOptions::Size, true);
}

void COptionsPage::SetFlag(CSearchOptions::EOption option, bool bOn) {
    if (m_options.Flag(option) != (bOn ? 1 : 0))
        m_options.Click(option);
    ShowFlag(option);
}

void COptionsPage::UpdateSearchWithinResults(long long nSourceRows, long long nTargetRows) {
    m_options.UpdateSearchWithinResults(nSourceRows, nTargetRows);
    ShowFlag(CSearchOptions::SearchWithinResults);
}

void COptionsPage::keyPressEvent(QKeyEvent* pEvent) {
    if (!SwallowPageCloseKey(pEvent))
        QWidget::keyPressEvent(pEvent);
}

void COptionsPage::OnClicked(CSearchOptions::EOption option) {
    // The box has already toggled itself; the flag decides what it shows.
    m_options.Click(option);
    ShowFlag(option);
    if (option < CSearchOptions::CriterionCount) {
        WriteCriteria(m_options);
        m_bCriteriaStored = true;
    }
}

void COptionsPage::ShowFlag(CSearchOptions::EOption option) {
    QCheckBox* pBox = Box(option);
    pBox->setChecked(m_options.Flag(option) == 1);
    if (option == CSearchOptions::SearchWithinResults)
        pBox->setEnabled(m_options.m_bSearchWithinResultsAvailable);
}
