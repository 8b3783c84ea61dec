// Times the folder tree on one large folder: a temporary folder of 100,000 files (`--files N`)
// with names as a camera, a download folder and a mail export leave them, and a few folders
// among them. The tree is shown on the offscreen platform at a window's size, as the source
// tree of the left view (files and check boxes); each timing expands the folder's item and
// repaints the tree, as a click on the expand button does, then collapses it again. Prints the
// median and every run (`--runs N`, 5), and the rows the tree holds after the expansion. A
// second timing presses End in the expanded folder, which lists the rest of it, and repaints.
// `--folder DIR` puts the temporary folder below DIR (the temporary folder by default).

#include "selection/FolderTreeCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool MakeFolder(const std::string& strFolder, long nFiles) {
    static const char* const extensions[] = {"jpg", "JPG", "png",  "txt", "pdf",
                                             "eml", "mp4", "docx", "zip", "tar.gz"};
    for (long i = 0; i < nFiles; ++i) {
        char name[64];
        switch (i % 4) {
        case 0:
            std::snprintf(name, sizeof name, "IMG_%07ld.%s", i, extensions[i % 10]);
            break;
        case 1:
            std::snprintf(name, sizeof name, "img_%07ld (%ld).%s", i, i % 7, extensions[i % 10]);
            break;
        case 2:
            std::snprintf(name, sizeof name, "Message %ld.%s", i, extensions[(i / 4) % 10]);
            break;
        default:
            std::snprintf(name, sizeof name, "\xc3\x84nderung %ld.%s", i, extensions[i % 10]);
            break;
        }
        const std::string strPath = strFolder + "/" + name;
        const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(strPath.c_str());
            return false;
        }
        close(fd);
    }
    for (int i = 0; i < 20; ++i) {
        const std::string strPath = strFolder + "/Folder " + std::to_string(i);
        if (mkdir(strPath.c_str(), 0755) != 0) {
            std::perror(strPath.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    long nFiles = 100'000;
    int nRuns = 5;
    QString strBelow;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0)
            nFiles = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            strBelow = QString::fromLocal8Bit(argv[i + 1]);
    }
    const QTemporaryDir temp(strBelow.isEmpty() ? QString()
                                                : strBelow + QStringLiteral("/tov-tree-XXXXXX"));
    if (!temp.isValid()) {
        std::fputs("BenchFolderTree: cannot make a temporary folder\n", stderr);
        return 2;
    }
    const std::string strRoot = temp.path().toStdString();
    const std::string strFolder = strRoot + "/big";
    if (mkdir(strFolder.c_str(), 0755) != 0 || !MakeFolder(strFolder, nFiles))
        return 2;
    std::printf("folder of %ld files and 20 folders\n", nFiles);

    CFolderTreeCtrl tree(true, true);
    tree.resize(360, 900);
    (void)tree.InitTree({{strRoot, "Bench", EDriveType::Fixed}});
    tree.show();
    QApplication::processEvents();
    QTreeWidgetItem* pRoot = tree.topLevelItem(0);
    pRoot->setExpanded(true);
    QTreeWidgetItem* pBig = pRoot->child(0);
    std::vector<double> expandRuns;
    std::vector<double> endRuns;
    int nRows = 0;
    int nRowsAtEnd = 0;
    for (int nRun = 0; nRun < nRuns; ++nRun) {
        auto started = std::chrono::steady_clock::now();
        pBig->setExpanded(true);
        tree.viewport()->repaint();
        expandRuns.push_back(Seconds(started));
        nRows = pBig->childCount();
        QApplication::processEvents();

        tree.setCurrentItem(pBig);
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
        started = std::chrono::steady_clock::now();
        QApplication::sendEvent(&tree, &end);
        tree.viewport()->repaint();
        endRuns.push_back(Seconds(started));
        nRowsAtEnd = pBig->childCount();
        pBig->setExpanded(false);
        QApplication::processEvents();
    }
    const auto print = [](const char* pszWhat, int nRowsAfter, std::vector<double> runs) {
        std::printf("%s: %d rows after it\n", pszWhat, nRowsAfter);
        std::vector<double> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  median %.3f s, runs", sorted[sorted.size() / 2]);
        for (const double d : runs)
            std::printf(" %.3f", d);
        std::printf("\n");
    };
    print("expand and repaint", nRows, expandRuns);
    print("End and repaint", nRowsAtEnd, endRuns);
    return 0;
}
