#include "mainwnd/HelpWindow.h"

#include "ui/Profile.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTextBrowser>
#include <QToolBar>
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

QString FillInHelpPage(const QString& strHtml, const QString& strSettingsFile) {
    static const QRegularExpression s_element(
        QStringLiteral(R"((<(\w+)\b[^>]*\bid="settings-file"[^>]*>).*?(</\2>))"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = s_element.match(strHtml);
    if (!match.hasMatch())
        return strHtml;
    QString strPage = strHtml;
    strPage.replace(match.capturedStart(), match.capturedLength(),
                    match.captured(1) + strSettingsFile.toHtmlEscaped() + match.captured(3));
    return strPage;
}

namespace {

/// Where the settings are kept, as QSettings finds it ($XDG_CONFIG_HOME or ~/.config).
QString SettingsFilePath() {
    const QSettings settings(QString::fromLatin1(TovProfile::Organization),
                             QString::fromLatin1(TovProfile::Application));
    return settings.fileName();
}

/// Shows the help page with the facts of this machine filled in.
class CHelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    QVariant loadResource(int nType, const QUrl& url) override {
        if (nType != QTextDocument::HtmlResource || !url.isLocalFile())
            return QTextBrowser::loadResource(nType, url);
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return QTextBrowser::loadResource(nType, url);
        return FillInHelpPage(QString::fromUtf8(file.readAll()), SettingsFilePath());
    }
};

} // namespace

CHelpWindow::CHelpWindow(QWidget* pParent) : QWidget(pParent, Qt::Window) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("Tov Help"));
    m_pBrowser = new CHelpBrowser(this);
    m_pBrowser->setOpenExternalLinks(true);

    auto* pTools = new QToolBar(this);
    pTools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto addAction = [&](const QString& strText, const QList<QKeySequence>& keys) {
        QAction* pAction = pTools->addAction(strText);
        pAction->setShortcuts(keys);
        pAction->setToolTip(
            QStringLiteral("%1 (%2)").arg(QString(strText).remove(QLatin1Char('&')),
                                          keys.front().toString(QKeySequence::NativeText)));
        return pAction;
    };
    m_pBack = addAction(QStringLiteral("&Back"),
                        {QKeySequence(Qt::ALT | Qt::Key_Left), QKeySequence(Qt::Key_Backspace)});
    m_pForward = addAction(QStringLiteral("&Forward"), {QKeySequence(Qt::ALT | Qt::Key_Right)});
    QAction* pHome = addAction(QStringLiteral("&Home"), {QKeySequence(Qt::ALT | Qt::Key_Home)});
    QAction* pClose = addAction(QStringLiteral("&Close"),
                                {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    m_pBack->setEnabled(false);
    m_pForward->setEnabled(false);
    connect(m_pBack, &QAction::triggered, m_pBrowser, &QTextBrowser::backward);
    connect(m_pForward, &QAction::triggered, m_pBrowser, &QTextBrowser::forward);
    connect(pHome, &QAction::triggered, this, &CHelpWindow::GoHome);
    connect(pClose, &QAction::triggered, this, &QWidget::close);
    connect(m_pBrowser, &QTextBrowser::backwardAvailable, m_pBack, &QAction::setEnabled);
    connect(m_pBrowser, &QTextBrowser::forwardAvailable, m_pForward, &QAction::setEnabled);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->addWidget(pTools);
    pLayout->addWidget(m_pBrowser);
    setFocusProxy(m_pBrowser);
    resize(720, 600);
}

void CHelpWindow::ShowTopic(const QString& strHelpFile, unsigned nContext) {
    m_strHelpFile = strHelpFile;
    const QUrl url = HelpTopicUrl(strHelpFile, nContext);
    m_pBrowser->setSource(url);
    // The same page again is only scrolled; the contents are its top.
    if (nContext == 0)
        m_pBrowser->verticalScrollBar()->setValue(0);
}

void CHelpWindow::GoHome() {
    if (!m_strHelpFile.isEmpty())
        ShowTopic(m_strHelpFile, 0);
}
