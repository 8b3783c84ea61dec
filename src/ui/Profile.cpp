#include "ui/Profile.h"

#include <QSettings>
#include <QStringList>

namespace TovProfile {

namespace {
QString Key(const QString& strSection, const QString& strEntry) {
    return strSection + QLatin1Char('/') + strEntry;
}

// An optional minus and ASCII digits only: toInt would also accept a leading plus and
// surrounding blanks, which no value of ours has.
bool IsDecimal(const QString& strField) {
    const qsizetype nStart = strField.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (strField.size() == nStart)
        return false;
    for (qsizetype k = nStart; k < strField.size(); ++k) {
        const char16_t c = strField[k].unicode();
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}
} // namespace

QString ReadString(const QString& strSection, const QString& strEntry, const QString& strDefault) {
    const QSettings settings(QString::fromLatin1(Organization), QString::fromLatin1(Application));
    const QVariant value = settings.value(Key(strSection, strEntry));
    // A list or another type written by someone else is as unreadable as no value.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return strDefault;
    return value.toString();
}

void WriteString(const QString& strSection, const QString& strEntry, const QString& strValue) {
    QSettings settings(QString::fromLatin1(Organization), QString::fromLatin1(Application));
    settings.setValue(Key(strSection, strEntry), strValue);
}

std::vector<std::optional<int>> ParseInts(const QString& strValue, int nCount) {
    std::vector<std::optional<int>> values(nCount > 0 ? static_cast<std::size_t>(nCount) : 0);
    const QStringList fields = strValue.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (std::size_t i = 0; i < values.size() && i < static_cast<std::size_t>(fields.size()); ++i) {
        const QString& strField = fields[static_cast<qsizetype>(i)];
        if (IsDecimal(strField)) {
            bool bOk = false;
            const int nValue = strField.toInt(&bOk, 10);
            if (bOk)
                values[i] = nValue;
        }
    }
    return values;
}

QString FormatInts(std::initializer_list<int> numbers) {
    QString strValue;
    for (const int n : numbers) {
        if (!strValue.isEmpty())
            strValue += QLatin1Char(' ');
        strValue += QString::number(n);
    }
    return strValue;
}

} // namespace TovProfile
