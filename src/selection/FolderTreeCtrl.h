#pragma once

#include "platform/Drives.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CCheckHitDelegate;

/// The tree in which the user picks what to search: the drives handed to `InitTree` as root
/// items, their folders (and, in the source tree, their files) listed only when an item is
/// expanded, and, in the left views, a check box on every item.
///
/// Checks are independent: checking a folder never checks or unchecks its children or its
/// parent. Collapsing an item deletes everything below it, checks included, and the next
/// expansion lists the disk afresh.
///
/// A large folder becomes items in batches: an expansion reads and orders the whole folder once,
/// but makes items only for its first `kFetchBatch` entries; the rest follow a batch at a time,
/// in the same order, as the user scrolls towards them (or asks for them: End, `ExpandToPath`,
/// `FetchMore`). A folder of 100,000 files so opens in about the time its names take to read.
/// Entries not yet items are unchecked, as every newly listed item is, so they change no count
/// or root; type-ahead finds only entries that are items.
///
/// The search engine holds item pointers of this tree across its yield steps. While input is
/// disabled (`EnableInput(false)`) nothing the user does deletes an item: clicks, double-clicks,
/// keys and drive choices are ignored, and a collapse requested by code keeps the children.
///
/// A tree that takes catalogues (`SetTakesCatalogues`, the target tree) shows each catalogue
/// added to it as a root of its own after the drives: a saved listing of a disk that need not
/// be plugged in, checked like a drive, with no children. Its path is the catalogue file's, so
/// that `CheckedRoots` hands it to the search, which reads it as a catalogue.
///
/// Items are created and deleted by the tree alone; change checks with `SetCheck` (or the
/// items' own `setCheckState`, which the tree notices as well).
///
/// Only the tree that has the keyboard focus draws its selection in the active highlight; the
/// others draw it in the inactive one, so that the user sees which tree Space acts on.
class CFolderTreeCtrl : public QTreeWidget {
    Q_OBJECT

public:
    /// Roles of the item data.
    enum ERole {
        /// QByteArray: for a root item its folder path, for any other item its name, each as
        /// the exact bytes the file system has (not necessarily UTF-8).
        RoleBytes = Qt::UserRole,
        /// int, an `EItemKind`.
        RoleKind,
    };
    /// `Catalogue`: a root item that stands for a catalogue file (see `AddCatalogue`).
    enum class EItemKind { Drive, Folder, File, Placeholder, Catalogue };

    /// `bShowFiles`: files are listed after the folders (the source tree). `bCheckBoxes`: every
    /// drive, folder and file has a check box (the left views; not the Select the Folder
    /// dialog). Both are fixed for the life of the tree.
    CFolderTreeCtrl(bool bShowFiles, bool bCheckBoxes, QWidget* pParent = nullptr);
    ~CFolderTreeCtrl() override;

    /// Empties the tree of its drives and inserts one root item per drive, in the given order;
    /// the catalogue roots stay, with their checks, after the drives. Removable,
    /// CD-ROM and remote drives always get an expand button and are not touched (a dead share
    /// would block even a stat of its mount point); a fixed drive gets one when its folder has
    /// something to show. A remote drive's mount point is not looked into either when it shows
    /// up as a sub-folder of another drive. The first drive that is neither removable
    /// nor CD-ROM is selected; without one nothing is selected. False when `drives` is empty.
    bool InitTree(const std::vector<CDriveInfo>& drives);

    /// The drive item `InitTree` selected, or null.
    [[nodiscard]] QTreeWidgetItem* InitialItem() const { return m_pInitialItem; }

    [[nodiscard]] bool ShowsFiles() const { return m_bShowFiles; }
    [[nodiscard]] bool HasCheckBoxes() const { return m_bCheckBoxes; }

    /// Turns mouse and key input (and expanding, collapsing and drive choices) on or off.
    void EnableInput(bool bEnable);
    [[nodiscard]] bool IsInputEnabled() const { return m_bInputEnabled; }

    /// The full path of an item as exact bytes: a root item's own folder, below it the names
    /// joined with "/", never a trailing "/" (except the root "/" itself). Empty for null.
    [[nodiscard]] std::string GetItemPath(const QTreeWidgetItem* pItem) const;

    [[nodiscard]] bool IsItemChecked(const QTreeWidgetItem* pItem) const;
    /// Checks or unchecks one item; placeholders and trees without check boxes ignore it.
    void SetCheck(QTreeWidgetItem* pItem, bool bCheck);
    /// Unchecks every checked item.
    void ClearChecks();

    /// The first checked item in depth-first pre-order, or null.
    [[nodiscard]] QTreeWidgetItem* GetFirstCheckedItem() const;
    /// The next checked item after `pItem` in pre-order, its children included, or null.
    [[nodiscard]] QTreeWidgetItem* GetNextCheckedItem(QTreeWidgetItem* pItem) const;
    /// The next checked item after `pItem`'s whole branch in pre-order, or null: a checked
    /// folder covers its subtree, so checks inside it are passed over.
    [[nodiscard]] QTreeWidgetItem* GetNextCheckedBranch(QTreeWidgetItem* pItem) const;
    /// The number of checked items, those inside a checked branch included. Kept up to date
    /// as checks change, so asking costs nothing.
    [[nodiscard]] int GetCheckedCount() const { return m_nCheckedCount; }

    /// The paths of the checked items that have no checked ancestor, in tree order: what a
    /// search takes as its roots.
    [[nodiscard]] std::vector<std::string> CheckedRoots() const;

    /// Selects the root item of the drive at `strPath` and, unless it is expanded already,
    /// expands it, so that it is listed afresh. Other drives are left as they are. Does
    /// nothing while input is disabled; false when no root has that path or input is off.
    bool SelectDrive(const std::string& strPath);

    /// Lists the folders from the root that holds the absolute, normalised `strPath` (the root
    /// with the longest matching folder) down to the path's parent, expanding each, and selects
    /// the path's item. Returns it, or null when no root holds the path, the tree does not
    /// list it (a file in a tree without files, a folder that cannot be read) or input is off.
    QTreeWidgetItem* ExpandToPath(const std::string& strPath);

    /// Scrolls so that `pItem` is in view with as many of the rows above it as fit, the folders
    /// it lies in among them: at once when the tree is on the screen, else when it is shown, at
    /// the size its window gives it, before its first paint (a tree not yet shown has no height
    /// to scroll in, and a scroll made then leaves the rows above the item out of view). A
    /// later call replaces an earlier one; nothing happens if the item is deleted first.
    void ScrollToItemWhenShown(QTreeWidgetItem* pItem);

    /// Entries a folder item makes into items at a time: more than any screen shows, so that
    /// the rows below the visible ones are always there to scroll to.
    static constexpr std::size_t kFetchBatch = 1000;

    /// Whether the listing of `pItem`'s folder has entries that are not items yet.
    [[nodiscard]] bool CanFetchMore(const QTreeWidgetItem* pItem) const;
    /// Appends the next `kFetchBatch` entries of `pItem`'s folder (fewer at the end) as items,
    /// from the listing its expansion read; sub-folders are looked into for their expand
    /// buttons now. Does nothing when `CanFetchMore` is false.
    void FetchMore(QTreeWidgetItem* pItem);

    /// Where the check box of an item is drawn, in viewport coordinates; empty for an item
    /// without one or one that is not laid out.
    [[nodiscard]] QRect CheckBoxRect(const QTreeWidgetItem* pItem) const;

    /// The icon of a drive of the given type (shared with the drive boxes).
    [[nodiscard]] static QIcon DriveIcon(EDriveType type);

    /// Whether `AddCatalogue` takes catalogues: true for the target tree only, since the
    /// search refuses a catalogue as a source. Off by default.
    void SetTakesCatalogues(bool bTakes) { m_bTakesCatalogues = bTakes; }
    [[nodiscard]] bool TakesCatalogues() const { return m_bTakesCatalogues; }

    /// Reads what the catalogue at the absolute `path` says of itself (`CCatalogue::ReadInfo`,
    /// which reads and checks the whole file) and appends it as an unchecked catalogue root
    /// after the other roots, captioned with its name, what it lists, when it was made and how
    /// many files it holds ("backup.tovcat (catalogue of 'Backup' made 25 Dec 2026, 12 345
    /// files)"). A catalogue already in the tree is not added twice: true, and the existing
    /// root is returned in `ppItem`. False with `strError` ("... is damaged (...); nothing of
    /// it was read", "... is not a catalogue this version can read (...)") when it cannot be
    /// read, when the path is not absolute, when the tree takes no catalogues, or while input
    /// is off (a running search holds the tree's roots). Emits `cataloguesChanged` when it
    /// adds one.
    bool AddCatalogue(const std::string& path, std::string& strError,
                      QTreeWidgetItem** ppItem = nullptr);
    /// Removes a catalogue root (its check with it) and emits `cataloguesChanged`. False, and
    /// nothing happens, for any other item, null, or while input is off. Never touches the
    /// catalogue file.
    bool RemoveCatalogue(QTreeWidgetItem* pItem);
    /// The paths of the catalogue roots, in tree order.
    [[nodiscard]] std::vector<std::string> Catalogues() const;
    [[nodiscard]] static bool IsCatalogueItem(const QTreeWidgetItem* pItem);

signals:
    /// `GetCheckedCount` changed.
    void checkedCountChanged();
    /// A catalogue root was added or removed (`Catalogues` changed).
    void cataloguesChanged();

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    /// On a catalogue root: a menu with Remove Catalogue.
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    /// Delete on a catalogue root is the tree's, before any shortcut of the window.
    bool event(QEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    /// Every row is drawn from this option: without the focus its highlight is the inactive one.
    void initViewItemOption(QStyleOptionViewItem* pOption) const override;
    /// Both list more of a large folder when its last item comes near the visible rows.
    void verticalScrollbarValueChanged(int nValue) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    bool viewportEvent(QEvent* pEvent) override;

private:
    friend class CFolderTreeItem;
    /// The part of a folder's listing that is not items yet (FolderTreeCtrl.cpp).
    struct CPendingFolder;

    void OnItemExpanded(QTreeWidgetItem* pItem);
    void OnItemCollapsed(QTreeWidgetItem* pItem);
    void OnCheckChanged(bool bChecked);

    /// Lists the folder of `pParent` below it: folders first, then (when files are shown) the
    /// files, each in name order. A folder that cannot be listed gets no children. Only the
    /// first batch becomes items; the rest of the listing waits in `m_mapPending`.
    void FillFolder(QTreeWidgetItem* pParent, const std::string& strFolder);
    /// Makes items of `pending`'s entries up to, not including, `nEnd` below `pParent`. `fd` is
    /// the folder open, or -1 to open it by its path when a sub-folder needs looking into.
    void AddPendingItems(QTreeWidgetItem* pParent, CPendingFolder& pending, std::size_t nEnd,
                         int fd);
    /// Lists batches of `pParent`'s folder until its entry `nPosition` (in item order) is an
    /// item. Returns that child, or null when the listing has no such entry.
    QTreeWidgetItem* FetchUpTo(QTreeWidgetItem* pParent, std::size_t nPosition);
    /// The child of `pParent` named exactly `name`, listing batches up to it when it is not an
    /// item yet; null when the folder's listing has no such name.
    QTreeWidgetItem* FindChild(QTreeWidgetItem* pParent, const QByteArray& name);
    /// Lists batches of every open large folder whose last item is within two pages below the
    /// visible rows, until none is.
    void FetchNearVisibleRows();
    /// Lists the rest of every large folder that is laid out (not inside a collapsed branch).
    void FetchAllLaidOut();
    /// Makes the scroll that `ScrollToItemWhenShown` left for the show, while the tree is shown
    /// and not yet painted.
    void ScrollToPendingItem();
    /// Deletes every child of `pItem` and forgets their checks.
    void DeleteChildren(QTreeWidgetItem* pItem);
    void AddPlaceholder(QTreeWidgetItem* pParent);
    [[nodiscard]] QTreeWidgetItem* NewEntryItem(const QByteArray& name, EItemKind kind) const;
    [[nodiscard]] bool OnCheckBox(const QPoint& pos, QTreeWidgetItem*& pItem) const;
    void ToggleCheck(QTreeWidgetItem* pItem);
    /// Walks pre-order from `pItem` to the next checked item; `bDescend` tells whether the
    /// first step may enter `pItem`'s children.
    [[nodiscard]] QTreeWidgetItem* FindNextChecked(QTreeWidgetItem* pItem, bool bDescend) const;

    bool m_bInputEnabled = true;
    bool m_bTakesCatalogues = false;
    const bool m_bShowFiles;
    const bool m_bCheckBoxes;
    /// Swallows the rest of a click whose press toggled a check box.
    bool m_bSwallowClick = false;
    /// Batches are being listed: the scroll bar moves meanwhile, and must not start more.
    bool m_bFetching = false;
    int m_nCheckedCount = 0;
    /// The focus policy to give back when input is enabled again.
    Qt::FocusPolicy m_focusPolicy = Qt::StrongFocus;
    /// Owned by the tree (as its child).
    CCheckHitDelegate* m_pDelegate = nullptr;
    /// Not owned: one of the tree's root items, or null.
    QTreeWidgetItem* m_pInitialItem = nullptr;
    /// The folders of the remote drives given to `InitTree`: mount points never looked into
    /// before the user opens them, wherever they show up.
    std::vector<std::string> m_remoteRoots;
    /// Folder items whose listing is not all items yet, with the rest of it. An entry goes when
    /// the last batch is listed or when the item's children are deleted (not owned: the keys
    /// are the tree's items).
    std::unordered_map<QTreeWidgetItem*, std::unique_ptr<CPendingFolder>> m_mapPending;
    /// The item `ScrollToItemWhenShown` left for the show; invalid when there is none, or once
    /// the tree has been painted.
    QPersistentModelIndex m_scrollPending;
};
