#include "mainwnd/TovRightSourceView.h"

CTovRightSourceView::CTovRightSourceView(QWidget* pParent)
    : CTovRightView(QStringLiteral("Similar files in source"), 1106, 1108,
                    QStringLiteral("Columns_Source"), pParent) {}
