#pragma once

#include "mainwnd/TovRightView.h"

/// The lower right pane, "Similar files in target": one row for every similar pair; its rows
/// carry the check boxes that the file operations act on.
class CTovRightTargetView : public CTovRightView {
    Q_OBJECT

public:
    explicit CTovRightTargetView(QWidget* pParent = nullptr);
};
