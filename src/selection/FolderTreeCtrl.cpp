#include "selection/FolderTreeCtrl.h"

#include "engine/Catalogue.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileIconProvider>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

/// Exposes where the style puts an item's check box, so that a press can be tested against
/// exactly the rectangle that is drawn.
class CCheckHitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The items are user-checkable for screen readers only: the tree toggles its checks by its
    // own rules, and the view's toggle on a click or Space would be a second one.
    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&,
                     const QModelIndex&) override {
        return false;
    }

    [[nodiscard]] QRect CheckRect(const QStyleOptionViewItem& base,
                                  const QModelIndex& index) const {
        QStyleOptionViewItem option(base);
        initStyleOption(&option, index);
        if (!(option.features & QStyleOptionViewItem::HasCheckIndicator))
            return {};
        const QWidget* pWidget = option.widget;
        QStyle* pStyle = pWidget != nullptr ? pWidget->style() : QApplication::style();
        return pStyle->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, pWidget);
    }
};

/// What an expansion read of a large folder and has not made into items yet. The listing is
/// the one the first batch came from, so that later batches continue the same order even when
/// the folder has changed since; only the expand buttons of sub-folders are looked up as their
/// batch comes.
struct CFolderTreeCtrl::CPendingFolder {
    CFolderListing listing;
    /// Entry numbers of `listing` in item order: the folders, then the files.
    std::vector<std::uint32_t> order;
    /// How many entries at the front of `order` are folders.
    std::size_t nFolders = 0;
    /// How many entries of `order` are items already.
    std::size_t nListed = 0;
    /// The names of remote mount points among the folders: never looked into.
    std::vector<std::string> remoteNames;

    [[nodiscard]] bool IsRemote(std::string_view name) const {
        return std::find(remoteNames.begin(), remoteNames.end(), name) != remoteNames.end();
    }
};

/// An item that tells its tree when its check changes, by whatever route, so that the count of
/// checked items never needs a walk over the tree.
class CFolderTreeItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    void setData(int nColumn, int nRole, const QVariant& value) override {
        if (nRole != Qt::CheckStateRole || nColumn != 0) {
            QTreeWidgetItem::setData(nColumn, nRole, value);
            return;
        }
        const bool bWasChecked = checkState(0) == Qt::Checked;
        QTreeWidgetItem::setData(nColumn, nRole, value);
        const bool bChecked = checkState(0) == Qt::Checked;
        if (bChecked != bWasChecked) {
            if (auto* pTree = qobject_cast<CFolderTreeCtrl*>(treeWidget()))
                pTree->OnCheckChanged(bChecked);
        }
    }
};

namespace {

using EItemKind = CFolderTreeCtrl::EItemKind;

EItemKind KindOf(const QTreeWidgetItem* pItem) {
    return static_cast<EItemKind>(pItem->data(0, CFolderTreeCtrl::RoleKind).toInt());
}

/// Names may hold bytes that are not UTF-8 and control characters (a newline): both are shown
/// as the replacement character, while the item keeps the real bytes for its path.
QString DisplayName(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

/// Sets a flag for its lifetime and gives it back its value after, so that guards can nest.
class CFetchGuard {
public:
    explicit CFetchGuard(bool& bFlag) : m_bFlag(bFlag), m_bWas(bFlag) { m_bFlag = true; }
    ~CFetchGuard() { m_bFlag = m_bWas; }
    CFetchGuard(const CFetchGuard&) = delete;
    CFetchGuard& operator=(const CFetchGuard&) = delete;

private:
    bool& m_bFlag;
    const bool m_bWas;
};

const QFileIconProvider& IconProvider() {
    static const QFileIconProvider s_provider;
    return s_provider;
}

QIcon FolderIcon() {
    static const QIcon s_icon = IconProvider().icon(QFileIconProvider::Folder);
    return s_icon;
}

/// The icon of a file by the type its name suggests; the content is not read, so that a large
/// folder lists quickly. One icon per type is kept.
QIcon FileIcon(const QString& strName) {
    static const QIcon s_generic = IconProvider().icon(QFileIconProvider::File);
    static QHash<QString, QIcon> s_byType;
    static const QMimeDatabase s_mimes;
    const QMimeType type = s_mimes.mimeTypeForFile(strName, QMimeDatabase::MatchExtension);
    const auto it = s_byType.constFind(type.name());
    if (it != s_byType.constEnd())
        return *it;
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = s_generic;
    s_byType.insert(type.name(), icon);
    return icon;
}

/// A card index for a saved listing of a disk; the style's detail-view icon where the theme
/// has none, so that a catalogue never looks like a drive or a folder.
QIcon CatalogueIcon() {
    static const QIcon s_icon =
        QIcon::fromTheme(QStringLiteral("x-office-address-book"),
                         QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    return s_icon;
}

/// "backup.tovcat (catalogue of 'Backup' made 25 Dec 2026, 12 345 files)": the file's name,
/// the label of the disk it lists (or the folder, where the disk has no label), the local day
/// it was made and its files.
QString CatalogueCaption(const std::string& path, const CCatalogueInfo& info) {
    const std::size_t nSlash = path.rfind('/');
    const QString strName = DisplayName(
        QByteArray::fromStdString(nSlash == std::string::npos ? path : path.substr(nSlash + 1)));
    QString strOf;
    if (info.roots.size() == 1) {
        const CCatalogueRoot& root = info.roots.front();
        strOf = QStringLiteral("of '%1' ")
                    .arg(DisplayName(QByteArray::fromStdString(
                        root.strLabel.empty() ? root.strPath : root.strLabel)));
    } else if (info.roots.size() > 1) {
        strOf = QStringLiteral("of %1 folders ").arg(info.roots.size());
    }
    // Day and month in the same words on every system, whatever its language.
    const QString strMade =
        QDateTime::fromSecsSinceEpoch(info.timeMade).toString(QStringLiteral("d MMM yyyy"));
    return QStringLiteral("%1 (catalogue %2made %3, %4 %5)")
        .arg(strName, strOf, strMade, QString::fromStdString(FormatByteCount(info.nFiles)),
             info.nFiles == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}

/// The whole path and each root the catalogue lists, for the tooltip.
QString CatalogueToolTip(const std::string& path, const CCatalogueInfo& info) {
    QString strTip =
        QStringLiteral("Catalogue %1").arg(DisplayName(QByteArray::fromStdString(path)));
    for (const CCatalogueRoot& root : info.roots) {
        strTip +=
            QStringLiteral("\nof %1").arg(DisplayName(QByteArray::fromStdString(root.strPath)));
        if (!root.strLabel.empty())
            strTip += QStringLiteral(" on '%1'")
                          .arg(DisplayName(QByteArray::fromStdString(root.strLabel)));
    }
    if (info.nWithoutDigest != 0)
        strTip +=
            QStringLiteral("\n%1 of its files have no content digest (they could not be read)")
                .arg(QString::fromStdString(FormatByteCount(info.nWithoutDigest)));
    return strTip;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Whether the entry is a folder; a link counts as what it points to.
bool IsFolderEntry(int dirFd, const char* name, unsigned char nType) {
    if (nType == DT_DIR)
        return true;
    if (nType != DT_LNK && nType != DT_UNKNOWN)
        return false;
    CFileStat stat;
    int nError = 0;
    return StatAt(dirFd, name, true, stat, nError) && stat.kind == EFileKind::Directory;
}

/// Whether the folder `name` (relative to `dirFd`) has something the tree would show: a
/// sub-folder or, when files are shown, a file that is not hidden. Stops at the first one.
/// Hidden folders count while hidden files do not, so a folder that holds nothing but hidden
/// files gets no expand button.
bool HasSubEntries(int dirFd, const char* name, bool bShowFiles) {
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool bFound = false;
    while (const dirent* entry = readdir(dir)) {
        if (IsDotOrDotDot(entry->d_name))
            continue;
        // Any entry but a hidden file qualifies when files are shown, whatever its kind.
        if ((bShowFiles && entry->d_name[0] != '.') ||
            IsFolderEntry(fd, entry->d_name, entry->d_type)) {
            bFound = true;
            break;
        }
    }
    closedir(dir);
    return bFound;
}

} // namespace

CFolderTreeCtrl::CFolderTreeCtrl(bool bShowFiles, bool bCheckBoxes, QWidget* pParent)
    : QTreeWidget(pParent), m_bShowFiles(bShowFiles), m_bCheckBoxes(bCheckBoxes),
      m_pDelegate(new CCheckHitDelegate(this)) {
    setItemDelegate(m_pDelegate);
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setExpandsOnDoubleClick(true);
    setAnimated(false);
    // The names fit the tree's width; a long one ends in "…".
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    setTextElideMode(Qt::ElideRight);
    m_focusPolicy = focusPolicy();

    connect(this, &QTreeWidget::itemExpanded, this, &CFolderTreeCtrl::OnItemExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CFolderTreeCtrl::OnItemCollapsed);
}

CFolderTreeCtrl::~CFolderTreeCtrl() {
    // The items go before the tree; their check changes must not reach a half-destroyed tree.
    blockSignals(true);
    m_mapPending.clear();
    clear();
}

namespace {

/// The colours of a selection in a view without the focus: the palette's inactive highlight, or,
/// where the palette gives both groups one highlight (the default palette of Qt's own styles
/// does), a pale mix of the highlight into the background with the normal text on it: still
/// visibly the selection, yet plainly not the focused one, in light and dark themes alike.
std::pair<QColor, QColor> InactiveSelectionColors(const QPalette& palette) {
    const QColor highlight = palette.color(QPalette::Inactive, QPalette::Highlight);
    if (highlight != palette.color(QPalette::Active, QPalette::Highlight))
        return {highlight, palette.color(QPalette::Inactive, QPalette::HighlightedText)};
    const QColor base = palette.color(QPalette::Inactive, QPalette::Base);
    const auto mix = [](int nBase, int nHighlight) {
        return nBase + (nHighlight - nBase) * 35 / 100;
    };
    const QColor pale(mix(base.red(), highlight.red()), mix(base.green(), highlight.green()),
                      mix(base.blue(), highlight.blue()));
    return {pale, palette.color(QPalette::Inactive, QPalette::Text)};
}

/// The name of `strRoot` when it lies directly in `strFolder`, else empty.
std::string_view NameInFolder(std::string_view strRoot, std::string_view strFolder) {
    const std::size_t nSlash = strRoot.rfind('/');
    if (nSlash == std::string_view::npos || nSlash + 1 == strRoot.size())
        return {};
    const std::string_view parent = nSlash == 0 ? std::string_view("/") : strRoot.substr(0, nSlash);
    return parent == strFolder ? strRoot.substr(nSlash + 1) : std::string_view();
}

} // namespace

QIcon CFolderTreeCtrl::DriveIcon(EDriveType type) {
    switch (type) {
    case EDriveType::Fixed:
        return IconProvider().icon(QFileIconProvider::Drive);
    case EDriveType::Removable:
        return QIcon::fromTheme(QStringLiteral("drive-removable-media"),
                                IconProvider().icon(QFileIconProvider::Drive));
    case EDriveType::CdRom:
        return QIcon::fromTheme(QStringLiteral("media-optical"),
                                IconProvider().icon(QFileIconProvider::Drive));
    case EDriveType::Remote:
        return IconProvider().icon(QFileIconProvider::Network);
    }
    return IconProvider().icon(QFileIconProvider::Drive);
}

bool CFolderTreeCtrl::InitTree(const std::vector<CDriveInfo>& drives) {
    const int nOldCount = m_nCheckedCount;
    // The catalogues are the user's, not the system's: they outlive a new list of drives.
    QList<QTreeWidgetItem*> catalogues;
    int nCataloguesChecked = 0;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        if (KindOf(topLevelItem(i)) != EItemKind::Catalogue)
            continue;
        QTreeWidgetItem* pCatalogue = takeTopLevelItem(i);
        nCataloguesChecked += IsItemChecked(pCatalogue) ? 1 : 0;
        catalogues.prepend(pCatalogue);
    }
    m_mapPending.clear();
    clear();
    m_nCheckedCount = nCataloguesChecked;
    m_pInitialItem = nullptr;
    m_remoteRoots.clear();
    bool bInitialChosen = false;

    QList<QTreeWidgetItem*> roots;
    roots.reserve(static_cast<qsizetype>(drives.size()));
    for (const CDriveInfo& drive : drives) {
        auto* pRoot = NewEntryItem(QByteArray::fromStdString(drive.strPath), EItemKind::Drive);
        pRoot->setText(0, DisplayName(QByteArray::fromStdString(drive.DisplayText())));
        pRoot->setIcon(0, DriveIcon(drive.type));
        switch (drive.type) {
        case EDriveType::Removable:
        case EDriveType::CdRom:
            // Touching a drive without a medium can take seconds; it shows what it has when
            // the user opens it.
            AddPlaceholder(pRoot);
            break;
        case EDriveType::Fixed:
        case EDriveType::Remote:
            if (!bInitialChosen) {
                m_pInitialItem = pRoot;
                bInitialChosen = true;
            }
            if (drive.type == EDriveType::Remote) {
                // A share whose server is gone blocks the first call on it for minutes.
                m_remoteRoots.push_back(drive.strPath);
                AddPlaceholder(pRoot);
            } else if (HasSubEntries(AT_FDCWD, drive.strPath.c_str(), m_bShowFiles)) {
                AddPlaceholder(pRoot);
            }
            break;
        }
        roots.append(pRoot);
    }
    addTopLevelItems(roots);
    addTopLevelItems(catalogues);
    setCurrentItem(m_pInitialItem);
    if (m_pInitialItem == nullptr)
        selectionModel()->clear();
    if (nOldCount != m_nCheckedCount)
        emit checkedCountChanged();
    return !drives.empty();
}

void CFolderTreeCtrl::EnableInput(bool bEnable) {
    if (bEnable == m_bInputEnabled)
        return;
    m_bInputEnabled = bEnable;
    m_bSwallowClick = false;
    if (bEnable) {
        setFocusPolicy(m_focusPolicy);
    } else {
        // A swallowed click must not move the focus either; the keyboard may still reach the
        // tree, where keys are ignored.
        m_focusPolicy = focusPolicy();
        setFocusPolicy(Qt::TabFocus);
    }
}

std::string CFolderTreeCtrl::GetItemPath(const QTreeWidgetItem* pItem) const {
    if (pItem == nullptr)
        return {};
    std::vector<const QTreeWidgetItem*> chain;
    std::size_t nLength = 0;
    for (const QTreeWidgetItem* p = pItem; p != nullptr; p = p->parent()) {
        chain.push_back(p);
        nLength += static_cast<std::size_t>(p->data(0, RoleBytes).toByteArray().size()) + 1;
    }
    std::string path;
    path.reserve(nLength);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const QByteArray bytes = (*it)->data(0, RoleBytes).toByteArray();
        if (it != chain.rbegin() && (path.empty() || path.back() != '/'))
            path += '/';
        path.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool CFolderTreeCtrl::IsItemChecked(const QTreeWidgetItem* pItem) const {
    return pItem != nullptr && pItem->checkState(0) == Qt::Checked;
}

void CFolderTreeCtrl::SetCheck(QTreeWidgetItem* pItem, bool bCheck) {
    if (pItem == nullptr || !m_bCheckBoxes || KindOf(pItem) == EItemKind::Placeholder)
        return;
    pItem->setCheckState(0, bCheck ? Qt::Checked : Qt::Unchecked);
}

void CFolderTreeCtrl::ClearChecks() {
    for (QTreeWidgetItem* pItem = GetFirstCheckedItem(); pItem != nullptr;
         pItem = GetNextCheckedItem(pItem))
        SetCheck(pItem, false);
}

QTreeWidgetItem* CFolderTreeCtrl::FindNextChecked(QTreeWidgetItem* pItem, bool bDescend) const {
    QTreeWidgetItem* pCurrent = pItem;
    // The row of the current item within its parent, so that each step to the next sibling
    // costs nothing; only the start's position is looked up.
    int nRow = indexFromItem(pCurrent).row();
    for (;;) {
        if (bDescend && pCurrent->childCount() > 0) {
            pCurrent = pCurrent->child(0);
            nRow = 0;
        } else {
            for (;;) {
                QTreeWidgetItem* pParent = pCurrent->parent();
                const int nSiblings =
                    pParent != nullptr ? pParent->childCount() : topLevelItemCount();
                if (nRow + 1 < nSiblings) {
                    ++nRow;
                    pCurrent = pParent != nullptr ? pParent->child(nRow) : topLevelItem(nRow);
                    break;
                }
                if (pParent == nullptr)
                    return nullptr;
                pCurrent = pParent;
                nRow = indexFromItem(pCurrent).row();
            }
        }
        bDescend = true;
        if (IsItemChecked(pCurrent))
            return pCurrent;
    }
}

QTreeWidgetItem* CFolderTreeCtrl::GetFirstCheckedItem() const {
    QTreeWidgetItem* pFirst = topLevelItem(0);
    if (pFirst == nullptr || IsItemChecked(pFirst))
        return pFirst;
    return FindNextChecked(pFirst, true);
}

QTreeWidgetItem* CFolderTreeCtrl::GetNextCheckedItem(QTreeWidgetItem* pItem) const {
    return pItem != nullptr ? FindNextChecked(pItem, true) : nullptr;
}

QTreeWidgetItem* CFolderTreeCtrl::GetNextCheckedBranch(QTreeWidgetItem* pItem) const {
    return pItem != nullptr ? FindNextChecked(pItem, false) : nullptr;
}

std::vector<std::string> CFolderTreeCtrl::CheckedRoots() const {
    std::vector<std::string> roots;
    for (QTreeWidgetItem* pItem = GetFirstCheckedItem(); pItem != nullptr;
         pItem = GetNextCheckedBranch(pItem))
        roots.push_back(GetItemPath(pItem));
    return roots;
}

bool CFolderTreeCtrl::SelectDrive(const std::string& strPath) {
    if (!m_bInputEnabled)
        return false;
    const QByteArray path = QByteArray::fromStdString(strPath);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRoot = topLevelItem(i);
        if (KindOf(pRoot) != EItemKind::Drive || pRoot->data(0, RoleBytes).toByteArray() != path)
            continue;
        setCurrentItem(pRoot);
        scrollToItem(pRoot);
        if (!pRoot->isExpanded()) {
            // A drive that looked empty when the drives were listed may have something now.
            if (pRoot->childCount() == 0)
                AddPlaceholder(pRoot);
            pRoot->setExpanded(true);
        }
        return true;
    }
    return false;
}

QTreeWidgetItem* CFolderTreeCtrl::ExpandToPath(const std::string& strPath) {
    if (!m_bInputEnabled || !strPath.starts_with('/'))
        return nullptr;
    QTreeWidgetItem* pItem = nullptr;
    std::size_t nRootLength = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRoot = topLevelItem(i);
        // A catalogue's files are not in the tree: a path below its name is in no root.
        if (KindOf(pRoot) != EItemKind::Drive)
            continue;
        const QByteArray root = pRoot->data(0, RoleBytes).toByteArray();
        const std::string_view folder(root.constData(), static_cast<std::size_t>(root.size()));
        const bool bHolds = strPath == folder || folder == "/" ||
                            (strPath.starts_with(folder) && strPath[folder.size()] == '/');
        if (bHolds && (pItem == nullptr || folder.size() > nRootLength)) {
            pItem = pRoot;
            nRootLength = folder.size();
        }
    }
    if (pItem == nullptr)
        return nullptr;
    std::size_t nStart = nRootLength;
    while (nStart < strPath.size()) {
        const std::size_t nEnd = std::min(strPath.find('/', nStart), strPath.size());
        const std::string_view name = std::string_view(strPath).substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (name.empty())
            continue;
        if (!pItem->isExpanded()) {
            // Lists the folder afresh, as a drive choice does: it may have changed since.
            if (pItem->childCount() == 0)
                AddPlaceholder(pItem);
            pItem->setExpanded(true);
        }
        QTreeWidgetItem* pChild =
            FindChild(pItem, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
        if (pChild == nullptr)
            return nullptr;
        pItem = pChild;
    }
    setCurrentItem(pItem);
    scrollToItem(pItem);
    return pItem;
}

QRect CFolderTreeCtrl::CheckBoxRect(const QTreeWidgetItem* pItem) const {
    if (pItem == nullptr || !m_bCheckBoxes)
        return {};
    const QModelIndex index = indexFromItem(pItem);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (!option.rect.isValid())
        return {};
    return m_pDelegate->CheckRect(option, index);
}

void CFolderTreeCtrl::OnCheckChanged(bool bChecked) {
    m_nCheckedCount += bChecked ? 1 : -1;
    emit checkedCountChanged();
}

QTreeWidgetItem* CFolderTreeCtrl::NewEntryItem(const QByteArray& name, EItemKind kind) const {
    auto* pItem = new CFolderTreeItem();
    pItem->setData(0, RoleBytes, name);
    pItem->setData(0, RoleKind, static_cast<int>(kind));
    if (kind == EItemKind::Placeholder) {
        pItem->setFlags(Qt::ItemIsEnabled);
        return pItem;
    }
    // User-checkable, so that a screen reader says the box is one; the tree still toggles the
    // checks itself (the delegate leaves them alone), so that a click on the box never selects
    // the item and a click elsewhere never toggles it.
    pItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled |
                    (m_bCheckBoxes ? Qt::ItemIsUserCheckable : Qt::NoItemFlags));
    if (m_bCheckBoxes)
        pItem->setCheckState(0, Qt::Unchecked);
    switch (kind) {
    case EItemKind::Drive:
        break;
    case EItemKind::Folder:
        pItem->setText(0, DisplayName(name));
        pItem->setIcon(0, FolderIcon());
        break;
    case EItemKind::File:
        pItem->setText(0, DisplayName(name));
        pItem->setIcon(0, FileIcon(pItem->text(0)));
        break;
    case EItemKind::Placeholder:
        break;
    case EItemKind::Catalogue:
        // Captioned from what the file says of itself (`AddCatalogue`); it lists nothing below.
        pItem->setIcon(0, CatalogueIcon());
        pItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        break;
    }
    return pItem;
}

void CFolderTreeCtrl::AddPlaceholder(QTreeWidgetItem* pParent) {
    pParent->addChild(NewEntryItem({}, EItemKind::Placeholder));
}

void CFolderTreeCtrl::DeleteChildren(QTreeWidgetItem* pItem) {
    if (pItem->childCount() == 0)
        return;
    // A selection inside the branch moves up to the item, as it does when a branch closes.
    for (QTreeWidgetItem* p = currentItem(); p != nullptr; p = p->parent()) {
        if (p->parent() == pItem) {
            setCurrentItem(pItem);
            break;
        }
    }
    int nForgotten = 0;
    m_mapPending.erase(pItem);
    const QList<QTreeWidgetItem*> children = pItem->takeChildren();
    for (QTreeWidgetItem* pChild : children) {
        // The taken items are out of the tree: count their checks, and forget the listings of
        // the large folders among them, by a plain walk.
        std::vector<QTreeWidgetItem*> stack{pChild};
        while (!stack.empty()) {
            QTreeWidgetItem* p = stack.back();
            stack.pop_back();
            if (p->checkState(0) == Qt::Checked)
                ++nForgotten;
            if (!m_mapPending.empty())
                m_mapPending.erase(p);
            for (int i = 0; i < p->childCount(); ++i)
                stack.push_back(p->child(i));
        }
    }
    qDeleteAll(children);
    if (nForgotten != 0) {
        m_nCheckedCount -= nForgotten;
        emit checkedCountChanged();
    }
}

void CFolderTreeCtrl::FillFolder(QTreeWidgetItem* pParent, const std::string& strFolder) {
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const CFileDescriptor folder(fd);
    const CWaitCursor waitCursor;
    auto pPending = std::make_unique<CPendingFolder>();
    CPendingFolder& pending = *pPending;
    int nError = 0;
    // A listing cut short by an error still shows what was read.
    (void)pending.listing.Read(fd, nError);
    const CFolderListing& listing = pending.listing;

    // Remote mount points in this folder are folders, and are neither stat'ed nor listed.
    for (const std::string& strRoot : m_remoteRoots) {
        if (const std::string_view name = NameInFolder(strRoot, strFolder); !name.empty())
            pending.remoteNames.emplace_back(name);
    }
    // Every entry's kind is needed before the first batch, since all folders come first.
    std::vector<std::uint32_t> files;
    pending.order.reserve(listing.Count());
    for (std::size_t i = 0; i < listing.Count(); ++i) {
        if ((!pending.remoteNames.empty() && pending.IsRemote(listing.Name(i))) ||
            IsFolderEntry(fd, listing.CName(i), listing.Type(i)))
            pending.order.push_back(static_cast<std::uint32_t>(i));
        else if (m_bShowFiles)
            files.push_back(static_cast<std::uint32_t>(i));
    }
    pending.nFolders = pending.order.size();
    pending.order.insert(pending.order.end(), files.begin(), files.end());

    AddPendingItems(pParent, pending, std::min(kFetchBatch, pending.order.size()), fd);
    if (pending.nListed < pending.order.size())
        m_mapPending[pParent] = std::move(pPending);
}

void CFolderTreeCtrl::AddPendingItems(QTreeWidgetItem* pParent, CPendingFolder& pending,
                                      std::size_t nEnd, int fd) {
    const CFolderListing& listing = pending.listing;
    // Sub-folders of a later batch are looked into through the folder opened anew: holding a
    // descriptor per open large folder would take from what a search may open.
    std::optional<CFileDescriptor> reopened;
    if (fd < 0 && pending.nListed < std::min(nEnd, pending.nFolders)) {
        reopened.emplace(open(GetItemPath(pParent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        fd = reopened->Get();
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(nEnd - std::min(nEnd, pending.nListed)));
    for (; pending.nListed < nEnd; ++pending.nListed) {
        const std::size_t i = pending.order[pending.nListed];
        const std::string_view name = listing.Name(i);
        const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
        if (pending.nListed >= pending.nFolders) {
            items.append(NewEntryItem(bytes, EItemKind::File));
            continue;
        }
        QTreeWidgetItem* pItem = NewEntryItem(bytes, EItemKind::Folder);
        // A folder that can no longer be opened gets no expand button, as an unreadable one.
        if ((!pending.remoteNames.empty() && pending.IsRemote(name)) ||
            (fd >= 0 && HasSubEntries(fd, listing.CName(i), m_bShowFiles)))
            AddPlaceholder(pItem);
        items.append(pItem);
    }
    setUpdatesEnabled(false);
    pParent->addChildren(items);
    setUpdatesEnabled(true);
}

bool CFolderTreeCtrl::CanFetchMore(const QTreeWidgetItem* pItem) const {
    return m_mapPending.find(const_cast<QTreeWidgetItem*>(pItem)) != m_mapPending.end();
}

void CFolderTreeCtrl::FetchMore(QTreeWidgetItem* pItem) {
    const auto it = m_mapPending.find(pItem);
    if (it == m_mapPending.end())
        return;
    CPendingFolder& pending = *it->second;
    {
        // Whatever the new rows set off in the view must not list this folder meanwhile.
        const CFetchGuard guard(m_bFetching);
        AddPendingItems(pItem, pending,
                        std::min(pending.nListed + kFetchBatch, pending.order.size()), -1);
    }
    if (pending.nListed >= pending.order.size())
        m_mapPending.erase(it);
}

QTreeWidgetItem* CFolderTreeCtrl::FetchUpTo(QTreeWidgetItem* pParent, std::size_t nPosition) {
    const auto it = m_mapPending.find(pParent);
    if (it == m_mapPending.end() || nPosition >= it->second->order.size())
        return nullptr;
    const std::size_t nListed = it->second->nListed;
    if (nPosition >= nListed) {
        const CWaitCursor waitCursor;
        // Whole batches, so that the batches that follow are cut where they would have been.
        const std::size_t nBatches = (nPosition - nListed) / kFetchBatch + 1;
        for (std::size_t n = 0; n < nBatches; ++n)
            FetchMore(pParent);
    }
    // A listed folder's children are exactly its listed entries, in item order.
    return pParent->child(static_cast<int>(nPosition));
}

QTreeWidgetItem* CFolderTreeCtrl::FindChild(QTreeWidgetItem* pParent, const QByteArray& name) {
    for (int i = 0; i < pParent->childCount(); ++i) {
        QTreeWidgetItem* p = pParent->child(i);
        if (KindOf(p) != EItemKind::Placeholder && p->data(0, RoleBytes).toByteArray() == name)
            return p;
    }
    const auto it = m_mapPending.find(pParent);
    if (it == m_mapPending.end())
        return nullptr;
    const CPendingFolder& pending = *it->second;
    const std::string_view wanted(name.constData(), static_cast<std::size_t>(name.size()));
    for (std::size_t n = pending.nListed; n < pending.order.size(); ++n) {
        if (pending.listing.Name(pending.order[n]) == wanted)
            return FetchUpTo(pParent, n);
    }
    return nullptr;
}

void CFolderTreeCtrl::FetchNearVisibleRows() {
    // Laying the rows out (in visualItemRect) moves the scroll bar, which calls this again.
    if (m_mapPending.empty() || m_bFetching)
        return;
    const CFetchGuard guard(m_bFetching);
    // A large jump of the scroll bar past an open large folder may take many batches.
    std::optional<CWaitCursor> waitCursor;
    const int nLimit = viewport()->height() * 3;
    // Ends: every round lists a batch, and the listings are finite.
    for (int nRound = 0;; ++nRound) {
        QTreeWidgetItem* pDue = nullptr;
        for (const auto& [pParent, pPending] : m_mapPending) {
            // Empty for a folder inside a collapsed branch (children kept while input was off).
            const QRect last = visualItemRect(pParent->child(pParent->childCount() - 1));
            if (last.isValid() && last.top() < nLimit) {
                pDue = pParent;
                break;
            }
        }
        if (pDue == nullptr)
            return;
        if (nRound == 1)
            waitCursor.emplace();
        FetchMore(pDue);
    }
}

void CFolderTreeCtrl::FetchAllLaidOut() {
    if (m_mapPending.empty() || m_bFetching)
        return;
    const CFetchGuard guard(m_bFetching);
    std::vector<QTreeWidgetItem*> due;
    for (const auto& [pParent, pPending] : m_mapPending) {
        if (visualItemRect(pParent->child(pParent->childCount() - 1)).isValid())
            due.push_back(pParent);
    }
    if (due.empty())
        return;
    const CWaitCursor waitCursor;
    for (QTreeWidgetItem* pParent : due) {
        while (CanFetchMore(pParent))
            FetchMore(pParent);
    }
}

void CFolderTreeCtrl::OnItemExpanded(QTreeWidgetItem* pItem) {
    const bool bOnlyPlaceholder =
        pItem->childCount() == 1 && KindOf(pItem->child(0)) == EItemKind::Placeholder;
    // Children that a collapse kept while input was off may be held by a running search.
    if (!m_bInputEnabled && pItem->childCount() > 0 && !bOnlyPlaceholder)
        return;
    DeleteChildren(pItem);
    FillFolder(pItem, GetItemPath(pItem));
}

void CFolderTreeCtrl::OnItemCollapsed(QTreeWidgetItem* pItem) {
    if (!m_bInputEnabled)
        return;
    DeleteChildren(pItem);
    AddPlaceholder(pItem);
}

bool CFolderTreeCtrl::OnCheckBox(const QPoint& pos, QTreeWidgetItem*& pItem) const {
    if (!m_bCheckBoxes)
        return false;
    pItem = itemAt(pos);
    return pItem != nullptr && KindOf(pItem) != EItemKind::Placeholder &&
           CheckBoxRect(pItem).contains(pos);
}

void CFolderTreeCtrl::ToggleCheck(QTreeWidgetItem* pItem) {
    SetCheck(pItem, !IsItemChecked(pItem));
}

void CFolderTreeCtrl::mousePressEvent(QMouseEvent* pEvent) {
    if (!m_bInputEnabled) {
        pEvent->accept();
        return;
    }
    QTreeWidgetItem* pItem = nullptr;
    if (pEvent->button() == Qt::LeftButton && OnCheckBox(pEvent->position().toPoint(), pItem)) {
        // Toggles without selecting: the user may check many items and keep the selection.
        ToggleCheck(pItem);
        m_bSwallowClick = true;
        pEvent->accept();
        return;
    }
    m_bSwallowClick = false;
    QTreeWidget::mousePressEvent(pEvent);
}

void CFolderTreeCtrl::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (!m_bInputEnabled || m_bSwallowClick) {
        m_bSwallowClick = false;
        setState(NoState);
        pEvent->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(pEvent);
}

void CFolderTreeCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent) {
    // Ignored while input is off above all: a double-click would expand or collapse the item.
    if (!m_bInputEnabled) {
        pEvent->accept();
        return;
    }
    QTreeWidgetItem* pItem = nullptr;
    if (pEvent->button() == Qt::LeftButton && OnCheckBox(pEvent->position().toPoint(), pItem)) {
        // The second press of a quick double click on a box toggles it back.
        ToggleCheck(pItem);
        m_bSwallowClick = true;
        pEvent->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(pEvent);
}

void CFolderTreeCtrl::mouseMoveEvent(QMouseEvent* pEvent) {
    if (!m_bInputEnabled || m_bSwallowClick) {
        pEvent->accept();
        return;
    }
    QTreeWidget::mouseMoveEvent(pEvent);
}

void CFolderTreeCtrl::keyPressEvent(QKeyEvent* pEvent) {
    if (!m_bInputEnabled) {
        pEvent->accept();
        return;
    }
    switch (pEvent->key()) {
    case Qt::Key_Space:
        ToggleCheck(currentItem());
        pEvent->accept();
        return;
    case Qt::Key_End:
        // The end of the tree is the end of every open folder, not of what is listed so far.
        FetchAllLaidOut();
        QTreeWidget::keyPressEvent(pEvent);
        return;
    case Qt::Key_Delete:
        // Takes a catalogue out of the tree; the file stays where it is.
        if (!RemoveCatalogue(currentItem()))
            QTreeWidget::keyPressEvent(pEvent);
        pEvent->accept();
        return;
    case Qt::Key_Asterisk:
        // Expanding a whole branch would list every folder below it, all of a disk for a
        // drive, with no way to stop it.
        pEvent->accept();
        return;
    default:
        QTreeWidget::keyPressEvent(pEvent);
        return;
    }
}

bool CFolderTreeCtrl::event(QEvent* pEvent) {
    if (pEvent->type() == QEvent::ShortcutOverride && m_bInputEnabled &&
        static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Delete &&
        static_cast<QKeyEvent*>(pEvent)->modifiers() == Qt::NoModifier &&
        IsCatalogueItem(currentItem())) {
        pEvent->accept();
        return true;
    }
    return QTreeWidget::event(pEvent);
}

void CFolderTreeCtrl::contextMenuEvent(QContextMenuEvent* pEvent) {
    QTreeWidgetItem* pItem = itemAt(pEvent->pos());
    if (!m_bInputEnabled || !IsCatalogueItem(pItem)) {
        QTreeWidget::contextMenuEvent(pEvent);
        return;
    }
    pEvent->accept();
    QMenu menu(this);
    const QAction* pRemove = menu.addAction(QStringLiteral("&Remove Catalogue"));
    // The tree may have changed while the menu was open; the item is looked up again.
    const QPersistentModelIndex index(indexFromItem(pItem));
    if (menu.exec(pEvent->globalPos()) == pRemove && index.isValid())
        (void)RemoveCatalogue(itemFromIndex(index));
}

bool CFolderTreeCtrl::IsCatalogueItem(const QTreeWidgetItem* pItem) {
    return pItem != nullptr && pItem->parent() == nullptr && KindOf(pItem) == EItemKind::Catalogue;
}

bool CFolderTreeCtrl::AddCatalogue(const std::string& path, std::string& strError,
                                   QTreeWidgetItem** ppItem) {
    if (ppItem != nullptr)
        *ppItem = nullptr;
    if (!m_bTakesCatalogues) {
        strError = CCatalogue::SourceRefusal(path);
        return false;
    }
    if (!m_bInputEnabled) {
        strError = "cannot add catalogue " + path + " while a search runs";
        return false;
    }
    if (!path.starts_with('/')) {
        strError = "cannot add catalogue " + path + ": the path is not absolute";
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(path);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* pRoot = topLevelItem(i);
        if (KindOf(pRoot) == EItemKind::Catalogue &&
            pRoot->data(0, RoleBytes).toByteArray() == bytes) {
            if (ppItem != nullptr)
                *ppItem = pRoot;
            return true;
        }
    }
    CCatalogueInfo info;
    {
        // Read and checked whole: a large catalogue takes a moment.
        const CWaitCursor waitCursor;
        if (!CCatalogue::ReadInfo(path, info, strError))
            return false;
    }
    QTreeWidgetItem* pItem = NewEntryItem(bytes, EItemKind::Catalogue);
    pItem->setText(0, CatalogueCaption(path, info));
    pItem->setToolTip(0, CatalogueToolTip(path, info));
    addTopLevelItem(pItem);
    if (ppItem != nullptr)
        *ppItem = pItem;
    emit cataloguesChanged();
    return true;
}

bool CFolderTreeCtrl::RemoveCatalogue(QTreeWidgetItem* pItem) {
    if (!m_bInputEnabled || !IsCatalogueItem(pItem))
        return false;
    const bool bChecked = IsItemChecked(pItem);
    // Out of the tree first, so that nothing the deletion sets off sees it half gone.
    delete takeTopLevelItem(indexOfTopLevelItem(pItem));
    if (bChecked) {
        --m_nCheckedCount;
        emit checkedCountChanged();
    }
    emit cataloguesChanged();
    return true;
}

std::vector<std::string> CFolderTreeCtrl::Catalogues() const {
    std::vector<std::string> paths;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* pRoot = topLevelItem(i);
        if (KindOf(pRoot) == EItemKind::Catalogue)
            paths.push_back(pRoot->data(0, RoleBytes).toByteArray().toStdString());
    }
    return paths;
}

void CFolderTreeCtrl::focusInEvent(QFocusEvent* pEvent) {
    QTreeWidget::focusInEvent(pEvent);
    // The whole row changes colour, the branch area included, not just the current cell.
    viewport()->update();
}

void CFolderTreeCtrl::focusOutEvent(QFocusEvent* pEvent) {
    QTreeWidget::focusOutEvent(pEvent);
    viewport()->update();
}

void CFolderTreeCtrl::initViewItemOption(QStyleOptionViewItem* pOption) const {
    QTreeWidget::initViewItemOption(pOption);
    if (hasFocus())
        return;
    // Set for both groups: which group the style picks for an unfocused view depends on the
    // Qt version and on whether the window is active.
    const auto [highlight, highlightedText] = InactiveSelectionColors(pOption->palette);
    pOption->palette.setColor(QPalette::Active, QPalette::Highlight, highlight);
    pOption->palette.setColor(QPalette::Active, QPalette::HighlightedText, highlightedText);
    pOption->palette.setColor(QPalette::Inactive, QPalette::Highlight, highlight);
    pOption->palette.setColor(QPalette::Inactive, QPalette::HighlightedText, highlightedText);
}

void CFolderTreeCtrl::verticalScrollbarValueChanged(int nValue) {
    QTreeWidget::verticalScrollbarValueChanged(nValue);
    FetchNearVisibleRows();
}

void CFolderTreeCtrl::resizeEvent(QResizeEvent* pEvent) {
    QTreeWidget::resizeEvent(pEvent);
    // The window's layout may still settle the tree's height after it is shown.
    ScrollToPendingItem();
    FetchNearVisibleRows();
}

void CFolderTreeCtrl::showEvent(QShowEvent* pEvent) {
    QTreeWidget::showEvent(pEvent);
    ScrollToPendingItem();
}

bool CFolderTreeCtrl::viewportEvent(QEvent* pEvent) {
    // From the first paint on, the rows in view are the user's: a later resize keeps them.
    if (pEvent->type() == QEvent::Paint)
        m_scrollPending = QPersistentModelIndex();
    return QTreeWidget::viewportEvent(pEvent);
}

void CFolderTreeCtrl::ScrollToItemWhenShown(QTreeWidgetItem* pItem) {
    m_scrollPending = QPersistentModelIndex(indexFromItem(pItem));
    if (isVisible())
        ScrollToPendingItem();
}

void CFolderTreeCtrl::ScrollToPendingItem() {
    if (!m_scrollPending.isValid() || !isVisible())
        return;
    // From the top, so that the item comes at the bottom when it is below the first page, with
    // the folders it lies in above it.
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
    scrollTo(m_scrollPending, EnsureVisible);
}
