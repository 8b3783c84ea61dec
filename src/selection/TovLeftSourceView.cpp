#include "selection/TovLeftSourceView.h"

CTovLeftSourceView::CTovLeftSourceView(const std::vector<CDriveInfo>& drives, QWidget* pParent)
    : CTovLeftView(QStringLiteral("Source disks, folders or files"), true, drives, pParent) {}
