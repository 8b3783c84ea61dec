#include "options/OptionsTabDlg.h"

#include "options/ExcludePage.h"
#include "options/IncludePage.h"
#include "options/LeaveOutPage.h"
#include "options/OptionsPage.h"
#include "ui/MessageBox.h"
#include "ui/OwnerDrawTabCtrl.h"

#include <QCheckBox>
#include <QVBoxLayout>

COptionsTabDlg::COptionsTabDlg(QWidget* pParent)
    : QWidget(pParent), m_pExcludePage(nullptr), m_pIncludePage(nullptr), m_pLeaveOutPage(nullptr),
      m_pOptionsPage(nullptr), m_pTabCtrl(new COwnerDrawTabCtrl(this)) {
    m_pOptionsPage = new COptionsPage;
    m_pIncludePage = new CIncludePage;
    m_pExcludePage = new CExcludePage;
    m_pLeaveOutPage = new CLeaveOutPage;
    m_pTabCtrl->addTab(m_pOptionsPage, QStringLiteral("Options"));
    m_pTabCtrl->addTab(m_pIncludePage, QStringLiteral("Include"));
    m_pTabCtrl->addTab(m_pExcludePage, QStringLiteral("Exclude"));
    m_pTabCtrl->addTab(m_pLeaveOutPage, QStringLiteral("Leave out"));
    m_pTabCtrl->setCurrentWidget(m_pOptionsPage);
    // A run reads the "Leave out" list from the options, so they follow every change of it.
    m_pOptionsPage->m_options.m_leftOut = m_pLeaveOutPage->LeftOut();
    connect(m_pLeaveOutPage, &CLeaveOutPage::LeftOutChanged, this,
            [this] { m_pOptionsPage->m_options.m_leftOut = m_pLeaveOutPage->LeftOut(); });

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(5, 2, 5, 0);
    pLayout->addWidget(m_pTabCtrl);
}

void COptionsTabDlg::Reset() {
    m_pOptionsPage->Reset();
    m_pIncludePage->Reset();
    m_pExcludePage->Reset();
}

bool COptionsTabDlg::CheckCriteria() {
    if (m_pOptionsPage->m_options.HasCriterion())
        return true;
    TovMessageBox::Refuse(window(),
                          QStringLiteral("Choose at least one option of similarity of files!"));
    // The tab widget hides the page shown until now, so nothing stays visible behind Options.
    m_pTabCtrl->setCurrentWidget(m_pOptionsPage);
    QCheckBox* pName = m_pOptionsPage->Box(CSearchOptions::Name);
    pName->setEnabled(true);
    if (pName->isEnabled())
        pName->setFocus(Qt::OtherFocusReason);
    else
        m_bFocusNamePending = true;
    return false;
}

void COptionsTabDlg::EnableOptions(bool bEnable) {
    m_pTabCtrl->setEnabled(bEnable);
    if (bEnable && m_bFocusNamePending) {
        m_bFocusNamePending = false;
        m_pOptionsPage->Box(CSearchOptions::Name)->setFocus(Qt::OtherFocusReason);
    }
}
