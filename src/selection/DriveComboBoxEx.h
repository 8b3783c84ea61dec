#pragma once

#include "platform/Drives.h"

#include <QComboBox>
#include <QStyleOptionComboBox>

#include <string>
#include <vector>

/// The drive box above a folder tree: one entry per drive, with the drive's icon and the same
/// text as the drive's root item in the tree. Owners react to `driveChosen`, which only a
/// choice of the user raises: filling the box leaves the tree alone.
class CDriveComboBoxEx : public QComboBox {
    Q_OBJECT

public:
    /// `bEditable`: the box has an edit field (the Select the Folder dialog). What is typed
    /// there chooses nothing; only picking an entry does.
    explicit CDriveComboBoxEx(bool bEditable = false, QWidget* pParent = nullptr);

    /// Lists the drives in the given order and shows the first fixed disk; with none, no entry
    /// is shown. Emits no `activated`.
    void FillDrives(const std::vector<CDriveInfo>& drives);

    /// The index of the first fixed disk, or -1.
    [[nodiscard]] int InitialIndex() const { return m_nInitialIndex; }

    /// The folder path (exact bytes) of the drive at `nIndex`; empty for an index out of range.
    [[nodiscard]] std::string DrivePath(int nIndex) const;

    /// The text the closed box shows for its entry: the whole text where it fits beside the
    /// icon, else its start ending in "…". The entry's own text (and what a screen reader hears)
    /// stays whole. An editable box shows its edit field instead and returns the whole text.
    [[nodiscard]] QString ShownText() const;

signals:
    /// The user picked the entry at `nIndex` from the list or with the arrow keys.
    void driveChosen(int nIndex);

protected:
    /// A non-editable box paints its text as `ShownText`; Qt's styles would cut it off.
    void paintEvent(QPaintEvent* pEvent) override;

private:
    [[nodiscard]] QString ShownText(const QStyleOptionComboBox& option) const;

    int m_nInitialIndex = -1;
    /// Set while the edit field reports the end of an edit, during which the box itself picks
    /// an entry whose text equals the typed one; that is no choice of the user's.
    bool m_bEditFinishing = false;
};
