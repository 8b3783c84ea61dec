#include "selection/TovLeftTargetView.h"

#include "ui/Profile.h"

#include <algorithm>

namespace {

const QString CountEntry = QStringLiteral("Count");

QString CatalogueEntry(int n) {
    return QStringLiteral("Catalogue%1").arg(n + 1);
}

/// At most this many are read back: a hand-edited count must not make the start read for ever.
constexpr int MaxCatalogues = 256;

} // namespace

CTovLeftTargetView::CTovLeftTargetView(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : CTovLeftView(QStringLiteral("Target disks or folders"), false, drives, pParent) {
    m_wndTree.SetTakesCatalogues(true);
    RestoreCatalogues();
    connect(&m_wndTree, &CFolderTreeCtrl::cataloguesChanged, this,
            &CTovLeftTargetView::SaveCatalogues);
}

void CTovLeftTargetView::RestoreCatalogues() {
    const QString strSection = QString::fromLatin1(CataloguesSection);
    const auto count = TovProfile::ParseInts(
        TovProfile::ReadString(strSection, CountEntry, QStringLiteral("0")), 1);
    m_nStoredCatalogues = std::clamp(count[0].value_or(0), 0, MaxCatalogues);
    bool bDropped = false;
    for (int n = 0; n < m_nStoredCatalogues; ++n) {
        const QString strValue = TovProfile::ReadString(strSection, CatalogueEntry(n), QString());
        if (strValue.isEmpty())
            continue;
        const std::string path = QByteArray::fromPercentEncoding(strValue.toLatin1()).toStdString();
        std::string strError;
        if (!m_wndTree.AddCatalogue(path, strError)) {
            m_cataloguesLeftOut.push_back(std::move(strError));
            bDropped = true;
        }
    }
    if (bDropped)
        SaveCatalogues();
}

void CTovLeftTargetView::SaveCatalogues() {
    const QString strSection = QString::fromLatin1(CataloguesSection);
    const std::vector<std::string> paths = m_wndTree.Catalogues();
    const int nCount = static_cast<int>(paths.size());
    TovProfile::WriteString(strSection, CountEntry, TovProfile::FormatInts({nCount}));
    for (int n = 0; n < nCount; ++n)
        TovProfile::WriteString(
            strSection, CatalogueEntry(n),
            QString::fromLatin1(QByteArray::fromStdString(paths[static_cast<std::size_t>(n)])
                                    .toPercentEncoding("/")));
    for (int n = nCount; n < m_nStoredCatalogues; ++n)
        TovProfile::WriteString(strSection, CatalogueEntry(n), QString());
    m_nStoredCatalogues = nCount;
}
