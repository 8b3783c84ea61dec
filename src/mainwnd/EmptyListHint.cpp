#include "mainwnd/EmptyListHint.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>

void CEmptyListHint::Install(QAbstractItemView* pView) {
    pView->viewport()->installEventFilter(new CEmptyListHint(pView));
}

bool CEmptyListHint::IsShown(const QAbstractItemView* pView) {
    const auto* pHint = pView->findChild<CEmptyListHint*>(QString(), Qt::FindDirectChildrenOnly);
    return pHint != nullptr && pHint->m_bWanted && pView->model() != nullptr &&
           pView->model()->rowCount() == 0;
}

void CEmptyListHint::SetWanted(QAbstractItemView* pView, bool bWanted) {
    auto* pHint = pView->findChild<CEmptyListHint*>(QString(), Qt::FindDirectChildrenOnly);
    if (pHint == nullptr || pHint->m_bWanted == bWanted)
        return;
    pHint->m_bWanted = bWanted;
    pView->viewport()->update();
}

CEmptyListHint::CEmptyListHint(QAbstractItemView* pView) : QObject(pView), m_pView(pView) {}

bool CEmptyListHint::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::Paint && pWatched == m_pView->viewport() && m_bWanted &&
        m_pView->model() != nullptr && m_pView->model()->rowCount() == 0) {
        // The list paints nothing but its background without rows, so the hint can go first;
        // the painter ends before the list begins its own.
        QWidget* pViewport = m_pView->viewport();
        QPainter painter(pViewport);
        painter.setPen(pViewport->palette().color(QPalette::PlaceholderText));
        const int nMargin = pViewport->fontMetrics().height();
        painter.drawText(pViewport->rect().adjusted(nMargin, nMargin, -nMargin, -nMargin),
                         Qt::AlignCenter | Qt::TextWordWrap, QString::fromLatin1(Text));
    }
    return QObject::eventFilter(pWatched, pEvent);
}
