#pragma once

#include <QGuiApplication>

/// Shows the wait cursor for its lifetime: for work that runs on the GUI thread and takes a
/// while (a bulk change of the lists, an undo, a listing of a large folder).
class CWaitCursor {
public:
    CWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
