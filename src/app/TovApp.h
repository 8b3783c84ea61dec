#pragma once

#include "app/WindowCommandLine.h"
#include "platform/Drives.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class CTovDoc;

/// The application shell: the document, the main frame and the About box. One instance lives in
/// `main` for the whole run; the Qt application object and the profile root (organisation
/// "Orvane", application "Tov") must exist before it.
class CTovApp : public QObject {
    Q_OBJECT

public:
    CTovApp();
    /// Deletes the frame, which writes its placement and layout.
    ~CTovApp() override;

    /// Creates the document and the main frame with `drives` as the trees' roots, applies the
    /// command line (`ApplyCommandLine`) and shows the frame in its stored state. Once it has
    /// been painted (or is minimized, or two seconds have passed without a paint), the problems
    /// of the command line come in one message box; without any, --start presses Start. False
    /// when the frame could not be created.
    bool InitInstance(const std::vector<CDriveInfo>& drives, const CWindowCommandLine& line = {});

    /// Checks the command line's sources and targets in the trees, each expanded down to it,
    /// and ticks its criteria. Returns the parser's errors and one line per path that checks
    /// nothing: one that cannot be found or examined, neither a file nor a folder, a file as a
    /// target (the target tree lists folders only), or one outside every root of its tree.
    static std::vector<std::string> ApplyCommandLine(CMainFrame& frame,
                                                     const CWindowCommandLine& line);

    [[nodiscard]] CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

    /// Shows the About box modally.
    void OnAppAbout();

private:
    std::unique_ptr<CTovDoc> m_pDoc;
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
