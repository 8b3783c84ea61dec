#include "app/AboutDlg.h"

#include "ui/AppInfo.h"
#include "ui/Resources.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>

namespace {
constexpr int PictureSide = 128;
}

QPixmap RenderSvgPixmap(const QString& strResource, int nSide, qreal dpr) {
    EnsureTovResources();
    QSvgRenderer renderer(strResource);
    if (!renderer.isValid() || nSide <= 0)
        return {};
    const int nPixels = qRound(nSide * dpr);
    QPixmap pixmap(nPixels, nPixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, nPixels, nPixels));
    painter.end();
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    setObjectName(QStringLiteral("aboutDlg"));
    setWindowTitle(QStringLiteral("About Tov"));

    m_pPictureFrame = new QFrame(this);
    m_pPictureFrame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_pPictureFrame->setLineWidth(1);
    m_pPicture = new QLabel(m_pPictureFrame);
    m_pPicture->setAlignment(Qt::AlignCenter);
    m_pPicture->setPixmap(
        RenderSvgPixmap(QStringLiteral(":/res/about.svg"), PictureSide, devicePixelRatioF()));
    auto* pFrameLayout = new QGridLayout(m_pPictureFrame);
    pFrameLayout->setContentsMargins(2, 2, 2, 2);
    pFrameLayout->addWidget(m_pPicture);
    m_pPictureFrame->setFixedSize(PictureSide + 8, PictureSide + 8);

    auto* pVersion = new QLabel(QString::fromLatin1(TovAppInfo::VersionLine), this);
    pVersion->setObjectName(QStringLiteral("versionLine"));
    pVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pVersion->setTextFormat(Qt::PlainText);

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    pButtons->setCenterButtons(true);
    pButtons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* pLayout = new QGridLayout(this);
    pLayout->setContentsMargins(16, 16, 16, 12);
    pLayout->setHorizontalSpacing(16);
    pLayout->addWidget(m_pPictureFrame, 0, 0);
    pLayout->addWidget(pVersion, 0, 1);
    pLayout->setColumnMinimumWidth(1, 240);
    pLayout->addWidget(pButtons, 1, 0, 1, 2);
    pLayout->setSizeConstraint(QLayout::SetFixedSize);
}
