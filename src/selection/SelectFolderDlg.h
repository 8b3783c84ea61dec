#pragma once

#include "platform/Drives.h"
#include "selection/DriveComboBoxEx.h"
#include "selection/FolderTreeCtrl.h"
#include "selection/PathField.h"

#include <QDialog>
#include <QFrame>
#include <QPushButton>

#include <string>
#include <vector>

/// "Select the Folder": picks the folder into which checked files are moved. A drive box, a
/// field in which a path can be typed (Enter selects it in the tree), a tree of drives and
/// folders (no files, no check boxes) and New Folder, which makes a folder in the selected one;
/// the answer is the tree's selected item. Neither the folder's existence nor write access is
/// tested here.
class CSelectFolderDlg : public QDialog {
    Q_OBJECT

public:
    /// Lists `drives` in the box and the tree, all collapsed, with the first drive that is
    /// neither removable nor CD-ROM selected.
    explicit CSelectFolderDlg(const std::vector<CDriveInfo>& drives, QWidget* pParent = nullptr);

    /// The folder chosen with OK, as exact bytes ("/" or a path without a trailing "/"); empty
    /// until the dialog was accepted.
    [[nodiscard]] const std::string& Path() const { return m_strPath; }

    /// OK: takes the tree's selected item; with none the dialog ends as cancelled.
    void accept() override;

    /// New Folder: asks a name (in the input dialog named "newFolderName"), makes the folder in
    /// the selected one and selects it. A name that is empty, "." or "..", or holds "/", and a
    /// failure of the system, are refused in a box; without a selection nothing is asked.
    void OnNewFolder();

    std::string m_strPath;
    CFolderTreeCtrl m_wndTree;
    CDriveComboBoxEx m_wndDrives;
    CPathField m_wndPath;
    QPushButton m_btnNewFolder;
    QPushButton m_btnOk;
    QPushButton m_btnCancel;
    QFrame m_lineAboveButtons;

private:
    void OnSelchangeDrives(int nIndex);
};
