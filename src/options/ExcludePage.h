#pragma once

#include "options/FilterPage.h"

/// The "Exclude" tab: which files are left out of a run.
class CExcludePage : public CFilterPage {
    Q_OBJECT

public:
    explicit CExcludePage(QWidget* pParent = nullptr);
};
