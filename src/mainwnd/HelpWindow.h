#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QAction;
class QTextBrowser;

/// The help file of an executable: "<name>.html" beside it, or else in the installed share
/// folder "<dir>/../share/tovfinder/<name>.html". Empty when neither exists. Looks at the disk.
[[nodiscard]] QString FindHelpFile(const QString& strExecutablePath);

/// The address of a help topic: the file, at the anchor "context-<number>" for a context
/// number other than 0, at the top for 0 (the table of contents).
[[nodiscard]] QUrl HelpTopicUrl(const QString& strHelpFile, unsigned nContext);

/// The help page as shown: `strHtml` with the text of the element whose id is "settings-file"
/// replaced by `strSettingsFile`. The page itself can only state the rule by which the settings
/// file is found; the window shows where it is on this machine.
[[nodiscard]] QString FillInHelpPage(const QString& strHtml, const QString& strSettingsFile);

/// The help viewer: a window of its own with the help page, opened at a topic. Links into the
/// page move within it; links to the web open in the browser. Back (Alt+Left, Backspace),
/// Forward (Alt+Right), Home (Alt+Home, the contents) and Close (Esc, Ctrl+W) work from the
/// keyboard and from the window's tool bar.
class CHelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit CHelpWindow(QWidget* pParent = nullptr);

    /// Shows `strHelpFile` at the topic of `nContext` (see `HelpTopicUrl`). Reads the file.
    void ShowTopic(const QString& strHelpFile, unsigned nContext);

    [[nodiscard]] QTextBrowser* Browser() const { return m_pBrowser; }

private:
    /// The contents of the page last shown, at its top.
    void GoHome();

    // not owned: a widget child
    QTextBrowser* m_pBrowser;
    // not owned: children of the window
    QAction* m_pBack;
    QAction* m_pForward;
    QString m_strHelpFile;
};
