#pragma once

#include "selection/FolderTreeCtrl.h"
#include "ui/Profile.h"

#include <QComboBox>
#include <QFile>
#include <QSettings>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

/// Helpers the widget tests share.
namespace TovTest {

/// Points every QSettings of the process at the temporary folder, so that tests never read or
/// write the user's profile; the journals of the commands a test runs go below it too
/// (XDG_STATE_HOME), never into the user's state folder.
inline void UseProfileIn(const QTemporaryDir& home) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
}

/// Empties the program's profile in the temporary folder, so that each test starts as a first
/// start.
inline void ClearProfile() {
    QSettings settings(QString::fromLatin1(TovProfile::Organization),
                       QString::fromLatin1(TovProfile::Application));
    settings.clear();
}

/// The child of a tree item with the given name bytes, or nullptr.
inline QTreeWidgetItem* Child(QTreeWidgetItem* pParent, const QByteArray& name) {
    for (int i = 0; i < pParent->childCount(); ++i) {
        if (pParent->child(i)->data(0, CFolderTreeCtrl::RoleBytes).toByteArray() == name)
            return pParent->child(i);
    }
    return nullptr;
}

/// Picks entry `nIndex` of the box with the arrow keys, as the user may (the box's list itself
/// is a popup that the offscreen platform handles poorly).
inline void Choose(QComboBox& box, int nIndex) {
    const bool bUp = nIndex + 1 < box.count();
    {
        // Placing the box next to the entry is no choice of the user's.
        const QSignalBlocker blocker(&box);
        box.setCurrentIndex(bUp ? nIndex + 1 : nIndex - 1);
    }
    QTest::keyClick(&box, bUp ? Qt::Key_Up : Qt::Key_Down);
    if (box.currentIndex() != nIndex)
        qFatal("the arrow key did not reach the entry");
}

} // namespace TovTest
