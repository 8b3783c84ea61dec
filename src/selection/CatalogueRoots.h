#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

class CFolderTreeCtrl;
class QWidget;

/// The window's way of putting a catalogue into the target tree: File > Add Catalogue...
namespace TovCatalogueRoots {

/// The file the user picked, as exact bytes; nullopt when the dialog was cancelled. Tests put
/// their own in the place of the file dialog.
using OpenChooser = std::function<std::optional<std::string>(QWidget* pParent)>;

/// Installs a chooser instead of the file dialog; an empty one shows the dialog again. Returns
/// the previous one.
OpenChooser SetOpenChooser(OpenChooser chooser);

/// Asks for a catalogue file ("Catalogues (*.tovcat)"), adds it to `targetTree`
/// (`CFolderTreeCtrl::AddCatalogue`), checks it and makes it the current item. A catalogue that
/// cannot be added (an older or damaged one, a file that is no catalogue) is refused in a box
/// with its reason, and the tree is left as it was. True when the catalogue is in the tree
/// afterwards (also when it was there already); false when cancelled or refused. Reads the file.
bool AddCatalogueInteractive(QWidget* pParent, CFolderTreeCtrl& targetTree);

} // namespace TovCatalogueRoots
