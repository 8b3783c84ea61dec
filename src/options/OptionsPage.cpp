#include "options/OptionsPage.h"

#include "options/PageKeys.h"
#include "ui/Profile.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStringList>
#include <QVBoxLayout>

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

    auto* pAdditional = new QGroupBox(QStringLiteral("Additional"), this);
    auto* pAdditionalColumn = new QVBoxLayout(pAdditional);
    pAdditionalColumn->addWidget(Box(CSearchOptions::SkipSimilarToItself));
    pAdditionalColumn->addWidget(Box(CSearchOptions::SearchWithinResults));
    // A lasting choice, unlike the switches above: kept in the profile, and Reset leaves it.
    m_options.m_bIncludeEmpty = TovProfile::ReadString(SettingsSection, IncludeEmptyEntry,
                                                       QStringLiteral("0")) == QStringLiteral("1")
                                    ? 1
                                    : 0;
    m_pIncludeEmpty = new QCheckBox(QStringLiteral("Include empty files"), pAdditional);
    m_pIncludeEmpty->setObjectName(QStringLiteral("includeEmptyFiles"));
    m_pIncludeEmpty->setChecked(m_options.m_bIncludeEmpty == 1);
    connect(m_pIncludeEmpty, &QCheckBox::clicked, this, [this] {
        m_options.m_bIncludeEmpty = m_options.m_bIncludeEmpty ? 0 : 1;
        m_pIncludeEmpty->setChecked(m_options.m_bIncludeEmpty == 1);
        TovProfile::WriteString(SettingsSection, IncludeEmptyEntry,
                                m_options.m_bIncludeEmpty ? QStringLiteral("1")
                                                          : QStringLiteral("0"));
    });
    pAdditionalColumn->addWidget(m_pIncludeEmpty);
    m_bCriteriaStored = ReadCriteria(m_options);
    pAdditionalColumn->addStretch();

    auto* pLayout = new QHBoxLayout(this);
    pLayout->addWidget(pGeneral, 16);
    pLayout->addWidget(pAdditional, 14);

    for (int i = 0; i < CSearchOptions::OptionCount; ++i)
        ShowFlag(static_cast<CSearchOptions::EOption>(i));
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
