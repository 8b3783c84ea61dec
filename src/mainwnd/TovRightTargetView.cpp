#include "mainwnd/TovRightTargetView.h"

CTovRightTargetView::CTovRightTargetView(QWidget* pParent)
    : CTovRightView(QStringLiteral("Similar files in target"), 1107, 1109,
                    QStringLiteral("Columns_Target"), pParent) {}
