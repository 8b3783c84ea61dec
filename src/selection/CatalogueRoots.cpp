#include "selection/CatalogueRoots.h"

#include "selection/FolderTreeCtrl.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <utility>

namespace TovCatalogueRoots {

namespace {
OpenChooser& Chooser() {
    static OpenChooser s_chooser;
    return s_chooser;
}
} // namespace

OpenChooser SetOpenChooser(OpenChooser chooser) {
    return std::exchange(Chooser(), std::move(chooser));
}

bool AddCatalogueInteractive(QWidget* pParent, CFolderTreeCtrl& targetTree) {
    std::optional<std::string> path;
    if (Chooser()) {
        path = Chooser()(pParent);
    } else {
        const QString strPath =
            QFileDialog::getOpenFileName(pParent, QStringLiteral("Add Catalogue"), QDir::homePath(),
                                         QStringLiteral("Catalogues (*.tovcat);;All files (*)"));
        if (!strPath.isEmpty())
            path = QFile::encodeName(strPath).toStdString();
    }
    if (!path || path->empty())
        return false;
    std::string strError;
    QTreeWidgetItem* pItem = nullptr;
    if (!targetTree.AddCatalogue(*path, strError, &pItem)) {
        TovMessageBox::Refuse(
            pParent,
            QStringLiteral("The catalogue cannot be added:\n%1").arg(QString::fromUtf8(strError)));
        return false;
    }
    // Added to be searched: checked at once, and shown.
    targetTree.SetCheck(pItem, true);
    targetTree.setCurrentItem(pItem);
    targetTree.scrollToItem(pItem);
    return true;
}

} // namespace TovCatalogueRoots
