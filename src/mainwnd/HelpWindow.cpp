#include "mainwnd/HelpWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

QString FindHelpFile(const QString& strExecutablePath) {
    const QFileInfo executable(strExecutablePath);
    const QString strName = executable.fileName() + QStringLiteral(".html");
    const QDir folder = executable.absoluteDir();
    const QString candidates[] = {
        folder.filePath(strName),
        folder.filePath(QStringLiteral("../share/tovfinder/") + strName),
    };
    for (const QString& strCandidate : candidates) {
        const QFileInfo file(strCandidate);
        if (file.isFile() && file.isReadable())
            return QDir::cleanPath(file.absoluteFilePath());
    }
    return {};
}

QUrl HelpTopicUrl(const QString& strHelpFile, unsigned nContext) {
    QUrl url = QUrl::fromLocalFile(strHelpFile);
    if (nContext != 0)
        url.setFragment(QStringLiteral("context-%1").arg(nContext));
    return url;
}

CHelpWindow::CHelpWindow(QWidget* pParent) : QWidget(pParent, Qt::Window) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("Tov Help"));
    m_pBrowser = new QTextBrowser(this);
    m_pBrowser->setOpenExternalLinks(true);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pBrowser);
    resize(720, 600);
}

void CHelpWindow::ShowTopic(const QString& strHelpFile, unsigned nContext) {
    const QUrl url = HelpTopicUrl(strHelpFile, nContext);
    m_pBrowser->setSource(url);
    // The same page again is only scrolled; the contents are its top.
    if (nContext == 0)
        m_pBrowser->verticalScrollBar()->setValue(0);
}
