// tovfinder: the window program. Everything is in the layer libraries; this only starts it.

#include "app/TovApp.h"
#include "platform/Drives.h"
#include "ui/Profile.h"
#include "ui/Resources.h"

#include <QApplication>
#include <QIcon>

#include <clocale>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Dates and times of the lists in the user's own format.
    std::setlocale(LC_ALL, "");
    QApplication::setOrganizationName(QString::fromLatin1(TovProfile::Organization));
    QApplication::setApplicationName(QString::fromLatin1(TovProfile::Application));
    QApplication::setDesktopFileName(QStringLiteral("tovfinder"));
    EnsureTovResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/tovfinder.svg")));

    CTovApp tovApp;
    if (!tovApp.InitInstance(ListDrives()))
        return 1;
    return QApplication::exec();
}
