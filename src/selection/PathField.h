#pragma once

#include "selection/FolderTreeCtrl.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <string>

/// A field above a folder tree in which a path can be typed instead of clicked through: Enter
/// lists the tree down to it, selects it and, in a tree with check boxes, checks it. A path that
/// names nothing the tree can show is not shown; a line under the field says why until the text
/// is edited again, so that typing never raises a box. Enter goes no further than the field (a
/// dialog around it is not accepted by it). A leading "~" stands for the home folder; a relative
/// path is taken from the working folder.
class CPathField : public QWidget {
    Q_OBJECT

public:
    /// `tree` must outlive the field. `strTreeName` names the tree to a screen reader.
    CPathField(CFolderTreeCtrl& tree, const QString& strTreeName, QWidget* pParent = nullptr);

    /// Shows the typed path in the tree as Enter does. True when it is shown (and checked); false
    /// with the reason under the field, or for an empty field with nothing said. Touches the
    /// disk (a stat and the listings of the folders on the way).
    bool ShowTypedPath();

    /// Puts `strPath` (absolute, exact bytes) into the field as if it had been typed and shown,
    /// for a folder checked in the tree by other means (the command line); any message goes.
    /// Touches neither the disk nor the tree.
    void ShowPath(const std::string& strPath);

    /// The reason the last typed path was not shown; empty when it was, or after an edit.
    [[nodiscard]] QString Message() const { return m_wndMessage.text(); }

    QLineEdit m_wndEdit;
    QLabel m_wndMessage;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    /// The typed path as an absolute path of exact bytes, or false with `strError`.
    bool ResolveTypedPath(std::string& strPath, QString& strError) const;
    void ShowMessage(const QString& strText);

    // not owned: the tree beside the field
    CFolderTreeCtrl& m_tree;
};
