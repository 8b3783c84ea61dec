// Times closing the main window while its lists hold a million rows. A temporary source folder
// of 1,000 one-byte files and a target folder of 1,000 more (`--sources N`, `--targets N`) give,
// searched by size, one pair per source and target: 1,000,000 target rows. The window is the real
// frame on the offscreen platform, built from the command line as tovfinder's (`-s -t -c size`);
// Start is clicked, and once the run has returned the window is closed and deleted as when the
// user closes it. Prints the rows, the run's seconds and the close's seconds (`--runs N` windows,
// 3, medians and every run). `--folder DIR` puts the folders below DIR.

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
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool MakeFiles(const std::string& strFolder, long nFiles) {
    if (mkdir(strFolder.c_str(), 0755) != 0) {
        std::perror(strFolder.c_str());
        return false;
    }
    for (long i = 0; i < nFiles; ++i) {
        const std::string strPath = strFolder + "/file " + std::to_string(i) + ".dat";
        const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "x", 1) != 1) {
            std::perror(strPath.c_str());
            return false;
        }
        close(fd);
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(TovProfile::Organization));
    QApplication::setApplicationName(QString::fromLatin1(TovProfile::Application));
    long nSources = 1'000;
    long nTargets = 1'000;
    int nRuns = 3;
    QString strBelow;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sources") == 0)
            nSources = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--targets") == 0)
            nTargets = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            strBelow = QString::fromLocal8Bit(argv[i + 1]);
    }
    const QTemporaryDir profile;
    const QTemporaryDir temp(strBelow.isEmpty() ? QString()
                                                : strBelow + QStringLiteral("/tov-close-XXXXXX"));
    if (!profile.isValid() || !temp.isValid()) {
        std::fputs("BenchWindowClose: cannot make a temporary folder\n", stderr);
        return 2;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, profile.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
    EnsureTovResources();
    const std::string strRoot = temp.path().toStdString();
    if (!MakeFiles(strRoot + "/SRC", nSources) || !MakeFiles(strRoot + "/TGT", nTargets))
        return 2;

    int nStatus = 0;
    TovMessageBox::SetAnswerHook([&nStatus](const TovMessageBox::CRequest& request) {
        if (request.icon != QMessageBox::Information) {
            std::fprintf(stderr, "BenchWindowClose: %s\n", qPrintable(request.strText));
            nStatus = 2;
        }
        return request.buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    });
    const CWindowCommandLine line =
        ParseWindowCommandLine({"-s", strRoot + "/SRC", "-t", strRoot + "/TGT", "-c", "size"});
    std::vector<double> runTimes;
    std::vector<double> closeTimes;
    long long nRows = 0;
    for (int nRun = 0; nRun < nRuns && nStatus == 0; ++nRun) {
        auto pApp = std::make_unique<CTovApp>();
        if (!pApp->InitInstance({{"/", "File System", EDriveType::Fixed}}, line))
            return 2;
        CMainFrame& frame = *pApp->MainFrame();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        auto started = std::chrono::steady_clock::now();
        frame.StartBar().StartButton()->click();
        runTimes.push_back(Seconds(started));
        nRows = static_cast<long long>(frame.Engine().Store().m_nTargetEntries);
        QCoreApplication::processEvents();
        started = std::chrono::steady_clock::now();
        frame.close();
        pApp.reset();
        closeTimes.push_back(Seconds(started));
    }
    if (nStatus != 0)
        return nStatus;
    std::printf("target rows %lld\n", nRows);
    for (const auto& [pszWhat, times] :
         {std::pair{"run", &runTimes}, std::pair{"close", &closeTimes}}) {
        std::printf("%-6s median %.3f s, runs", pszWhat, Median(*times));
        for (const double d : *times)
            std::printf(" %.3f", d);
        std::printf("\n");
    }
    return 0;
}
