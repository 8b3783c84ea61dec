#include "selection/DriveComboBoxEx.h"

#include "selection/FolderTreeCtrl.h"

#include <QByteArray>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStylePainter>

#include <algorithm>

CDriveComboBoxEx::CDriveComboBoxEx(bool bEditable, QWidget* pParent) : QComboBox(pParent) {
    if (bEditable) {
        // Typed text must never pick an entry. Slots run in the order they were connected, so
        // these two bracket the box's own handling of the end of an edit, connected in
        // setLineEdit, which picks the entry that has the typed text.
        auto* pEdit = new QLineEdit(this);
        connect(pEdit, &QLineEdit::editingFinished, this, [this] { m_bEditFinishing = true; });
        setLineEdit(pEdit);
        connect(pEdit, &QLineEdit::editingFinished, this, [this] { m_bEditFinishing = false; });
        setCompleter(nullptr);
        // Return inserts nothing and looks for no equal entry.
        setDuplicatesEnabled(true);
    }
    // Drives keep the order in which they are listed.
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    connect(this, &QComboBox::activated, this, [this](int nIndex) {
        if (!m_bEditFinishing)
            emit driveChosen(nIndex);
    });
}

void CDriveComboBoxEx::FillDrives(const std::vector<CDriveInfo>& drives) {
    const QSignalBlocker blocker(this);
    clear();
    m_nInitialIndex = -1;
    for (const CDriveInfo& drive : drives) {
        addItem(CFolderTreeCtrl::DriveIcon(drive.type), QString::fromStdString(drive.DisplayText()),
                QByteArray::fromStdString(drive.strPath));
        if (m_nInitialIndex < 0 && drive.type == EDriveType::Fixed)
            m_nInitialIndex = count() - 1;
    }
    setCurrentIndex(m_nInitialIndex);
}

std::string CDriveComboBoxEx::DrivePath(int nIndex) const {
    if (nIndex < 0 || nIndex >= count())
        return {};
    return itemData(nIndex).toByteArray().toStdString();
}

QString CDriveComboBoxEx::ShownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return ShownText(option);
}

QString CDriveComboBoxEx::ShownText(const QStyleOptionComboBox& option) const {
    if (isEditable())
        return option.currentText;
    // The room the style gives the label: the edit field, less the icon and the gap after it,
    // less the pixel it leaves on either side of the text.
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const int nIcon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    const int nRoom = std::max(0, field.width() - nIcon - 2);
    return QFontMetrics(font()).elidedText(option.currentText, Qt::ElideRight, nRoom);
}

void CDriveComboBoxEx::paintEvent(QPaintEvent* pEvent) {
    if (isEditable()) {
        QComboBox::paintEvent(pEvent);
        return;
    }
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = ShownText(option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
