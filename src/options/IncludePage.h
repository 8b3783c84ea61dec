#pragma once

#include "options/FilterPage.h"

/// The "Include" tab: which files take part in a run.
class CIncludePage : public CFilterPage {
    Q_OBJECT

public:
    explicit CIncludePage(QWidget* pParent = nullptr);
};
