#include "options/LeaveOutPage.h"

#include "options/PageKeys.h"
#include "ui/Profile.h"

#include <QAction>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

const QString SettingsSection = QStringLiteral("Settings");
/// The "Leave out" list, one pattern a line; an empty value is an empty list.
const QString LeaveOutEntry = QStringLiteral("LeaveOut");

QString FromUtf8(const std::string& str) {
    return QString::fromUtf8(str.data(), static_cast<qsizetype>(str.size()));
}

/// The defaults in their order, then the patterns of `current` that are none of them.
std::vector<std::string> WithDefaultsRestored(const std::vector<std::string>& current) {
    const std::span<const std::string_view> defaults = CPathPatterns::Defaults();
    std::vector<std::string> texts(defaults.begin(), defaults.end());
    for (const std::string& strPattern : current)
        if (std::find(defaults.begin(), defaults.end(), strPattern) == defaults.end())
            texts.push_back(strPattern);
    return texts;
}

} // namespace

CLeaveOutPage::CLeaveOutPage(QWidget* pParent) : QWidget(pParent) {
    auto* pLabel = new QLabel(QStringLiteral("Leave out:"), this);
    pLabel->setObjectName(QStringLiteral("leaveOutLabel"));
    m_pPatternEdit = new QLineEdit(this);
    m_pPatternEdit->setObjectName(QStringLiteral("pattern"));
    m_pPatternEdit->setAccessibleName(QStringLiteral("Pattern to leave out"));
    m_pPatternEdit->setPlaceholderText(QStringLiteral("*.tmp or .git/"));
    pLabel->setBuddy(m_pPatternEdit);
    // No mnemonics: Alt and a letter belong to the menus of the window around the page.
    m_pAddButton = new QPushButton(QStringLiteral("Add"), this);
    m_pAddButton->setObjectName(QStringLiteral("addPattern"));
    // Enter in the field adds; no button may become a dialog's default on top of that.
    m_pAddButton->setAutoDefault(false);
    m_pRemoveButton = new QPushButton(QStringLiteral("Remove"), this);
    m_pRemoveButton->setObjectName(QStringLiteral("removePattern"));
    m_pRemoveButton->setAutoDefault(false);
    m_pRemoveButton->setToolTip(QStringLiteral("Removes the selected patterns (Delete)"));
    m_pRestoreButton = new QPushButton(QStringLiteral("Restore Defaults"), this);
    m_pRestoreButton->setObjectName(QStringLiteral("restoreDefaults"));
    m_pRestoreButton->setAutoDefault(false);
    m_pRestoreButton->setToolTip(
        QStringLiteral("Puts back the default patterns that are missing; your own stay"));

    m_pHint = new QLabel(QStringLiteral("Names, or paths below the search roots; a pattern ending "
                                        "in / leaves out a folder and what it holds."),
                         this);
    m_pHint->setObjectName(QStringLiteral("leaveOutHint"));
    m_pHint->setWordWrap(true);
    // A refusal stays below the field, in the hint's place, until the field changes.
    m_pMessage = new QLabel(this);
    m_pMessage->setObjectName(QStringLiteral("leaveOutMessage"));
    m_pMessage->setWordWrap(true);
    m_pMessage->setTextFormat(Qt::PlainText);
    m_pMessage->hide();
    // Both are as wide as the page gives; their own width hint would widen the start bar.
    for (QLabel* pText : {m_pHint, m_pMessage})
        pText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_pList = new QListWidget(this);
    m_pList->setObjectName(QStringLiteral("leftOut"));
    m_pList->setAccessibleName(QStringLiteral("Left out"));
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The patterns run in lines, as words do, so that the defaults show whole in the height of
    // the other pages; it scrolls for more.
    m_pList->setFlow(QListView::LeftToRight);
    m_pList->setWrapping(true);
    m_pList->setResizeMode(QListView::Adjust);
    m_pList->setSpacing(1);
    m_pList->setMinimumHeight(m_pList->fontMetrics().height() * 2 + 2 * m_pList->frameWidth());
    // Its own hint (a tall box) would make the whole start bar taller.
    m_pList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    auto* pDelete = new QAction(QStringLiteral("Remove"), m_pList);
    pDelete->setShortcut(QKeySequence::Delete);
    pDelete->setShortcutContext(Qt::WidgetShortcut);
    m_pList->addAction(pDelete);

    // The field and its buttons, below them the hint (or why a pattern was refused), then the
    // list.
    auto* pGrid = new QGridLayout(this);
    pGrid->setVerticalSpacing(3);
    pGrid->addWidget(pLabel, 0, 0);
    pGrid->addWidget(m_pPatternEdit, 0, 1);
    pGrid->addWidget(m_pAddButton, 0, 2);
    pGrid->addWidget(m_pRemoveButton, 0, 3);
    pGrid->addWidget(m_pRestoreButton, 0, 4);
    pGrid->addWidget(m_pHint, 1, 0, 1, 5);
    pGrid->addWidget(m_pMessage, 1, 0, 1, 5);
    pGrid->addWidget(m_pList, 2, 0, 1, 5);
    pGrid->setRowStretch(2, 1);
    pGrid->setColumnStretch(1, 1);

    // Tab follows the controls as they are read.
    setTabOrder(m_pPatternEdit, m_pAddButton);
    setTabOrder(m_pAddButton, m_pRemoveButton);
    setTabOrder(m_pRemoveButton, m_pRestoreButton);
    setTabOrder(m_pRestoreButton, m_pList);

    connect(m_pAddButton, &QPushButton::clicked, this, [this] { AddTyped(); });
    connect(m_pPatternEdit, &QLineEdit::returnPressed, this, [this] { AddTyped(); });
    connect(m_pPatternEdit, &QLineEdit::textChanged, this, [this] {
        ShowMessage(QString());
        UpdateButtons();
    });
    connect(m_pRemoveButton, &QPushButton::clicked, this, &CLeaveOutPage::RemoveSelected);
    connect(pDelete, &QAction::triggered, this, &CLeaveOutPage::RemoveSelected);
    connect(m_pRestoreButton, &QPushButton::clicked, this, &CLeaveOutPage::RestoreDefaults);
    connect(m_pList, &QListWidget::itemSelectionChanged, this, &CLeaveOutPage::UpdateButtons);

    ReadStored();
    ShowList(-1);
}

QString CLeaveOutPage::Message() const {
    return m_pMessage->text();
}

bool CLeaveOutPage::AddTyped() {
    const QString strText = m_pPatternEdit->text();
    if (strText.isEmpty())
        return false;
    const std::string strPattern = strText.toStdString();
    std::string strError;
    if (strText.contains(QLatin1Char('\n'))) {
        strError = "a pattern cannot hold a line break; ? matches one";
    } else {
        const std::vector<std::string>& texts = m_leftOut.Texts();
        const auto it = std::find(texts.begin(), texts.end(), strPattern);
        if (it != texts.end()) {
            ShowList(static_cast<int>(it - texts.begin()));
            strError = "'" + strPattern + "' is in the list already";
        }
    }
    if (strError.empty() && m_leftOut.Add(strPattern, strError)) {
        const int nAdded = static_cast<int>(m_leftOut.Texts().size()) - 1;
        m_pPatternEdit->clear();
        // Add, now disabled, would hand the focus on; the next pattern is typed here.
        m_pPatternEdit->setFocus(Qt::OtherFocusReason);
        ShowList(nAdded);
        OnListChanged();
        return true;
    }
    ShowMessage(FromUtf8(strError));
    m_pPatternEdit->setFocus(Qt::OtherFocusReason);
    return false;
}

void CLeaveOutPage::RemoveSelected() {
    std::vector<std::string> kept;
    int nFirstRemoved = -1;
    for (int nRow = 0; nRow < m_pList->count(); ++nRow) {
        if (m_pList->item(nRow)->isSelected()) {
            if (nFirstRemoved < 0)
                nFirstRemoved = nRow;
        } else {
            kept.push_back(m_leftOut.Texts()[static_cast<std::size_t>(nRow)]);
        }
    }
    if (nFirstRemoved < 0)
        return;
    // Each of them compiled when it was added, so all of them compile again.
    m_leftOut.Clear();
    std::string strError;
    m_leftOut.AddAll(kept, strError);
    const bool bHadFocus = m_pList->hasFocus();
    ShowList(std::min(nFirstRemoved, static_cast<int>(kept.size()) - 1));
    // An emptied list can take no more keys; the field is where the next step is.
    if (kept.empty() && bHadFocus)
        m_pPatternEdit->setFocus(Qt::OtherFocusReason);
    OnListChanged();
}

void CLeaveOutPage::RestoreDefaults() {
    const std::vector<std::string> texts = WithDefaultsRestored(m_leftOut.Texts());
    if (texts == m_leftOut.Texts())
        return;
    m_leftOut.Clear();
    std::string strError;
    m_leftOut.AddAll(texts, strError);
    ShowList(0);
    OnListChanged();
}

void CLeaveOutPage::keyPressEvent(QKeyEvent* pEvent) {
    if (!SwallowPageCloseKey(pEvent))
        QWidget::keyPressEvent(pEvent);
}

void CLeaveOutPage::ReadStored() {
    m_leftOut = CPathPatterns::WithDefaults();
    const QSettings settings(QString::fromLatin1(TovProfile::Organization),
                             QString::fromLatin1(TovProfile::Application));
    const QString strKey = SettingsSection + QLatin1Char('/') + LeaveOutEntry;
    if (!settings.contains(strKey))
        return;
    const QVariant value = settings.value(strKey);
    // A list or another type written by someone else: the defaults, and say so, since the
    // user may have had patterns of their own there.
    if (value.typeId() != QMetaType::QString) {
        ShowMessage(QStringLiteral("The stored Leave out list could not be read; the defaults "
                                   "are shown."));
        return;
    }
    m_leftOut.Clear();
    QStringList dropped;
    for (const QString& strLine : value.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        std::string strError;
        if (!m_leftOut.Add(strLine.toStdString(), strError))
            dropped.append(FromUtf8(strError));
    }
    if (!dropped.isEmpty())
        ShowMessage(QStringLiteral("Dropped from the stored list: ") +
                    dropped.join(QStringLiteral("; ")));
}

void CLeaveOutPage::OnListChanged() {
    QStringList lines;
    for (const std::string& strPattern : m_leftOut.Texts())
        lines.append(FromUtf8(strPattern));
    TovProfile::WriteString(SettingsSection, LeaveOutEntry, lines.join(QLatin1Char('\n')));
    emit LeftOutChanged();
}

void CLeaveOutPage::ShowList(int nCurrent) {
    m_pList->clear();
    for (const std::string& strPattern : m_leftOut.Texts())
        m_pList->addItem(FromUtf8(strPattern));
    if (nCurrent >= 0 && nCurrent < m_pList->count()) {
        m_pList->setCurrentRow(nCurrent, QItemSelectionModel::ClearAndSelect);
        m_pList->scrollToItem(m_pList->item(nCurrent));
    }
    UpdateButtons();
}

void CLeaveOutPage::ShowMessage(const QString& strMessage) {
    m_pMessage->setText(strMessage);
    m_pMessage->setVisible(!strMessage.isEmpty());
    m_pHint->setVisible(strMessage.isEmpty());
    // A screen reader on the field hears why it was refused.
    m_pPatternEdit->setAccessibleDescription(strMessage);
}

void CLeaveOutPage::UpdateButtons() {
    m_pAddButton->setEnabled(!m_pPatternEdit->text().isEmpty());
    m_pRemoveButton->setEnabled(!m_pList->selectedItems().isEmpty());
    m_pRestoreButton->setEnabled(WithDefaultsRestored(m_leftOut.Texts()) != m_leftOut.Texts());
}
