#include "app/StartupTrace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

/// The zero of the milliseconds: the first use of the trace, at the top of `main`.
Clock::time_point Zero() {
    static const Clock::time_point s_zero = Clock::now();
    return s_zero;
}

void WriteLine(const char* pszStage, const char* pszDetail = "") {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::chrono::duration<double, std::milli> since = Clock::now() - Zero();
    std::fprintf(stderr, "tovfinder: startup %8.1f ms  (monotonic %lld.%06ld s)  %s%s\n",
                 since.count(), static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, pszStage,
                 pszDetail);
    std::fflush(stderr);
}

/// Sees every event of the application while the trace is on: the first paint of the watched
/// window, and the message boxes as they come up.
class CPaintWatcher final : public QObject {
public:
    CPaintWatcher(QWidget& window, QObject* pParent) : QObject(pParent), m_pWindow(&window) {}

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint && !m_bPainted && pWatched == m_pWindow) {
            m_bPainted = true;
            WriteLine("first paint begins");
            // The whole window is painted and flushed within this event's delivery; the timer
            // fires when the event loop is back.
            QTimer::singleShot(0, this, [] { WriteLine("first paint done"); });
        } else if (pEvent->type() == QEvent::Show) {
            if (const auto* pBox = qobject_cast<const QMessageBox*>(pWatched)) {
                // One line, so that a benchmark can read the summary's counts from it.
                const QString strText =
                    pBox->text().replace(QLatin1Char('\n'), QStringLiteral(" / "));
                WriteLine("message box: ", strText.toUtf8().constData());
            }
        }
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    QPointer<QWidget> m_pWindow;
    bool m_bPainted = false;
};

} // namespace

bool TovStartupTrace::Enabled() {
    static const bool s_bEnabled = [] {
        const char* pszValue = std::getenv("TOVFINDER_TRACE_STARTUP");
        return pszValue != nullptr && pszValue[0] != '\0' && std::strcmp(pszValue, "0") != 0;
    }();
    return s_bEnabled;
}

void TovStartupTrace::Mark(const char* pszStage) {
    (void)Zero();
    if (Enabled())
        WriteLine(pszStage);
}

void TovStartupTrace::WatchWindow(QWidget& window) {
    if (!Enabled() || QCoreApplication::instance() == nullptr)
        return;
    QCoreApplication::instance()->installEventFilter(
        new CPaintWatcher(window, QCoreApplication::instance()));
}
