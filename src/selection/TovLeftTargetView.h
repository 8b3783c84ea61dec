#pragma once

#include "selection/TovLeftView.h"

/// The lower pane of the left column, in which the user checks target disks or folders (its tree
/// lists folders only).
class CTovLeftTargetView : public CTovLeftView {
    Q_OBJECT

public:
    explicit CTovLeftTargetView(const std::vector<CDriveInfo>& drives, QWidget* pParent = nullptr);
};
