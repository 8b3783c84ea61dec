#include "options/IncludePage.h"

CIncludePage::CIncludePage(QWidget* pParent)
    : CFilterPage(QStringLiteral("Include all files"), pParent) {}
