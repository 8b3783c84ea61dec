#include "ui/ProgressDlg.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
/// The bar's steps: fine enough for a smooth bar, far from the limit of its int.
constexpr int BarRange = 1000;
} // namespace

CProgressDlg::CProgressDlg(const QString& strCaption, const QString& strAction, QWidget* pParent)
    : QDialog(pParent), m_strAction(strAction), m_pAction(new QLabel(strAction, this)),
      m_pCount(new QLabel(this)), m_pBar(new QProgressBar(this)),
      m_pCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("progressDlg"));
    setWindowTitle(strCaption);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Modal to the frame only: its input goes nowhere while the command holds its lists.
    setWindowModality(Qt::WindowModal);

    m_pAction->setObjectName(QStringLiteral("progressAction"));
    m_pCount->setObjectName(QStringLiteral("progressCount"));
    m_pBar->setObjectName(QStringLiteral("progressBar"));
    m_pBar->setRange(0, BarRange);
    m_pBar->setTextVisible(false);
    m_pBar->setAccessibleName(strAction);
    m_pCancel->setObjectName(QStringLiteral("progressCancel"));
    m_pCancel->setToolTip(QStringLiteral("Stops after the current file"));
    // Wide enough for large counts and the longest first line from the start, so that the
    // window keeps its size as they change.
    m_pBar->setMinimumWidth(QFontMetrics(m_pBar->font()).averageCharWidth() * 48);
    m_pCount->setMinimumWidth(QFontMetrics(m_pCount->font())
                                  .horizontalAdvance(QStringLiteral("0000000 of 0000000 files")));

    auto* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(m_pCancel, QDialogButtonBox::RejectRole);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressDlg::Cancel);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pAction);
    pLayout->addWidget(m_pCount);
    pLayout->addWidget(m_pBar);
    pLayout->addWidget(pButtons);
    pLayout->setSizeConstraint(QLayout::SetFixedSize);
    SetProgress(0, 0);
    m_pCancel->setFocus(Qt::OtherFocusReason);
}

void CProgressDlg::SetProgress(std::size_t nDone, std::size_t nTotal) {
    m_pCount->setText(QStringLiteral("%1 of %2 files").arg(nDone).arg(nTotal));
    const std::size_t nShown = nDone < nTotal ? nDone : nTotal;
    m_pBar->setValue(nTotal == 0 ? 0
                                 : static_cast<int>(static_cast<double>(nShown) * BarRange /
                                                    static_cast<double>(nTotal)));
}

void CProgressDlg::Cancel() {
    if (m_bCancelled)
        return;
    m_bCancelled = true;
    m_pAction->setText(QStringLiteral("Stopping after the current file"));
    m_pCancel->setEnabled(false);
}

void CProgressDlg::SetStage(const QString& strStage) {
    if (!m_bCancelled)
        m_pAction->setText(strStage.isEmpty() ? m_strAction : strStage);
}

QString CProgressDlg::ActionText() const {
    return m_pAction->text();
}

QString CProgressDlg::CountText() const {
    return m_pCount->text();
}

void CProgressDlg::reject() {
    // The command decides when it has stopped; the window goes with it.
    Cancel();
}
