#include "ui/CheckTargetsDlg.h"

#include "platform/Numbers.h"
#include "ui/Profile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>
#include <limits>
#include <utility>

namespace {

/// The units of a size field, in the order of its list: KB is 1024 bytes, as sizes are
/// counted where a program shows files.
constexpr std::array<std::uint64_t, 4> UnitBytes = {1, 1ULL << 10, 1ULL << 20, 1ULL << 30};

// The lists' entries, in the order of the engine's values after `Any` (or `No`).
constexpr std::array TimeValues = {CCheckRule::ETime::Older, CCheckRule::ETime::Newer,
                                   CCheckRule::ETime::Same};
constexpr std::array RelationValues = {CCheckRule::ERelation::Same, CCheckRule::ERelation::Other};
constexpr std::array PlaceValues = {CCheckRule::EPlace::Below, CCheckRule::EPlace::NotBelow};
constexpr std::array LeaveOneValues = {CCheckRule::ELeaveOne::Oldest, CCheckRule::ELeaveOne::Newest,
                                       CCheckRule::ELeaveOne::ShortestPath,
                                       CCheckRule::ELeaveOne::LongestPath,
                                       CCheckRule::ELeaveOne::FirstByName};

/// The entry of `values` that holds `value`; 0 when none does (the box is off then).
template <typename T, std::size_t N> int IndexOf(const std::array<T, N>& values, T value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (values[i] == value)
            return static_cast<int>(i);
    }
    return 0;
}

/// The value of the box's entry, or `off` while the box is unchecked.
template <typename T, std::size_t N>
T ValueOf(const QCheckBox* pBox, const QComboBox* pList, const std::array<T, N>& values, T off) {
    const int nIndex = pList->currentIndex();
    if (!pBox->isChecked() || nIndex < 0 || static_cast<std::size_t>(nIndex) >= N)
        return off;
    return values[static_cast<std::size_t>(nIndex)];
}

QCheckBox* NewBox(const QString& strCaption, const QString& strName, QWidget* pParent) {
    auto* pBox = new QCheckBox(strCaption, pParent);
    pBox->setObjectName(strName);
    return pBox;
}

/// A list whose entry a screen reader reads out, with `strName` saying what it chooses.
QComboBox* NewList(const QString& strName, const QString& strAccessible, const QStringList& items,
                   QWidget* pParent) {
    auto* pList = new QComboBox(pParent);
    pList->setObjectName(strName);
    pList->addItems(items);
    pList->setAccessibleName(strAccessible);
    pList->setAccessibleDescription(strAccessible);
    return pList;
}

QLineEdit* NewField(const QString& strName, const QString& strAccessible, QWidget* pParent) {
    auto* pField = new QLineEdit(pParent);
    pField->setObjectName(strName);
    pField->setAccessibleName(strAccessible);
    return pField;
}

/// "1 row", "3 rows", grouped as the window groups its counts.
QString Rows(std::size_t nCount) {
    return QString::fromStdString(FormatByteCount(nCount)) +
           QString::fromLatin1(nCount == 1 ? " row" : " rows");
}

} // namespace

CCheckTargetsDlg::CCheckTargetsDlg(const ICheckRows& rows, const std::vector<bool>& checked,
                                   QWidget* pParent)
    : QDialog(pParent), m_rows(rows), m_checked(checked) {
    setObjectName(QStringLiteral("checkTargetsDlg"));
    setWindowTitle(QStringLiteral("Check Targets"));
    m_chooser = [](QWidget* pWindow, const std::string& strStart) -> std::optional<std::string> {
        const QString strFolder = QFileDialog::getExistingDirectory(
            pWindow, QStringLiteral("Select the Folder"), QFile::decodeName(strStart.c_str()));
        if (strFolder.isEmpty())
            return std::nullopt;
        const QByteArray bytes = QFile::encodeName(strFolder);
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    };
    m_timerCount.setSingleShot(true);
    m_timerCount.setInterval(CountDelayMs);
    connect(&m_timerCount, &QTimer::timeout, this, &CCheckTargetsDlg::FlushCount);

    BuildControls();

    CCheckRule rule;
    const QString strStored = TovProfile::ReadString(ProfileSection, ProfileEntry, QString());
    std::string strError;
    // A rule a later or damaged profile holds that this version cannot read is passed over: the
    // dialog starts as on a first start rather than from part of it.
    if (!strStored.isEmpty() && !CCheckRule::Parse(strStored.toStdString(), rule, strError))
        rule = CCheckRule();
    ShowRule(rule);
    OnChanged(true);
    FlushCount();
}

CCheckTargetsDlg::~CCheckTargetsDlg() {
    // The controls outlive the members: QWidget's destructor hides them, and a field that
    // loses the focus then says its editing finished. Nothing of theirs may reach this.
    for (QObject* pChild : findChildren<QObject*>())
        QObject::disconnect(pChild, nullptr, this, nullptr);
}

void CCheckTargetsDlg::BuildControls() {
    auto* pContent = new QWidget;
    auto* pLayout = new QVBoxLayout(pContent);

    // Access keys: H, U, D; T, N, B; P, W, M; Z, S, X; L. None repeats in the dialog, and O and C
    // stay free for the themes that give OK and Cancel access keys.
    auto* pModeGroup = new QGroupBox(QStringLiteral("Rows that meet every condition checked"));
    auto* pModeLayout = new QHBoxLayout(pModeGroup);
    m_btnCheck = new QRadioButton(QStringLiteral("C&heck them, uncheck the others"));
    m_btnCheck->setObjectName(QStringLiteral("modeCheck"));
    m_btnUncheck = new QRadioButton(QStringLiteral("&Uncheck them"));
    m_btnUncheck->setObjectName(QStringLiteral("modeUncheck"));
    m_btnAdd = new QRadioButton(QStringLiteral("A&dd them to the checks"));
    m_btnAdd->setObjectName(QStringLiteral("modeAdd"));
    m_pModes = new QButtonGroup(this);
    m_pModes->addButton(m_btnCheck, static_cast<int>(CCheckRule::EMode::Check));
    m_pModes->addButton(m_btnUncheck, static_cast<int>(CCheckRule::EMode::Uncheck));
    m_pModes->addButton(m_btnAdd, static_cast<int>(CCheckRule::EMode::Add));
    pModeLayout->addWidget(m_btnCheck);
    pModeLayout->addWidget(m_btnUncheck);
    pModeLayout->addWidget(m_btnAdd);
    pModeLayout->addStretch();
    pLayout->addWidget(pModeGroup);

    const QStringList relations = {QStringLiteral("the same as its source's"),
                                   QStringLiteral("another")};
    auto* pRelative = new QGroupBox(QStringLiteral("Relative to its source"));
    auto* pRelativeGrid = new QGridLayout(pRelative);
    m_chkTime = NewBox(QStringLiteral("Modification &time:"), QStringLiteral("time"), pRelative);
    m_cboTime =
        NewList(QStringLiteral("timeRelation"), QStringLiteral("Modification time"),
                {QStringLiteral("older than its source"), QStringLiteral("newer than its source"),
                 QStringLiteral("the same as its source's")},
                pRelative);
    m_chkName = NewBox(QStringLiteral("&Name:"), QStringLiteral("name"), pRelative);
    m_cboName =
        NewList(QStringLiteral("nameRelation"), QStringLiteral("Name"), relations, pRelative);
    m_chkFolder = NewBox(QStringLiteral("Folder's path &below its root:"), QStringLiteral("folder"),
                         pRelative);
    m_cboFolder = NewList(QStringLiteral("folderRelation"),
                          QStringLiteral("Folder's path below its root"), relations, pRelative);
    pRelativeGrid->addWidget(m_chkTime, 0, 0);
    pRelativeGrid->addWidget(m_cboTime, 0, 1);
    pRelativeGrid->addWidget(m_chkName, 1, 0);
    pRelativeGrid->addWidget(m_cboName, 1, 1);
    pRelativeGrid->addWidget(m_chkFolder, 2, 0);
    pRelativeGrid->addWidget(m_cboFolder, 2, 1);
    pRelativeGrid->setColumnStretch(2, 1);
    pLayout->addWidget(pRelative);

    auto* pPlace = new QGroupBox(QStringLiteral("By place"));
    auto* pPlaceGrid = new QGridLayout(pPlace);
    m_chkPlace = NewBox(QStringLiteral("&Place:"), QStringLiteral("place"), pPlace);
    m_cboPlace = NewList(
        QStringLiteral("placeRelation"), QStringLiteral("Place"),
        {QStringLiteral("below the folder"), QStringLiteral("not below the folder")}, pPlace);
    m_editPlace = NewField(QStringLiteral("placePath"), QStringLiteral("Folder"), pPlace);
    m_editPlace->setPlaceholderText(QStringLiteral("/media/backup/old"));
    m_btnBrowse = new QPushButton(QStringLiteral("Bro&wse..."), pPlace);
    m_btnBrowse->setObjectName(QStringLiteral("browse"));
    m_btnBrowse->setAutoDefault(false);
    m_chkPattern = NewBox(QStringLiteral("The path &matches:"), QStringLiteral("pattern"), pPlace);
    m_editPattern = NewField(QStringLiteral("patternText"), QStringLiteral("Pattern"), pPlace);
    m_editPattern->setPlaceholderText(QStringLiteral("old/**/*.jpg"));
    m_editPattern->setToolTip(QStringLiteral(
        "A pattern on the path below the target's root: * and ? within a name, ** across "
        "folders; a pattern ending in / takes the files below such a folder."));
    auto* pPlaceRow = new QHBoxLayout;
    pPlaceRow->addWidget(m_cboPlace);
    pPlaceRow->addWidget(m_editPlace, 1);
    pPlaceRow->addWidget(m_btnBrowse);
    pPlaceGrid->addWidget(m_chkPlace, 0, 0);
    pPlaceGrid->addLayout(pPlaceRow, 0, 1);
    pPlaceGrid->addWidget(m_chkPattern, 1, 0);
    pPlaceGrid->addWidget(m_editPattern, 1, 1);
    pLayout->addWidget(pPlace);

    auto* pRow = new QGroupBox(QStringLiteral("By the row"));
    auto* pRowGrid = new QGridLayout(pRow);
    const QStringList units = {QStringLiteral("bytes"), QStringLiteral("KB"), QStringLiteral("MB"),
                               QStringLiteral("GB")};
    const auto newSize = [&](const QString& strCaption, const QString& strName,
                             const QString& strAccessible, int nRow) {
        CSizeFields fields;
        fields.pBox = NewBox(strCaption, strName, pRow);
        fields.pValue = NewField(strName + QStringLiteral("Value"), strAccessible, pRow);
        fields.pValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fields.pValue->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]*")), fields.pValue));
        fields.pUnit = NewList(strName + QStringLiteral("Unit"),
                               strAccessible + QStringLiteral(": unit"), units, pRow);
        pRowGrid->addWidget(fields.pBox, nRow, 0);
        pRowGrid->addWidget(fields.pValue, nRow, 1);
        pRowGrid->addWidget(fields.pUnit, nRow, 2);
        return fields;
    };
    m_sizeAtLeast = newSize(QStringLiteral("Si&ze at least:"), QStringLiteral("sizeAtLeast"),
                            QStringLiteral("Size at least"), 0);
    m_sizeAtMost = newSize(QStringLiteral("Size at mo&st:"), QStringLiteral("sizeAtMost"),
                           QStringLiteral("Size at most"), 1);
    m_chkExtensions =
        NewBox(QStringLiteral("One of the e&xtensions:"), QStringLiteral("extensions"), pRow);
    m_editExtensions =
        NewField(QStringLiteral("extensionsText"), QStringLiteral("Extensions"), pRow);
    m_editExtensions->setPlaceholderText(QStringLiteral("jpg, png, raw"));
    pRowGrid->addWidget(m_chkExtensions, 2, 0);
    pRowGrid->addWidget(m_editExtensions, 2, 1, 1, 2);
    pRowGrid->setColumnStretch(3, 1);
    pLayout->addWidget(pRow);

    auto* pLeaveRow = new QHBoxLayout;
    m_chkLeaveOne = NewBox(QStringLiteral("&Leave one target for each source, the first by:"),
                           QStringLiteral("leaveOne"), pContent);
    m_cboLeaveOne = NewList(QStringLiteral("leaveOneOrder"), QStringLiteral("Target left first by"),
                            {QStringLiteral("oldest"), QStringLiteral("newest"),
                             QStringLiteral("shortest path"), QStringLiteral("longest path"),
                             QStringLiteral("first by name")},
                            pContent);
    pLeaveRow->addWidget(m_chkLeaveOne);
    pLeaveRow->addWidget(m_cboLeaveOne);
    pLeaveRow->addStretch();
    pLayout->addLayout(pLeaveRow);
    pLayout->addStretch();

    m_pScroll = new QScrollArea(this);
    m_pScroll->setWidget(pContent);
    m_pScroll->setWidgetResizable(true);
    m_pScroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls inside; the area scrolls to the one that takes the focus.
    m_pScroll->setFocusPolicy(Qt::NoFocus);
    m_pScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_pCount = new QLabel(this);
    m_pCount->setObjectName(QStringLiteral("count"));
    m_pCount->setWordWrap(true);
    m_pError = new QLabel(this);
    m_pError->setObjectName(QStringLiteral("error"));
    m_pError->setWordWrap(true);
    m_pError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &CCheckTargetsDlg::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &CCheckTargetsDlg::reject);

    auto* pOuter = new QVBoxLayout(this);
    pOuter->addWidget(m_pScroll, 1);
    pOuter->addWidget(m_pCount);
    pOuter->addWidget(m_pError);
    pOuter->addWidget(m_pButtons);

    // Boxes, lists and buttons count at once (through the timer); text fields per keystroke
    // only where counting is quick, and always when the user leaves them.
    for (QCheckBox* pBox : {m_chkTime, m_chkName, m_chkFolder, m_chkPlace, m_chkPattern,
                            m_sizeAtLeast.pBox, m_sizeAtMost.pBox, m_chkExtensions, m_chkLeaveOne})
        connect(pBox, &QCheckBox::toggled, this, [this] { OnChanged(true); });
    for (QComboBox* pList : {m_cboTime, m_cboName, m_cboFolder, m_cboPlace, m_sizeAtLeast.pUnit,
                             m_sizeAtMost.pUnit, m_cboLeaveOne})
        connect(pList, &QComboBox::currentIndexChanged, this, [this] { OnChanged(true); });
    connect(m_pModes, &QButtonGroup::idToggled, this, [this](int, bool bOn) {
        if (bOn)
            OnChanged(true);
    });
    for (QLineEdit* pField : {m_editPlace, m_editPattern, m_sizeAtLeast.pValue, m_sizeAtMost.pValue,
                              m_editExtensions}) {
        connect(pField, &QLineEdit::textChanged, this, &CCheckTargetsDlg::OnTyped);
        connect(pField, &QLineEdit::editingFinished, this, [this] { OnChanged(true); });
    }
    connect(m_btnBrowse, &QPushButton::clicked, this, &CCheckTargetsDlg::OnBrowse);

    // Large fonts or a small screen: the conditions scroll, the count and the buttons stay.
    // The dialog opens no larger than a 1366×768 screen holds, whatever screen it is on; the
    // user may make it larger.
    const QSize contentSize = pContent->sizeHint();
    const QScreen* pScreen =
        parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QSize screen = pScreen != nullptr
                             ? pScreen->availableGeometry().size().boundedTo(QSize(1366, 768))
                             : QSize(1366, 768);
    const int nFrame = m_pScroll->verticalScrollBar()->sizeHint().width() + 8;
    m_pScroll->setMinimumWidth(std::min(contentSize.width() + nFrame, screen.width() * 9 / 10));
    m_pScroll->setMinimumHeight(std::min(contentSize.height() + 4, screen.height() * 6 / 10));
}

void CCheckTargetsDlg::ShowRule(const CCheckRule& rule) {
    // Showing is no change of the user's: one count follows, from the caller.
    m_bShowing = true;
    m_pModes->button(static_cast<int>(rule.m_eMode))->setChecked(true);
    m_chkTime->setChecked(rule.m_eTime != CCheckRule::ETime::Any);
    m_cboTime->setCurrentIndex(IndexOf(TimeValues, rule.m_eTime));
    m_chkName->setChecked(rule.m_eName != CCheckRule::ERelation::Any);
    m_cboName->setCurrentIndex(IndexOf(RelationValues, rule.m_eName));
    m_chkFolder->setChecked(rule.m_eFolder != CCheckRule::ERelation::Any);
    m_cboFolder->setCurrentIndex(IndexOf(RelationValues, rule.m_eFolder));
    m_chkPlace->setChecked(rule.m_ePlace != CCheckRule::EPlace::Any);
    m_cboPlace->setCurrentIndex(IndexOf(PlaceValues, rule.m_ePlace));
    m_strChosenPlace = rule.m_strPlace;
    m_strChosenPlaceText = QFile::decodeName(rule.m_strPlace.c_str());
    m_editPlace->setText(m_strChosenPlaceText);
    m_chkPattern->setChecked(!rule.m_strPattern.empty());
    m_editPattern->setText(QString::fromStdString(rule.m_strPattern));
    ShowSize(m_sizeAtLeast, rule.m_nSizeAtLeast);
    ShowSize(m_sizeAtMost, rule.m_nSizeAtMost);
    m_chkExtensions->setChecked(!rule.m_arrExtensions.empty());
    QStringList extensions;
    for (const std::string& strExtension : rule.m_arrExtensions)
        extensions << QString::fromStdString(strExtension);
    m_editExtensions->setText(extensions.join(QStringLiteral(", ")));
    m_chkLeaveOne->setChecked(rule.m_eLeaveOne != CCheckRule::ELeaveOne::No);
    m_cboLeaveOne->setCurrentIndex(IndexOf(LeaveOneValues, rule.m_eLeaveOne));
    m_bShowing = false;
}

void CCheckTargetsDlg::ShowSize(const CSizeFields& fields, std::optional<std::uint64_t> nSize) {
    fields.pBox->setChecked(nSize.has_value());
    if (!nSize) {
        fields.pValue->clear();
        fields.pUnit->setCurrentIndex(0);
        return;
    }
    // The largest unit the size is a whole number of, so that "2 MB" comes back as it was typed.
    int nUnit = static_cast<int>(UnitBytes.size()) - 1;
    while (nUnit > 0 && (*nSize == 0 || *nSize % UnitBytes[static_cast<std::size_t>(nUnit)] != 0))
        --nUnit;
    fields.pUnit->setCurrentIndex(nUnit);
    fields.pValue->setText(QString::number(*nSize / UnitBytes[static_cast<std::size_t>(nUnit)]));
}

void CCheckTargetsDlg::EnableFields() {
    m_cboTime->setEnabled(m_chkTime->isChecked());
    m_cboName->setEnabled(m_chkName->isChecked());
    m_cboFolder->setEnabled(m_chkFolder->isChecked());
    const bool bPlace = m_chkPlace->isChecked();
    m_cboPlace->setEnabled(bPlace);
    m_editPlace->setEnabled(bPlace);
    m_btnBrowse->setEnabled(bPlace);
    m_editPattern->setEnabled(m_chkPattern->isChecked());
    for (const CSizeFields* pFields : {&m_sizeAtLeast, &m_sizeAtMost}) {
        pFields->pValue->setEnabled(pFields->pBox->isChecked());
        pFields->pUnit->setEnabled(pFields->pBox->isChecked());
    }
    m_editExtensions->setEnabled(m_chkExtensions->isChecked());
    m_cboLeaveOne->setEnabled(m_chkLeaveOne->isChecked());
}

std::optional<std::uint64_t> CCheckTargetsDlg::SizeOf(const CSizeFields& fields,
                                                      const QString& strName, QString& strError) {
    bool bOk = false;
    const qulonglong nValue = fields.pValue->text().toULongLong(&bOk);
    if (fields.pValue->text().isEmpty() || !bOk) {
        strError = QStringLiteral("Enter a whole number for \"%1\".").arg(strName);
        return std::nullopt;
    }
    const std::size_t nUnit = static_cast<std::size_t>(std::max(0, fields.pUnit->currentIndex()));
    const std::uint64_t nBytes = UnitBytes[std::min(nUnit, UnitBytes.size() - 1)];
    if (nValue > std::numeric_limits<std::uint64_t>::max() / nBytes) {
        strError = QStringLiteral("The size for \"%1\" is too large.").arg(strName);
        return std::nullopt;
    }
    return nValue * nBytes;
}

bool CCheckTargetsDlg::RuleFromControls(CCheckRule& rule, QString& strError) const {
    rule = CCheckRule();
    const int nMode = m_pModes->checkedId();
    rule.m_eMode = nMode == static_cast<int>(CCheckRule::EMode::Uncheck)
                       ? CCheckRule::EMode::Uncheck
                   : nMode == static_cast<int>(CCheckRule::EMode::Add) ? CCheckRule::EMode::Add
                                                                       : CCheckRule::EMode::Check;
    rule.m_eTime = ValueOf(m_chkTime, m_cboTime, TimeValues, CCheckRule::ETime::Any);
    rule.m_eName = ValueOf(m_chkName, m_cboName, RelationValues, CCheckRule::ERelation::Any);
    rule.m_eFolder = ValueOf(m_chkFolder, m_cboFolder, RelationValues, CCheckRule::ERelation::Any);
    rule.m_ePlace = ValueOf(m_chkPlace, m_cboPlace, PlaceValues, CCheckRule::EPlace::Any);
    if (rule.m_ePlace != CCheckRule::EPlace::Any) {
        if (m_editPlace->text() == m_strChosenPlaceText) {
            rule.m_strPlace = m_strChosenPlace;
        } else {
            const QByteArray bytes = QFile::encodeName(m_editPlace->text().trimmed());
            rule.m_strPlace.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    }
    bool bOk = true;
    if (m_chkPattern->isChecked()) {
        rule.m_strPattern = m_editPattern->text().toStdString();
        if (rule.m_strPattern.empty()) {
            strError = QStringLiteral("Enter a pattern for \"The path matches\".");
            bOk = false;
        }
    }
    if (m_sizeAtLeast.pBox->isChecked()) {
        rule.m_nSizeAtLeast = SizeOf(m_sizeAtLeast, QStringLiteral("Size at least"), strError);
        bOk = bOk && rule.m_nSizeAtLeast.has_value();
    }
    if (m_sizeAtMost.pBox->isChecked()) {
        rule.m_nSizeAtMost = SizeOf(m_sizeAtMost, QStringLiteral("Size at most"), strError);
        bOk = bOk && rule.m_nSizeAtMost.has_value();
    }
    if (m_chkExtensions->isChecked()) {
        for (const QString& strPart : m_editExtensions->text().split(QLatin1Char(','))) {
            const QString strExtension = strPart.trimmed();
            if (!strExtension.isEmpty())
                rule.m_arrExtensions.push_back(strExtension.toStdString());
        }
        if (rule.m_arrExtensions.empty()) {
            strError = QStringLiteral("Enter one or more extensions, separated by commas.");
            bOk = false;
        }
    }
    rule.m_eLeaveOne =
        ValueOf(m_chkLeaveOne, m_cboLeaveOne, LeaveOneValues, CCheckRule::ELeaveOne::No);
    if (!bOk)
        return false;
    std::string strRuleError;
    if (!rule.Validate(strRuleError)) {
        strError = QString::fromStdString(strRuleError);
        return false;
    }
    return true;
}

CCheckRule CCheckTargetsDlg::Rule() const {
    if (m_acceptedRule)
        return *m_acceptedRule;
    CCheckRule rule;
    QString strError;
    RuleFromControls(rule, strError);
    return rule;
}

void CCheckTargetsDlg::OnChanged(bool bCount) {
    if (m_bShowing)
        return;
    EnableFields();
    CCheckRule rule;
    QString strError;
    const bool bValid = RuleFromControls(rule, strError);
    m_pError->setText(bValid ? QString() : strError);
    m_pError->setVisible(!bValid);
    m_pButtons->button(QDialogButtonBox::Ok)->setEnabled(bValid);
    if (!bValid) {
        // No count for a rule that cannot be applied; a count shown would belong to another.
        m_bCountDue = false;
        m_timerCount.stop();
        m_pCount->clear();
        return;
    }
    if (!bCount)
        return;
    m_bCountDue = true;
    // The timer is not restarted while it runs: counts come at most every CountDelayMs, and
    // the last change is always counted.
    if (!m_timerCount.isActive())
        m_timerCount.start();
}

void CCheckTargetsDlg::OnTyped() {
    OnChanged(m_rows.RowCount() <= m_nLiveTypingRows);
}

void CCheckTargetsDlg::FlushCount() {
    if (!m_bCountDue)
        return;
    m_bCountDue = false;
    m_timerCount.stop();
    Count();
    // Changes during the count wait their turn.
    m_timerCount.start();
}

void CCheckTargetsDlg::Count() {
    CCheckRule rule;
    QString strError;
    if (!RuleFromControls(rule, strError))
        return;
    CRuleResult result;
    std::string strRuleError;
    if (!EvaluateRule(m_rows, rule, m_checked, result, strRuleError)) {
        m_pError->setText(QString::fromStdString(strRuleError));
        m_pError->setVisible(true);
        m_pCount->clear();
        return;
    }
    const std::size_t nRows = result.arrRows.size();
    QString strText;
    switch (rule.m_eMode) {
    case CCheckRule::EMode::Check:
        strText = Rows(nRows) + QStringLiteral(" will be checked.");
        break;
    case CCheckRule::EMode::Uncheck:
        strText = Rows(nRows) + QStringLiteral(" will be unchecked.");
        break;
    case CCheckRule::EMode::Add:
        strText = Rows(nRows) + QStringLiteral(" will be added to the checks.");
        break;
    }
    if (rule.m_eLeaveOne != CCheckRule::ELeaveOne::No && result.nLeft > 0)
        strText += QStringLiteral(" %1 left unchecked to keep one target for each source.")
                       .arg(Rows(result.nLeft));
    m_pCount->setText(strText);
}

void CCheckTargetsDlg::OnBrowse() {
    const QString strText = m_editPlace->text();
    std::string strStart;
    if (strText == m_strChosenPlaceText) {
        strStart = m_strChosenPlace;
    } else {
        const QByteArray bytes = QFile::encodeName(strText.trimmed());
        strStart.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    const std::optional<std::string> folder = m_chooser ? m_chooser(this, strStart) : std::nullopt;
    if (!folder)
        return;
    m_strChosenPlace = *folder;
    m_strChosenPlaceText = QFile::decodeName(folder->c_str());
    m_editPlace->setText(m_strChosenPlaceText);
    OnChanged(true);
}

void CCheckTargetsDlg::accept() {
    CCheckRule rule;
    QString strError;
    std::string strRuleError;
    CRuleResult result;
    if (!RuleFromControls(rule, strError)) {
        OnChanged(false);
        return;
    }
    // The count shown may be a tenth of a second old, or older after typing in a long list;
    // what is applied is counted now.
    if (!EvaluateRule(m_rows, rule, m_checked, result, strRuleError)) {
        m_pError->setText(QString::fromStdString(strRuleError));
        m_pError->setVisible(true);
        return;
    }
    m_timerCount.stop();
    m_bCountDue = false;
    m_result = std::move(result);
    TovProfile::WriteString(ProfileSection, ProfileEntry, QString::fromStdString(rule.ToString()));
    m_acceptedRule = std::move(rule);
    QDialog::accept();
}
