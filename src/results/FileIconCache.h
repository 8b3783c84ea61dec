#pragma once

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>

/// Icons of files by the type their name tells (its extension), one icon per MIME type. It
/// never looks at the disk: a result list asks it for every row it paints, and the files may be
/// on a slow or dead mount.
class CFileIconCache {
public:
    /// The icon of the icon theme for the type of a file named `strName` (a bare name, not a
    /// path), or the theme's generic icon of that kind, or the style's file icon when the theme
    /// has neither (null only in a program without widgets and without an icon theme).
    [[nodiscard]] QIcon Icon(const QString& strName);

    /// How many MIME types have an icon in the cache.
    [[nodiscard]] qsizetype CachedTypeCount() const { return m_icons.size(); }

private:
    QMimeDatabase m_mimeDatabase;
    QHash<QString, QIcon> m_icons;
    QIcon m_iconFile;
};
