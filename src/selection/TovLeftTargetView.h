#pragma once

#include "selection/TovLeftView.h"

#include <string>
#include <vector>

/// The lower pane of the left column, in which the user checks target disks or folders (its tree
/// lists folders only), and catalogues of disks that need not be plugged in.
///
/// The catalogues in the tree are remembered in the profile ("TargetCatalogues"/"Count" and
/// "Catalogue1", ...: each path percent-encoded, so that any bytes of a name survive) whenever
/// one is added or removed, and come back when the view is made. One that is no longer a
/// catalogue this version reads (gone, unplugged, damaged, replaced by another file) is left
/// out, with its reason in `CataloguesLeftOut`, and dropped from the profile: a list of dead
/// entries that come back would only say the same thing at every start.
class CTovLeftTargetView : public CTovLeftView {
    Q_OBJECT

public:
    /// Reads the profile and the catalogues it names (each read whole and checked).
    explicit CTovLeftTargetView(const std::vector<CDriveInfo>& drives, QWidget* pParent = nullptr);

    /// What was left out of the remembered catalogues when the view was made: one message each
    /// ("cannot read catalogue /x/backup.tovcat: No such file or directory"), for the frame to
    /// tell; empty when every one came back.
    [[nodiscard]] const std::vector<std::string>& CataloguesLeftOut() const {
        return m_cataloguesLeftOut;
    }

    static constexpr const char* CataloguesSection = "TargetCatalogues";

private:
    /// Adds the catalogues the profile names to the tree, unchecked.
    void RestoreCatalogues();
    /// Writes the tree's catalogues to the profile.
    void SaveCatalogues();

    std::vector<std::string> m_cataloguesLeftOut;
    /// Entries the profile held when last read or written, so that fewer leave no stale ones.
    int m_nStoredCatalogues = 0;
};
