#pragma once

#include "mainwnd/TovRightView.h"

/// The upper right pane, "Similar files in source": every source file that has at least one
/// similar target file. Moving the focus in its list drives the relationship modes.
class CTovRightSourceView : public CTovRightView {
    Q_OBJECT

public:
    explicit CTovRightSourceView(QWidget* pParent = nullptr);
};
