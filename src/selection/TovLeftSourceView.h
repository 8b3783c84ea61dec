#pragma once

#include "selection/TovLeftView.h"

/// The upper pane of the left column, in which the user checks source disks, folders or single
/// files (its tree lists files).
class CTovLeftSourceView : public CTovLeftView {
    Q_OBJECT

public:
    explicit CTovLeftSourceView(const std::vector<CDriveInfo>& drives, QWidget* pParent = nullptr);
};
