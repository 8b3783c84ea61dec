#include "options/FilterPage.h"

#include "options/PageKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimeEdit>

namespace {

/// The locale's short date format, but always with a four-digit year: a two-digit year typed
/// into the picker would be read as one of the 1900s.
QString DateFormat(const QLocale& locale) {
    QString strFormat = locale.dateFormat(QLocale::ShortFormat);
    if (!strFormat.contains(QLatin1String("yyyy")))
        strFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return strFormat;
}

/// The locale's long time format without the time zone: the window is read in local time, and
/// the seconds must show, since they are part of it.
QString TimeFormat(const QLocale& locale) {
    const QString strLong = locale.timeFormat(QLocale::LongFormat);
    QString strFormat;
    bool bQuoted = false;
    for (const QChar c : strLong) {
        if (c == QLatin1Char('\''))
            bQuoted = !bQuoted;
        if (bQuoted || c != QLatin1Char('t'))
            strFormat += c;
    }
    return strFormat.simplified();
}

QDate ToQDate(const CFilterPageState::CDate& date) {
    return {date.year, date.month, date.day};
}

QTime ToQTime(const CFilterPageState::CTimeOfDay& time) {
    return {time.hour, time.minute, time.second};
}

CFilterPageState::CDate FromQDate(QDate date) {
    return {date.year(), date.month(), date.day()};
}

CFilterPageState::CTimeOfDay FromQTime(QTime time) {
    return {time.hour(), time.minute(), time.second()};
}

QDateEdit* NewDatePicker(const QString& strName, const CFilterPageState::CDate& date,
                         QWidget* pParent) {
    auto* pPicker = new QDateEdit(ToQDate(date), pParent);
    pPicker->setObjectName(strName);
    pPicker->setDisplayFormat(DateFormat(pPicker->locale()));
    pPicker->setCalendarPopup(true);
    return pPicker;
}

QTimeEdit* NewTimePicker(const QString& strName, const CFilterPageState::CTimeOfDay& time,
                         QWidget* pParent) {
    auto* pPicker = new QTimeEdit(ToQTime(time), pParent);
    pPicker->setObjectName(strName);
    pPicker->setDisplayFormat(TimeFormat(pPicker->locale()));
    return pPicker;
}

QCheckBox* NewCheckBox(const QString& strCaption, const QString& strName, QWidget* pParent) {
    auto* pBox = new QCheckBox(strCaption, pParent);
    pBox->setObjectName(strName);
    return pBox;
}

QComboBox* NewComboBox(const QString& strName, const QStringList& items, QWidget* pParent) {
    auto* pCombo = new QComboBox(pParent);
    pCombo->setObjectName(strName);
    pCombo->addItems(items);
    return pCombo;
}

} // namespace

CFilterPage::CFilterPage(const QString& strAllFiles, QWidget* pParent)
    : QWidget(pParent),
      m_ctlSide(NewComboBox(QStringLiteral("side"),
                            {QStringLiteral("Source and target"), QStringLiteral("Only source"),
                             QStringLiteral("Only target")},
                            this)),
      m_ctlBytes(new QLineEdit(this)),
      m_ctlSizeRelation(
          NewComboBox(QStringLiteral("relation"),
                      {QStringLiteral("Exactly equal to"), QStringLiteral("No less than"),
                       QStringLiteral("No more than")},
                      this)),
      m_ctlTimeTo(NewTimePicker(QStringLiteral("timeTo"), m_state.m_timeTo, this)),
      m_ctlTimeFrom(NewTimePicker(QStringLiteral("timeFrom"), m_state.m_timeFrom, this)),
      m_ctlDateTo(NewDatePicker(QStringLiteral("dateTo"), m_state.m_dateTo, this)),
      m_ctlDateFrom(NewDatePicker(QStringLiteral("dateFrom"), m_state.m_dateFrom, this)),
      m_ctlSize(NewCheckBox(QStringLiteral("Size"), QStringLiteral("size"), this)),
      m_ctlModifiedBetween(
          NewCheckBox(QStringLiteral("Modified between"), QStringLiteral("modifiedBetween"), this)),
      m_ctlAllFiles(NewCheckBox(strAllFiles, QStringLiteral("allFiles"), this)) {
    m_ctlSide->setCurrentIndex(m_state.m_nSide);
    m_ctlSizeRelation->setCurrentIndex(m_state.m_nRelation);
    m_ctlBytes->setObjectName(QStringLiteral("bytes"));
    m_ctlBytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_ctlBytes->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_ctlBytes));
    m_ctlBytes->setText(QString::fromStdString(m_state.m_strBytes));

    // Names for a screen reader where no caption of its own says what a field holds.
    m_ctlSide->setAccessibleName(QStringLiteral("Filter for"));
    m_ctlDateFrom->setAccessibleName(QStringLiteral("Modified between: first date"));
    m_ctlTimeFrom->setAccessibleName(QStringLiteral("Modified between: first time"));
    m_ctlDateTo->setAccessibleName(QStringLiteral("Modified between: last date"));
    m_ctlTimeTo->setAccessibleName(QStringLiteral("Modified between: last time"));
    m_ctlSizeRelation->setAccessibleName(QStringLiteral("Size relation"));
    // A combo box is read out by its entry; the description says what the entry is.
    m_ctlSide->setAccessibleDescription(m_ctlSide->accessibleName());
    m_ctlSizeRelation->setAccessibleDescription(m_ctlSizeRelation->accessibleName());
    m_ctlBytes->setAccessibleName(QStringLiteral("Size in bytes"));

    auto* pGrid = new QGridLayout(this);
    pGrid->addWidget(m_ctlAllFiles, 0, 0);
    m_pSideLabel = new QLabel(QStringLiteral("Filter for"), this);
    m_pSideLabel->setObjectName(QStringLiteral("sideLabel"));
    m_pSideLabel->setBuddy(m_ctlSide);
    pGrid->addWidget(m_pSideLabel, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    pGrid->addWidget(m_ctlSide, 0, 2, 1, 3);
    pGrid->addWidget(m_ctlModifiedBetween, 1, 0);
    pGrid->addWidget(m_ctlDateFrom, 1, 1);
    pGrid->addWidget(m_ctlTimeFrom, 1, 2);
    m_pAndLabel = new QLabel(QStringLiteral("and"), this);
    m_pAndLabel->setObjectName(QStringLiteral("andLabel"));
    pGrid->addWidget(m_pAndLabel, 1, 3, Qt::AlignCenter);
    pGrid->addWidget(m_ctlDateTo, 1, 4);
    pGrid->addWidget(m_ctlTimeTo, 1, 5);
    pGrid->addWidget(m_ctlSize, 2, 0);
    pGrid->addWidget(m_ctlSizeRelation, 2, 1, 1, 2);
    pGrid->addWidget(m_ctlBytes, 2, 4);
    m_pBytesLabel = new QLabel(QStringLiteral("bytes"), this);
    m_pBytesLabel->setObjectName(QStringLiteral("bytesLabel"));
    m_pBytesLabel->setBuddy(m_ctlBytes);
    pGrid->addWidget(m_pBytesLabel, 2, 5);

    // The controls are made in member order; Tab should follow the rows as they are read.
    QWidget* const order[] = {m_ctlAllFiles,     m_ctlSide,   m_ctlModifiedBetween, m_ctlDateFrom,
                              m_ctlTimeFrom,     m_ctlDateTo, m_ctlTimeTo,          m_ctlSize,
                              m_ctlSizeRelation, m_ctlBytes};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(m_ctlAllFiles, &QCheckBox::clicked, this, &CFilterPage::OnAllFilesClicked);
    connect(m_ctlModifiedBetween, &QCheckBox::clicked, this,
            &CFilterPage::OnModifiedBetweenClicked);
    connect(m_ctlSize, &QCheckBox::clicked, this, &CFilterPage::OnSizeClicked);
    connect(m_ctlSide, &QComboBox::currentIndexChanged, this,
            [this](int nIndex) { m_state.m_nSide = nIndex; });
    connect(m_ctlSizeRelation, &QComboBox::currentIndexChanged, this,
            [this](int nIndex) { m_state.m_nRelation = nIndex; });
    connect(m_ctlBytes, &QLineEdit::textChanged, this,
            [this](const QString& strText) { m_state.m_strBytes = strText.toStdString(); });
    connect(m_ctlDateFrom, &QDateEdit::dateChanged, this,
            [this](QDate date) { m_state.m_dateFrom = FromQDate(date); });
    connect(m_ctlTimeFrom, &QTimeEdit::timeChanged, this,
            [this](QTime time) { m_state.m_timeFrom = FromQTime(time); });
    connect(m_ctlDateTo, &QDateEdit::dateChanged, this,
            [this](QDate date) { m_state.m_dateTo = FromQDate(date); });
    connect(m_ctlTimeTo, &QTimeEdit::timeChanged, this,
            [this](QTime time) { m_state.m_timeTo = FromQTime(time); });

    ShowFlags();
}

void CFilterPage::Reset() {
    m_state.Reset();
    ShowFlags();
}

void CFilterPage::keyPressEvent(QKeyEvent* pEvent) {
    if (!SwallowPageCloseKey(pEvent))
        QWidget::keyPressEvent(pEvent);
}

void CFilterPage::OnAllFilesClicked() {
    m_state.ClickAllFiles();
    ShowFlags();
}

void CFilterPage::OnModifiedBetweenClicked() {
    m_state.ClickModifiedBetween();
    ShowFlags();
}

void CFilterPage::OnSizeClicked() {
    m_state.ClickSize();
    ShowFlags();
}

void CFilterPage::ShowFlags() {
    // The boxes have toggled themselves on a click already; the state decides what they show.
    m_ctlAllFiles->setChecked(m_state.m_bAllFiles == 1);
    m_ctlModifiedBetween->setChecked(m_state.m_bModifiedBetween == 1);
    m_ctlSize->setChecked(m_state.m_bSize == 1);

    // A label greys with the controls it speaks of, so that nothing reads as usable that is not.
    m_ctlSide->setEnabled(m_state.IsSideEnabled());
    m_pSideLabel->setEnabled(m_state.IsSideEnabled());
    m_ctlModifiedBetween->setEnabled(m_state.IsModifiedBetweenEnabled());
    const bool bPickers = m_state.ArePickersEnabled();
    m_ctlDateFrom->setEnabled(bPickers);
    m_ctlTimeFrom->setEnabled(bPickers);
    m_ctlDateTo->setEnabled(bPickers);
    m_ctlTimeTo->setEnabled(bPickers);
    m_pAndLabel->setEnabled(bPickers);
    m_ctlSize->setEnabled(m_state.IsSizeEnabled());
    const bool bSizeValue = m_state.IsSizeValueEnabled();
    m_ctlSizeRelation->setEnabled(bSizeValue);
    m_ctlBytes->setEnabled(bSizeValue);
    m_pBytesLabel->setEnabled(bSizeValue);
}
