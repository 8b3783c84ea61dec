#include "options/ExcludePage.h"

CExcludePage::CExcludePage(QWidget* pParent)
    : CFilterPage(QStringLiteral("Do not exclude files"), pParent) {}
