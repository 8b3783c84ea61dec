// One search through the real main window, for bench/compare-window: the window is built from
// the arguments as tovfinder's command line gives them (`-s PATH -t PATH -c CRITERIA`), Start
// is clicked once the window has been shown and painted, and when the run has returned the pair
// count and the seconds from the click to the run's end go to standard output, a line each, and
// the program exits. Run it on the offscreen platform. The profile is a
// temporary folder, so that the user's placement and layout neither slow it nor change.
//
// Exit status: 0 when the run completed, 2 when the command line could not be used in full
// or a message other than the summary came up.

#include "app/TovApp.h"
#include "app/WindowCommandLine.h"
#include "mainwnd/MainFrame.h"
#include "mainwnd/StartBar.h"
#include "ui/MessageBox.h"
#include "ui/Profile.h"
#include "ui/Resources.h"

#ifndef Q_MOC_RUN
#include "engine/SearchEngine.h"
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(TovProfile::Organization));
    QApplication::setApplicationName(QString::fromLatin1(TovProfile::Application));
    const QTemporaryDir profile;
    if (!profile.isValid()) {
        std::fputs("RunWindowSearch: cannot make a temporary profile folder\n", stderr);
        return 2;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, profile.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
    EnsureTovResources();

    const CWindowCommandLine line =
        ParseWindowCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    // The summary is answered as a user would; anything else means the run is not the one asked
    // for.
    int nStatus = 0;
    TovMessageBox::SetAnswerHook([&nStatus](const TovMessageBox::CRequest& request) {
        if (request.icon != QMessageBox::Information) {
            std::fprintf(stderr, "RunWindowSearch: %s\n", qPrintable(request.strText));
            nStatus = 2;
        }
        return request.buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    });

    CTovApp tovApp;
    // One root that holds every path, so that no other mount is listed or stat'ed.
    if (!tovApp.InitInstance({{"/", "File System", EDriveType::Fixed}}, line))
        return 2;
    CMainFrame& frame = *tovApp.MainFrame();
    QTimer::singleShot(0, &frame, [&] {
        // A user presses Start in a window that has been painted: its first paint is part of
        // the start-up, not of the run.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto started = std::chrono::steady_clock::now();
        if (nStatus == 0)
            frame.StartBar().StartButton()->click();
        const std::chrono::duration<double> run = std::chrono::steady_clock::now() - started;
        std::printf("%lld\n%.6f\n", static_cast<long long>(frame.Engine().Store().m_nTargetEntries),
                    run.count());
        std::fflush(stdout);
        QApplication::exit(nStatus);
    });
    return QApplication::exec();
}
