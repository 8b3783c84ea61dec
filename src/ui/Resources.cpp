#include "ui/Resources.h"

#include <QtGlobal>

void EnsureTovResources() {
    static const bool bRegistered = [] {
        Q_INIT_RESOURCE(tov);
        return true;
    }();
    (void)bRegistered;
}
