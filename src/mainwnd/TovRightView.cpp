#include "mainwnd/TovRightView.h"

#include "ui/CaptionBand.h"

#include <QFont>
#include <QResizeEvent>

#include <algorithm>

CTovRightView::CTovRightView(const QString& strCaption, int nListId, int nStatusLineId,
                             QWidget* pParent)
    : QWidget(pParent), m_nBandHeight(MeasureComboHeight() - 2),
      m_pBandCaption(new CCaptionBand(strCaption, this)),
      m_pBandBottom(new CCaptionBand(QString(), this)), m_pList(new QWidget(this)) {
    m_pList->setObjectName(QStringLiteral("list%1").arg(nListId));
    // Until the list arrives the pane looks like an empty one.
    m_pList->setBackgroundRole(QPalette::Base);
    m_pList->setAutoFillBackground(true);
    m_pList->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_pList);

    m_wndStatusLine.setParent(this);
    m_wndStatusLine.setObjectName(QStringLiteral("statusLine%1").arg(nStatusLineId));
    m_wndStatusLine.setReadOnly(true);
    m_wndStatusLine.setFrame(true);
    m_wndStatusLine.setFocusPolicy(Qt::TabFocus);
    QFont font = m_wndStatusLine.font();
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    m_wndStatusLine.setFont(font);
    m_wndStatusLine.hide();

    // The bottom band lies under the status line; the list covers it while the line is hidden.
    m_pBandBottom->lower();
    LayOut();
}

void CTovRightView::ShowStatusLine(bool bShow) {
    m_bShowStatusLine = bShow ? 1 : 0;
    m_wndStatusLine.setVisible(bShow);
    LayOut();
}

void CTovRightView::SetListWidget(QWidget* pList) {
    if (pList == nullptr || pList == m_pList)
        return;
    pList->setParent(this);
    setFocusProxy(pList);
    delete m_pList;
    m_pList = pList;
    m_pList->show();
    LayOut();
}

void CTovRightView::resizeEvent(QResizeEvent* pEvent) {
    QWidget::resizeEvent(pEvent);
    LayOut();
}

void CTovRightView::LayOut() {
    const int cx = width();
    const int cy = height();
    const int b = m_nBandHeight;
    m_pBandCaption->setGeometry(0, 0, cx, b);
    m_pBandBottom->setGeometry(0, std::max(b, cy - b), cx, b);
    if (m_bShowStatusLine) {
        m_pList->setGeometry(0, b, cx, std::max(0, cy - 2 * b));
        m_wndStatusLine.setGeometry(10, cy - b + 3, std::max(0, cx - 20), std::max(0, b - 5));
    } else {
        m_pList->setGeometry(0, b, cx, std::max(0, cy - b));
    }
}
