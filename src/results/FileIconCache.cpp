#include "results/FileIconCache.h"

#include <QApplication>
#include <QStyle>

QIcon CFileIconCache::Icon(const QString& strName) {
    const QMimeType mime = m_mimeDatabase.mimeTypeForFile(strName, QMimeDatabase::MatchExtension);
    const QString strType = mime.name();
    const auto it = m_icons.constFind(strType);
    if (it != m_icons.cend())
        return *it;
    if (m_iconFile.isNull()) {
        // Without a theme (a bare window manager, the tests' offscreen platform) the style's
        // icon still marks the row as a file.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
            m_iconFile = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        if (m_iconFile.isNull())
            m_iconFile = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    }
    const QIcon icon =
        QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), m_iconFile));
    m_icons.insert(strType, icon);
    return icon;
}
