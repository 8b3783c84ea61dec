#pragma once

#include <QKeyEvent>

/// Enter and Esc inside an option page do nothing: a page never closes itself, and the keys
/// must not reach a dialog around it. True when the key was such a key and is now taken.
inline bool SwallowPageCloseKey(QKeyEvent* pEvent) {
    switch (pEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        pEvent->accept();
        return true;
    default:
        return false;
    }
}
