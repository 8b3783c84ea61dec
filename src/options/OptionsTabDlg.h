#pragma once

#include <QWidget>

class CExcludePage;
class CIncludePage;
class CLeaveOutPage;
class COptionsPage;
class COwnerDrawTabCtrl;

/// The options of a search in four tabs, "Options", "Include", "Exclude" and "Leave out", as the
/// start bar shows them left of its Start button. The main frame reaches the pages through the
/// members.
class COptionsTabDlg : public QWidget {
    Q_OBJECT

public:
    explicit COptionsTabDlg(QWidget* pParent = nullptr);

    // The pages belong to the tab control, which belongs to this dialog; they live as long as
    // the dialog does.
    CExcludePage* m_pExcludePage;
    CIncludePage* m_pIncludePage;
    CLeaveOutPage* m_pLeaveOutPage;
    COptionsPage* m_pOptionsPage;
    COwnerDrawTabCtrl* m_pTabCtrl;

    /// Resets the Options, Include and Exclude pages; the "Leave out" list is a lasting choice
    /// and stays.
    void Reset();

    /// True when at least one similarity criterion is chosen. Otherwise tells the user so,
    /// brings the Options tab to the front, puts the keyboard focus on Name (as soon as the
    /// options are enabled again, if a run has them disabled) and returns false.
    [[nodiscard]] bool CheckCriteria();

    /// Disables the tab control, and with it every page, while a run goes on.
    void EnableOptions(bool bEnable);

private:
    /// The failed criteria check wants Name focused, but the options were disabled then.
    bool m_bFocusNamePending = false;
};
