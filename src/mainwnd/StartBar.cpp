#include "mainwnd/StartBar.h"

#include "options/OptionsTabDlg.h"

#include <QFontMetrics>

#include <algorithm>

namespace {
// The bar's proportions are kept in dialog units (a quarter of the average character width
// across, an eighth of the font height down) so that they follow the font like the rest.
struct CDialogUnits {
    int nX;
    int nY;
};

CDialogUnits DialogUnitsOf(const QWidget& widget) {
    const QFontMetrics metrics(widget.font());
    return {std::max(1, metrics.averageCharWidth()), std::max(1, metrics.height())};
}

int AcrossUnits(const CDialogUnits& units, int nUnits) {
    return nUnits * units.nX / 4;
}
int DownUnits(const CDialogUnits& units, int nUnits) {
    return nUnits * units.nY / 8;
}

constexpr int ButtonGapUnits = 5;
constexpr int ButtonTopUnits = 10;
constexpr int ButtonSideUnits = 45;
constexpr int BarHeightUnits = 76;
} // namespace

CStartBar::CStartBar(QWidget* pParent)
    : QWidget(pParent), m_pOptionsDlg(new COptionsTabDlg(this)),
      m_pStartButton(new QPushButton(QStringLiteral("Start"), this)) {
    setObjectName(QStringLiteral("startBar"));
    m_pStartButton->setObjectName(QStringLiteral("startButton1006"));

    const CDialogUnits units = DialogUnitsOf(*this);
    const QSize optionsSize = m_pOptionsDlg->sizeHint().expandedTo(m_pOptionsDlg->minimumSize());
    m_rcOptions = QRect(QPoint(0, 0), optionsSize);
    m_pOptionsDlg->setGeometry(m_rcOptions);
    m_pOptionsDlg->raise();
    m_pOptionsDlg->show();

    const int nSide = AcrossUnits(units, ButtonSideUnits);
    m_pStartButton->setGeometry(m_rcOptions.right() + 1 + AcrossUnits(units, ButtonGapUnits),
                                DownUnits(units, ButtonTopUnits), nSide, nSide);

    const int nHeight =
        std::max({DownUnits(units, BarHeightUnits), m_rcOptions.height(),
                  m_pStartButton->geometry().bottom() + 1 + DownUnits(units, ButtonGapUnits)});
    setFixedHeight(nHeight);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_rcBar = QRect(0, 0, sizeHint().width(), nHeight);
}

QSize CStartBar::sizeHint() const {
    const CDialogUnits units = DialogUnitsOf(*this);
    return {m_pStartButton->geometry().right() + 1 + AcrossUnits(units, ButtonGapUnits), height()};
}
