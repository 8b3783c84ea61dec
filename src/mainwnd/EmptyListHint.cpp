#include "mainwnd/EmptyListHint.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>

void CEmptyListHint::Install(QAbstractItemView* pView) {
    pView->viewport()->installEventFilter(new CEmptyListHint(pView));
}

bool CEmptyListHint::IsShown(const QAbstractItemView* pView) {
    return pView->findChild<CEmptyListHint*>(QString(), Qt::FindDirectChildrenOnly) != nullptr &&
           pView->model() != nullptr && pView->model()->rowCount() == 0;
}

CEmptyListHint::CEmptyListHint(QAbstractItemView* pView) : QObject(pView), m_pView(pView) {}

bool CEmptyListHint::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pEvent->type() == QEvent::Paint && pWatched == m_pView->viewport() && IsShown(m_pView)) {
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
