// tovfinder: the window program. Everything is in the layer libraries; this only starts it.

#include "app/StartupTrace.h"
#include "app/TovApp.h"
#include "app/WindowCommandLine.h"
#include "platform/Drives.h"
#include "ui/Profile.h"
#include "ui/Resources.h"

#include <QApplication>
#include <QIcon>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    TovStartupTrace::Mark("main");
    // Before the application object: --help must work where no display can be opened. Qt's own
    // options are still in the list here, but only the help switch is looked at.
    if (ParseWindowCommandLine(std::vector<std::string>(argv + 1, argv + argc)).bHelp) {
        std::fputs(WindowUsageText(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    QApplication application(argc, argv);
    TovStartupTrace::Mark("application object made");
    // The application object has taken its own options (-platform, -style ...) out of argv.
    const CWindowCommandLine line =
        ParseWindowCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Dates and times of the lists in the user's own format.
    std::setlocale(LC_ALL, "");
    QApplication::setOrganizationName(QString::fromLatin1(TovProfile::Organization));
    QApplication::setApplicationName(QString::fromLatin1(TovProfile::Application));
    QApplication::setDesktopFileName(QStringLiteral("tovfinder"));
    EnsureTovResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/tovfinder.svg")));

    TovStartupTrace::Mark("resources registered, icon set");
    const std::vector<CDriveInfo> drives = ListDrives();
    TovStartupTrace::Mark("drives listed");

    CTovApp tovApp;
    if (!tovApp.InitInstance(drives, line))
        return 1;
    return QApplication::exec();
}
