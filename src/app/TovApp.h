#pragma once

#include "platform/Drives.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CMainFrame;
class CTovDoc;

/// The application shell: the document, the main frame, the About box and the standard New
/// and Open commands. One instance lives in `main` for the whole run; the Qt application object
/// and the profile root (organisation "Orvane", application "Tov") must exist before it.
class CTovApp : public QObject {
    Q_OBJECT

public:
    CTovApp();
    /// Deletes the frame, which writes its placement and layout.
    ~CTovApp() override;

    /// Creates the document and the main frame with `drives` as the trees' roots, and shows the
    /// frame in its stored state. False when the frame could not be created.
    bool InitInstance(const std::vector<CDriveInfo>& drives);

    [[nodiscard]] CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

    /// Shows the About box modally.
    void OnAppAbout();
    /// Starts the document afresh; nothing visible changes.
    void OnFileNew();
    /// Lets the user choose a file, reads nothing from it and puts it first in the recent-file
    /// list.
    void OnFileOpen();

    /// The recent-file list ("Recent File List"/"File1" to "File4"), newest first. Reads the
    /// settings.
    [[nodiscard]] static QStringList RecentFiles();
    /// Puts `strPath` first in the recent-file list, which keeps 4 entries. Writes the settings.
    static void AddToRecentFileList(const QString& strPath);
    static constexpr int RecentFileCount = 4;

private:
    std::unique_ptr<CTovDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
