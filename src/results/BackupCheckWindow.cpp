// The Check Backup window: its layout, the check on its own thread and what the window shows
// of it. The copy to the backup is in BackupCheckCopy.cpp.

#include "results/BackupCheckWindow.h"

#include "engine/BackupCheck.h"
#include "engine/ProgressMeter.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "results/BackupExport.h"
#include "results/FileListModel.h"
#include "ui/MessageBox.h"

#include <fcntl.h>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

/// A check and its surroundings, shared by the window and the thread that runs it: the host
/// gathers what the check reports under a lock and tells the window, a batch at a time, with a
/// queued call. The window lets go of it when it closes; the thread holds it until the check
/// has returned, so a check that outlives the window touches nothing freed.
struct CBackupRun final : IBackupCheckHost {
    CBackupRun(const CPathPatterns& leftOut, const CFilterSettings& include,
               const CFilterSettings& exclude)
        : check(*this, leftOut, include, exclude) {}

    CBackupCheck check;
    std::atomic<bool> bStop{false};

    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by `mutex`:
    /// The window to tell; null once it no longer listens.
    CBackupCheckWindow* pWindow = nullptr;
    /// A call to the window is queued and has not taken the batch yet.
    bool bPosted = false;
    std::chrono::steady_clock::time_point lastPost{};
    std::vector<CBackupListModel::CRow> batch;
    /// The check's sets, once it reports: read by the window only after it heard of them.
    const CFileSet* pSources = nullptr;
    const CFileSet* pTargets = nullptr;
    EBackupStage eStage = EBackupStage::ListingSources;
    /// The bar's place, 0 to 1000; -1 while it is not known (a listing).
    int nPermille = -1;
    std::string strProgress;
    std::uint64_t nErrors = 0;
    std::vector<std::string> errors;
    bool bEnded = false;
    bool bStopped = false;
    std::string strFailure;

    void OnState(EBackupState eState, const CFileSet& set, std::size_t nFile,
                 std::size_t nTarget) override {
        const std::lock_guard lock(mutex);
        // A check left behind by a closed window gathers nothing for nobody.
        if (pWindow == nullptr)
            return;
        if (pSources == nullptr) {
            pSources = &check.Sources();
            pTargets = &check.Targets();
        }
        (void)set; // the check's own: sources, or targets for Extra
        batch.push_back(
            {static_cast<std::uint32_t>(nFile),
             nTarget == SIZE_MAX ? CBackupListModel::NoFile : static_cast<std::uint32_t>(nTarget),
             eState});
        PostIfDue(false);
    }
    void OnReadError(std::string_view message) override {
        const std::lock_guard lock(mutex);
        ++nErrors;
        if (errors.size() < CBackupCheckWindow::MaxErrorsKept)
            errors.emplace_back(message);
        PostIfDue(false);
    }
    bool GoOn() override {
        {
            const std::lock_guard lock(mutex);
            PostIfDue(false);
        }
        return !bStop.load();
    }
    void OnStage(EBackupStage eNewStage) override {
        const std::lock_guard lock(mutex);
        eStage = eNewStage;
        nPermille = -1;
        strProgress.clear();
        PostIfDue(true);
    }
    void OnProgress(EBackupStage eAt, const CProgressMeter& meter) override {
        const std::lock_guard lock(mutex);
        eStage = eAt;
        if (eAt == EBackupStage::Comparing) {
            nPermille = meter.Permille();
            strProgress = meter.Text();
        } else {
            nPermille = -1;
            strProgress = FormatByteCount(meter.FilesCounted()) +
                          (meter.FilesCounted() == 1 ? " file" : " files");
        }
        PostIfDue(false);
    }
    /// Queues a call to the window when none is queued and the last was a batch interval
    /// ago (or at once with `bNow`). Under the lock: the window cannot go meanwhile.
    void PostIfDue(bool bNow) {
        if (pWindow == nullptr || bPosted)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!bNow && now - lastPost < CBackupCheckWindow::BatchInterval)
            return;
        bPosted = true;
        lastPost = now;
        QMetaObject::invokeMethod(pWindow, &CBackupCheckWindow::OnRunReported,
                                  Qt::QueuedConnection);
    }

    /// The thread's work: the check, then the end told to the window.
    static void Main(const std::shared_ptr<CBackupRun>& pRun, std::vector<std::string> sources,
                     std::vector<std::string> targets) {
        CBackupRun& run = *pRun;
        std::string strFailure;
        try {
            (void)run.check.Run(sources, targets);
        } catch (const std::bad_alloc&) {
            strFailure = "not enough memory";
        } catch (const std::exception& e) {
            strFailure = e.what();
        }
        {
            const std::lock_guard lock(run.mutex);
            run.bEnded = true;
            run.bStopped = run.check.Stopped();
            run.strFailure = std::move(strFailure);
            run.PostIfDue(true);
        }
        run.ended.notify_all();
    }
};

namespace {

QString FromBytes(std::string_view text) {
    return CFileListModel::DisplayText(text);
}

/// The entries of the state box, in its order: a state, or every row.
const std::optional<EBackupState> BoxStates[] = {EBackupState::Missing, EBackupState::Differs,
                                                 EBackupState::Extra, EBackupState::Same,
                                                 std::nullopt};

QString StageText(EBackupStage eStage) {
    switch (eStage) {
    case EBackupStage::ListingSources:
        return QStringLiteral("Listing the source files");
    case EBackupStage::ListingTargets:
        return QStringLiteral("Listing the target files");
    case EBackupStage::Comparing:
        return QStringLiteral("Comparing contents");
    }
    return {};
}

/// The height of a row of the list: what the style gives an item with an icon and a line of
/// text, as the result lists have.
int RowHeightOf(const QTableView& view) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.text = QStringLiteral("Xg");
    const int nIcon = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    option.decorationSize = QSize(nIcon, nIcon);
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const QSize size =
        view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view);
    return std::max(size.height(), view.fontMetrics().height());
}

} // namespace

CBackupCheckWindow* CBackupCheckWindow::Open(QWidget* pParent, std::vector<std::string> sourceRoots,
                                             std::vector<std::string> targetRoots,
                                             const CPathPatterns& leftOut,
                                             const CFilterSettings& include,
                                             const CFilterSettings& exclude, bool bStart) {
    auto* pWindow = new CBackupCheckWindow(pParent, std::move(sourceRoots), std::move(targetRoots),
                                           leftOut, include, exclude);
    pWindow->setAttribute(Qt::WA_DeleteOnClose);
    pWindow->show();
    if (bStart && pWindow->RootsPairUp())
        pWindow->Start();
    return pWindow;
}

CBackupCheckWindow::CBackupCheckWindow(QWidget* pParent, std::vector<std::string> sourceRoots,
                                       std::vector<std::string> targetRoots,
                                       const CPathPatterns& leftOut, const CFilterSettings& include,
                                       const CFilterSettings& exclude)
    : QDialog(pParent), m_sourceRoots(std::move(sourceRoots)),
      m_targetRoots(std::move(targetRoots)), m_leftOut(leftOut), m_include(include),
      m_exclude(exclude), m_pRoots(new QTreeWidget(this)), m_pRootsMessage(new QLabel(this)),
      m_pStart(new QPushButton(this)), m_pSummary(new QLabel(this)),
      m_pProgressText(new QLabel(this)), m_pProgress(new QProgressBar(this)),
      m_pStateBox(new QComboBox(this)), m_pList(new QTableView(this)),
      m_pCheckAll(new QPushButton(tr("Check &All"), this)),
      m_pUncheckAll(new QPushButton(tr("&Remove Checks"), this)),
      m_pExport(new QPushButton(tr("&Export..."), this)),
      m_pCopy(new QPushButton(tr("C&opy Missing and Differing Files"), this)),
      m_pErrors(new QPushButton(tr("Show E&rrors..."), this)),
      m_pClose(new QPushButton(tr("Close"), this)) {
    setObjectName(QStringLiteral("backupCheckWindow"));
    setWindowTitle(tr("Check Backup"));
    setWindowFlags(Qt::Window);
    setSizeGripEnabled(true);

    // The pairs of roots, side by side, so that the pairing the check uses is plain to see.
    m_pRoots->setObjectName(QStringLiteral("backupRoots"));
    m_pRoots->setAccessibleName(tr("Folders checked: source and target, pair by pair"));
    m_pRoots->setHeaderLabels({tr("Source"), tr("Target (backup)")});
    m_pRoots->setRootIsDecorated(false);
    m_pRoots->setSelectionMode(QAbstractItemView::NoSelection);
    const std::size_t nPairs = std::max(m_sourceRoots.size(), m_targetRoots.size());
    for (std::size_t i = 0; i < nPairs; ++i) {
        auto* pItem = new QTreeWidgetItem(m_pRoots);
        pItem->setText(0, i < m_sourceRoots.size() ? FromBytes(m_sourceRoots[i]) : tr("(none)"));
        pItem->setText(1, i < m_targetRoots.size() ? FromBytes(m_targetRoots[i]) : tr("(none)"));
    }
    m_pRoots->setMaximumHeight(m_pRoots->sizeHintForRow(0) * 4 +
                               m_pRoots->header()->sizeHint().height() + 8);
    m_pRoots->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_pRoots->header()->setAccessibleName(tr("Columns of the folders checked"));
    m_pRootsMessage->setObjectName(QStringLiteral("backupRootsMessage"));
    m_pRootsMessage->setWordWrap(true);
    m_pRootsMessage->setAccessibleName(tr("About the folders"));
    if (m_sourceRoots.empty() || m_targetRoots.empty()) {
        m_pRootsMessage->setText(
            tr("Check at least one source folder and one target folder: the check compares "
               "each source folder with the target folder in the same place of the list."));
    } else if (m_sourceRoots.size() != m_targetRoots.size()) {
        m_pRootsMessage->setText(
            tr("The check pairs the first source folder with the first target folder, the "
               "second with the second, and so on: check as many target folders as source "
               "folders. %1 source and %2 target folders are checked.")
                .arg(m_sourceRoots.size())
                .arg(m_targetRoots.size()));
    } else {
        m_pRootsMessage->setText(
            tr("Each source file is compared with the target file at the same path below its "
               "pair's target folder."));
    }

    m_pStart->setObjectName(QStringLiteral("backupStart"));
    m_pStart->setDefault(true);
    m_pSummary->setObjectName(QStringLiteral("backupSummary"));
    m_pSummary->setAccessibleName(tr("Summary"));
    m_pSummary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pSummary->setFocusPolicy(Qt::NoFocus);
    m_pProgressText->setObjectName(QStringLiteral("backupProgressText"));
    m_pProgressText->setAccessibleName(tr("Progress of the check"));
    m_pProgress->setObjectName(QStringLiteral("backupProgress"));
    m_pProgress->setAccessibleName(tr("Progress of the check"));
    m_pProgress->setRange(0, 1000);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);

    auto* pShowLabel = new QLabel(tr("&Show:"), this);
    pShowLabel->setBuddy(m_pStateBox);
    m_pStateBox->setObjectName(QStringLiteral("backupStateBox"));
    m_pStateBox->setAccessibleName(tr("Files shown"));
    FillStateBox();

    m_pList->setObjectName(QStringLiteral("backupList"));
    m_pList->setAccessibleName(tr("Files in the state shown"));
    m_pList->setModel(&m_model);
    // A flat table of rows of one height, as the result lists are: it keeps no record per row
    // it lays out, as a tree view would, and asks only for the rows it paints.
    m_pList->verticalHeader()->hide();
    m_pList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pList->verticalHeader()->setMinimumSectionSize(1);
    m_pList->verticalHeader()->setDefaultSectionSize(RowHeightOf(*m_pList));
    m_pList->horizontalHeader()->setHighlightSections(false);
    m_pList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pList->setShowGrid(false);
    m_pList->setWordWrap(false);
    m_pList->setCornerButtonEnabled(false);
    m_pList->setTabKeyNavigation(false);
    m_pList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setSortingEnabled(true);
    m_pList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_pList->horizontalHeader()->setSortIndicatorShown(true);
    m_pList->horizontalHeader()->setAccessibleName(
        tr("Columns of the files: click one to sort by it"));
    for (int nColumn = 0; nColumn < CBackupListModel::kColumnCount; ++nColumn)
        m_pList->setColumnWidth(
            nColumn, CBackupListModel::kDefaultColumnWidths[static_cast<std::size_t>(nColumn)]);

    m_pCheckAll->setObjectName(QStringLiteral("backupCheckAll"));
    m_pCheckAll->setAccessibleName(tr("Check all files shown"));
    m_pUncheckAll->setObjectName(QStringLiteral("backupUncheckAll"));
    m_pUncheckAll->setAccessibleName(tr("Remove the checks of the files shown"));
    m_pExport->setObjectName(QStringLiteral("backupExport"));
    m_pExport->setAccessibleName(tr("Export the files shown"));
    m_pCopy->setObjectName(QStringLiteral("backupCopy"));
    m_pCopy->setAccessibleName(tr("Copy missing and differing files to the backup"));
    m_pCopy->setToolTip(tr("Copies the checked files, or every missing and differing file when "
                           "none is checked, to the target folder at the same path"));
    m_pErrors->setObjectName(QStringLiteral("backupErrors"));
    m_pErrors->setAccessibleName(tr("Show the files and folders that could not be read"));
    m_pClose->setObjectName(QStringLiteral("backupClose"));
    m_pClose->setAccessibleName(tr("Close"));
    for (QPushButton* pButton :
         {m_pCheckAll, m_pUncheckAll, m_pExport, m_pCopy, m_pErrors, m_pClose})
        pButton->setAutoDefault(false);

    auto* pTop = new QHBoxLayout;
    pTop->addWidget(m_pSummary, 1);
    pTop->addWidget(m_pErrors);
    pTop->addWidget(m_pStart);
    auto* pProgress = new QHBoxLayout;
    pProgress->addWidget(m_pProgress, 1);
    pProgress->addWidget(m_pProgressText, 2);
    auto* pShow = new QHBoxLayout;
    pShow->addWidget(pShowLabel);
    pShow->addWidget(m_pStateBox);
    pShow->addStretch(1);
    pShow->addWidget(m_pCheckAll);
    pShow->addWidget(m_pUncheckAll);
    auto* pBottom = new QHBoxLayout;
    pBottom->addWidget(m_pExport);
    pBottom->addWidget(m_pCopy);
    pBottom->addStretch(1);
    pBottom->addWidget(m_pClose);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pRoots);
    pLayout->addWidget(m_pRootsMessage);
    pLayout->addLayout(pTop);
    pLayout->addLayout(pProgress);
    pLayout->addLayout(pShow);
    pLayout->addWidget(m_pList, 1);
    pLayout->addLayout(pBottom);
    // Long texts wrap rather than widen the window past a small screen.
    m_pRootsMessage->setWordWrap(true);
    FitToScreen();

    connect(m_pStart, &QPushButton::clicked, this, &CBackupCheckWindow::OnStartStop);
    connect(m_pStateBox, &QComboBox::currentIndexChanged, this, &CBackupCheckWindow::OnStateChosen);
    connect(m_pCheckAll, &QPushButton::clicked, this, [this] { m_model.SetAllShownChecked(true); });
    connect(m_pUncheckAll, &QPushButton::clicked, this,
            [this] { m_model.SetAllShownChecked(false); });
    connect(m_pExport, &QPushButton::clicked, this, &CBackupCheckWindow::OnExport);
    connect(m_pCopy, &QPushButton::clicked, this, &CBackupCheckWindow::CopyToBackup);
    connect(m_pErrors, &QPushButton::clicked, this, &CBackupCheckWindow::OnShowErrors);
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_model, &CBackupListModel::CheckedCountChanged, this,
            &CBackupCheckWindow::UpdateCommands);
    UpdateSummary();
    UpdateCommands();
    m_pStart->setFocus(Qt::OtherFocusReason);
}

CBackupCheckWindow::~CBackupCheckWindow() {
    Shutdown();
    // The view lets go of the model, and the rows go before the check that owns their sets.
    m_pList->setModel(nullptr);
    m_model.Clear();
}

bool CBackupCheckWindow::RootsPairUp() const {
    return !m_sourceRoots.empty() && m_sourceRoots.size() == m_targetRoots.size();
}

bool CBackupCheckWindow::IsRunning() const {
    return m_bRunning;
}

void CBackupCheckWindow::Start() {
    if (m_bRunning || m_bCopying || !RootsPairUp())
        return;
    // A backup disk that is not plugged in would make every file "missing": a root that is
    // not there is refused by name, as the walk would pass over it without a word.
    for (const bool bSource : {true, false}) {
        for (const std::string& root : bSource ? m_sourceRoots : m_targetRoots) {
            CFileStat stat;
            int nError = 0;
            if (!root.starts_with('/')) {
                TovMessageBox::Refuse(
                    this,
                    tr("The check cannot start: %1 is not a full path.").arg(FromBytes(root)));
                return;
            }
            if (!StatAt(AT_FDCWD, root.c_str(), true, stat, nError)) {
                TovMessageBox::Refuse(
                    this, tr("The check cannot start:\n%1")
                              .arg(FromBytes(DescribeError(bSource ? "cannot read the source"
                                                                   : "cannot read the target",
                                                           root, nError))));
                return;
            }
        }
    }
    // The old check's rows go before it does.
    m_model.Clear();
    if (m_thread.joinable())
        m_thread.join();
    m_pRun = std::make_shared<CBackupRun>(m_leftOut, m_include, m_exclude);
    m_pRun->pWindow = this;
    m_bRunning = true;
    m_bComplete = false;
    m_nErrors = 0;
    m_errors.clear();
    m_pProgress->setRange(0, 0);
    m_pProgressText->setText(StageText(EBackupStage::ListingSources));
    try {
        m_thread = std::thread(&CBackupRun::Main, m_pRun, m_sourceRoots, m_targetRoots);
    } catch (const std::system_error& e) {
        m_bRunning = false;
        // No thread holds it: nothing to wait for when the window closes.
        m_pRun.reset();
        TovMessageBox::Show(this, QMessageBox::Warning,
                            tr("The check cannot start: %1").arg(FromBytes(e.what())));
    }
    UpdateSummary();
    UpdateCommands();
}

void CBackupCheckWindow::Stop() {
    if (!m_bRunning || !m_pRun)
        return;
    m_pRun->bStop = true;
    m_pProgressText->setText(tr("Stopping..."));
    UpdateCommands();
}

void CBackupCheckWindow::OnStartStop() {
    if (m_bRunning)
        Stop();
    else
        Start();
}

void CBackupCheckWindow::Shutdown() {
    if (!m_pRun)
        return;
    std::shared_ptr<CBackupRun> pRun = m_pRun;
    pRun->bStop = true;
    bool bEnded = false;
    {
        std::unique_lock lock(pRun->mutex);
        bEnded = pRun->ended.wait_for(lock, StopWait, [&] { return pRun->bEnded; });
        // From here on the check tells nobody: a call queued already is dropped with the
        // window.
        pRun->pWindow = nullptr;
    }
    if (m_thread.joinable()) {
        if (bEnded) {
            m_thread.join();
        } else {
            // Stuck in the system past the bound: it ends by itself, holding the run.
            qWarning("Check Backup: the check did not stop within %lld seconds; it is left to "
                     "end by itself",
                     static_cast<long long>(StopWait.count()));
            m_thread.detach();
        }
    }
    m_bRunning = false;
}

void CBackupCheckWindow::OnRunReported() {
    if (!m_pRun)
        return;
    std::vector<CBackupListModel::CRow> rows;
    bool bEnded = false;
    bool bStopped = false;
    std::string strFailure;
    int nPermille = -1;
    EBackupStage eStage = EBackupStage::ListingSources;
    std::string strProgress;
    const CFileSet* pSources = nullptr;
    const CFileSet* pTargets = nullptr;
    {
        const std::lock_guard lock(m_pRun->mutex);
        m_pRun->bPosted = false;
        rows.swap(m_pRun->batch);
        m_nErrors = m_pRun->nErrors;
        const std::size_t nKnown = m_errors.size();
        m_errors.insert(m_errors.end(),
                        m_pRun->errors.begin() + static_cast<std::ptrdiff_t>(nKnown),
                        m_pRun->errors.end());
        bEnded = m_pRun->bEnded;
        bStopped = m_pRun->bStopped;
        strFailure = m_pRun->strFailure;
        nPermille = m_pRun->nPermille;
        eStage = m_pRun->eStage;
        strProgress = m_pRun->strProgress;
        pSources = m_pRun->pSources;
        pTargets = m_pRun->pTargets;
    }
    if (pSources != nullptr && m_model.RecordCount() == 0 && !rows.empty())
        m_model.Begin(m_pRun, pSources, pTargets);
    m_model.Append(rows);
    if (!bEnded) {
        if (nPermille < 0) {
            m_pProgress->setRange(0, 0);
        } else {
            m_pProgress->setRange(0, 1000);
            m_pProgress->setValue(nPermille);
        }
        if (!m_pRun->bStop)
            m_pProgressText->setText(strProgress.empty()
                                         ? StageText(eStage)
                                         : StageText(eStage) + QStringLiteral(": ") +
                                               FromBytes(strProgress));
        UpdateSummary();
        return;
    }
    if (m_thread.joinable())
        m_thread.join();
    m_model.Finish();
    // Nothing of the state shown (a whole backup shows no missing file): the first state
    // of the box that has files.
    if (m_model.rowCount() == 0) {
        for (std::size_t i = 0; i < std::size(BoxStates); ++i) {
            if (BoxStates[i] && m_model.StateCount(*BoxStates[i]) > 0) {
                m_pStateBox->setCurrentIndex(static_cast<int>(i));
                break;
            }
        }
    }
    // Rows that came after a sort came at the end: the whole list in the order asked for.
    if (const int nColumn = m_pList->horizontalHeader()->sortIndicatorSection();
        nColumn >= 0 && nColumn < CBackupListModel::kColumnCount)
        m_model.SortByColumn(nColumn, m_pList->horizontalHeader()->sortIndicatorOrder());
    m_bRunning = false;
    m_bComplete = !bStopped && strFailure.empty();
    m_pProgress->setRange(0, 1000);
    m_pProgress->setValue(m_bComplete ? 1000 : m_pProgress->value());
    m_pProgressText->setText(m_bComplete ? tr("Done.")
                             : bStopped  ? tr("Stopped: the results are incomplete.")
                                         : tr("The check failed: the results are incomplete."));
    UpdateSummary();
    UpdateCommands();
    if (!strFailure.empty())
        TovMessageBox::Show(this, QMessageBox::Warning,
                            tr("The check could not go on: %1").arg(FromBytes(strFailure)));
    emit CheckEnded();
}

void CBackupCheckWindow::FillStateBox() {
    // The texts change in place: the box may be open while the counts grow.
    const bool bFill = m_pStateBox->count() == 0;
    std::uint64_t nAll = 0;
    int nIndex = 0;
    for (const std::optional<EBackupState>& state : BoxStates) {
        QString strText;
        if (state) {
            const std::uint64_t nCount = m_model.StateCount(*state);
            nAll += nCount;
            strText = QStringLiteral("%1 (%2)").arg(CBackupListModel::StateText(*state),
                                                    FromBytes(FormatByteCount(nCount)));
        } else {
            strText = tr("All (%1)").arg(FromBytes(FormatByteCount(nAll)));
        }
        if (bFill)
            m_pStateBox->addItem(strText);
        else
            m_pStateBox->setItemText(nIndex, strText);
        ++nIndex;
    }
}

void CBackupCheckWindow::OnStateChosen(int nIndex) {
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= std::size(BoxStates))
        return;
    m_model.ShowState(BoxStates[nIndex]);
    m_pList->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    UpdateCommands();
}

void CBackupCheckWindow::FitToScreen() {
    // 900 x 600 where the screen has room for it; never more than its free area, frame
    // included, so that the buttons at the bottom stay in sight on a small screen or with a
    // large font.
    const QScreen* pScreen = parentWidget() != nullptr ? parentWidget()->screen() : screen();
    if (pScreen == nullptr) {
        resize(900, 600);
        return;
    }
    const QRect area = pScreen->availableGeometry();
    constexpr int FrameAllowance = 40;
    const QSize size(std::min(900, std::max(area.width() - FrameAllowance, 200)),
                     std::min(600, std::max(area.height() - FrameAllowance, 200)));
    resize(size);
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

QString CBackupCheckWindow::SummaryText() const {
    return m_pSummary->text();
}

QString CBackupCheckWindow::ProgressText() const {
    return m_pProgressText->text();
}

QString CBackupCheckWindow::RootsMessage() const {
    return m_pRootsMessage->text();
}

void CBackupCheckWindow::UpdateSummary() {
    const auto count = [this](EBackupState eState) {
        return FromBytes(FormatByteCount(m_model.StateCount(eState)));
    };
    QString strText = tr("Same: %1    Differs: %2    Missing: %3    Extra: %4    Errors: %5")
                          .arg(count(EBackupState::Same), count(EBackupState::Differs),
                               count(EBackupState::Missing), count(EBackupState::Extra),
                               FromBytes(FormatByteCount(m_nErrors)));
    if (m_model.CopiedCount() > 0)
        strText +=
            tr("    Copied since: %1").arg(FromBytes(FormatByteCount(m_model.CopiedCount())));
    m_pSummary->setText(strText);
    FillStateBox();
}

void CBackupCheckWindow::UpdateCommands() {
    const bool bIdle = !m_bRunning && !m_bCopying;
    m_pStart->setText(m_bRunning ? tr("&Stop") : tr("&Start"));
    m_pStart->setAccessibleName(m_bRunning ? tr("Stop the check") : tr("Start the check"));
    m_pStart->setEnabled(m_bRunning ? !m_pRun->bStop : bIdle && RootsPairUp());
    m_pExport->setEnabled(bIdle && m_model.rowCount() > 0);
    m_pCopy->setEnabled(bIdle && m_model.CopyableCount() > 0);
    m_pCopy->setText(m_model.CheckedCount() > 0 ? tr("C&opy Checked Files")
                                                : tr("C&opy Missing and Differing Files"));
    m_pErrors->setEnabled(!m_errors.empty());
    m_pCheckAll->setEnabled(bIdle);
    m_pUncheckAll->setEnabled(bIdle);
}

void CBackupCheckWindow::done(int nResult) {
    if (m_bCopying)
        return; // the copy's progress window has Cancel; the list is in use until it ends
    Shutdown();
    QDialog::done(nResult);
}

void CBackupCheckWindow::keyPressEvent(QKeyEvent* pEvent) {
    if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) &&
        qobject_cast<QPushButton*>(focusWidget()) == nullptr) {
        pEvent->accept();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

bool CBackupCheckWindow::ExportTo(const std::string& path, EExportFormat format,
                                  EExistingFile existing, std::string& strError) const {
    const std::span<const std::uint32_t> records = m_model.ShownRecords();
    CFileEntry file;
    CFileEntry other;
    const auto rowAt = [&](std::size_t i) {
        const std::uint32_t nRecord = records[i];
        const CBackupListModel::CRow& row = m_model.RowOf(nRecord);
        CBackupExportRow record{row.eState, nullptr, nullptr};
        const bool bFile = m_model.Entry(nRecord, false, file);
        const bool bOther = m_model.Entry(nRecord, true, other);
        if (row.eState == EBackupState::Extra) {
            record.pTarget = bFile ? &file : nullptr;
        } else {
            record.pSource = bFile ? &file : nullptr;
            record.pTarget = bOther ? &other : nullptr;
        }
        return record;
    };
    return ExportBackupToFile(path, records.size(), rowAt, format, existing, !m_bComplete,
                              strError);
}

void CBackupCheckWindow::OnExport() {
    if (m_bRunning || m_bCopying)
        return;
    std::optional<QString> name;
    QString strFilter;
    if (m_saveNameChooser) {
        name = m_saveNameChooser();
    } else {
        const QString strChosen =
            QFileDialog::getSaveFileName(this, tr("Export"), QString(),
                                         tr("CSV files (*.csv);;JSON files (*.json)"), &strFilter);
        if (!strChosen.isEmpty())
            name = strChosen;
    }
    if (!name)
        return;
    const bool bJson = name->endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ||
                       strFilter.contains(QStringLiteral("json"), Qt::CaseInsensitive);
    std::string strError;
    // The file dialog asked before an existing file is replaced.
    if (!ExportTo(QFile::encodeName(*name).toStdString(),
                  bJson ? EExportFormat::Json : EExportFormat::Csv, EExistingFile::Replace,
                  strError))
        TovMessageBox::Show(this, QMessageBox::Warning,
                            tr("The list cannot be exported:\n%1").arg(FromBytes(strError)));
}

void CBackupCheckWindow::OnShowErrors() {
    QString strDetails;
    for (const std::string& error : m_errors)
        strDetails += FromBytes(error) + QLatin1Char('\n');
    QString strText = tr("%1 files or folders could not be read; their files have no state.")
                          .arg(FromBytes(FormatByteCount(m_nErrors)));
    if (m_nErrors > m_errors.size())
        strText += tr(" The first %1 are listed.").arg(m_errors.size());
    TovMessageBox::ShowWithDetails(this, QMessageBox::Information, strText, strDetails);
}
