#pragma once

#include "platform/Drives.h"
#include "selection/DriveComboBoxEx.h"
#include "selection/FolderTreeCtrl.h"
#include "selection/PathField.h"
#include "ui/CaptionBand.h"

#include <QWidget>

#include <vector>

/// A pane of the left column: a caption band with the title, a band holding the drive box, and
/// the folder tree filling the rest. Choosing a drive in the box selects and expands it in the
/// tree; while the tree's input is off (a search runs) the choice is ignored, so that no item
/// the search holds is deleted.
///
/// The search and the frame commands reach the tree through the public `m_wndTree`.
class CTovLeftView : public QWidget {
    Q_OBJECT

public:
    CTovLeftView(const QString& strTitle, bool bShowFiles, const std::vector<CDriveInfo>& drives,
                 QWidget* pParent = nullptr);

    /// Height H of a drop-down-list combo box; the caption band is H - 2 high, the band behind
    /// the drive box H + 3.
    const int m_nComboHeight;
    const int m_nBandHeight;
    const int m_nDriveBandHeight;

    /// The width at which the tree shows the names of a usual path whole: a folder five levels
    /// below a drive (as in /home/user/Documents/Projects/Letters), with a name of twenty
    /// characters, its check box and icon, beside the vertical scroll bar. From the tree's font
    /// and style; touches no disk.
    [[nodiscard]] int UsualWidth() const;

    CCaptionBand m_bandCaption;
    CCaptionBand m_bandDrives;
    /// Child of `m_bandDrives`.
    CDriveComboBoxEx m_wndDrives;
    CFolderTreeCtrl m_wndTree;
    /// Between the drive band and the tree: a typed path is checked and shown in the tree.
    // not owned: a widget child of the view
    CPathField* m_pPathField = nullptr;

private:
    void OnSelchangeDrives(int nIndex);
};
