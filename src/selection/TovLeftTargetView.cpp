#include "selection/TovLeftTargetView.h"

CTovLeftTargetView::CTovLeftTargetView(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : CTovLeftView(QStringLiteral("Target disks or folders"), false, drives, pParent) {}
