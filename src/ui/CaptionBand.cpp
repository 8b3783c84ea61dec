#include "ui/CaptionBand.h"

#include <QComboBox>
#include <QPainter>

#include <algorithm>

CCaptionBand::CCaptionBand(const QString& strCaption, QWidget* pParent)
    : QWidget(pParent), m_strCaption(strCaption) {
    setFixedHeight(MeasureComboHeight() - 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CCaptionBand::SetCaption(const QString& strCaption) {
    if (strCaption == m_strCaption)
        return;
    m_strCaption = strCaption;
    update();
}

void CCaptionBand::SetIndent(int nIndent) {
    if (nIndent == m_nIndent)
        return;
    m_nIndent = nIndent;
    update();
}

QSize CCaptionBand::sizeHint() const {
    return {fontMetrics().horizontalAdvance(m_strCaption) + 2 * 10, MeasureComboHeight() - 2};
}

void CCaptionBand::paintEvent(QPaintEvent* /*pEvent*/) {
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect band = rect();
    painter.fillRect(band, pal.color(QPalette::Button));

    // A one-pixel raised frame: light on top and left, shadow on bottom and right.
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(band.topLeft(), band.topRight());
    painter.drawLine(band.topLeft(), band.bottomLeft());
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(band.bottomLeft(), band.bottomRight());
    painter.drawLine(band.topRight(), band.bottomRight());

    if (m_strCaption.isEmpty())
        return;
    QRect textRect = band.adjusted(1, 1, -1, -1);
    Qt::Alignment align = Qt::AlignVCenter;
    if (m_nIndent < 0) {
        align |= Qt::AlignHCenter;
    } else {
        textRect.setLeft(band.left() + m_nIndent);
        align |= Qt::AlignLeft;
    }
    const QString text =
        fontMetrics().elidedText(m_strCaption, Qt::ElideRight, std::max(0, textRect.width()));
    painter.setPen(pal.color(QPalette::ButtonText));
    painter.drawText(textRect, align | Qt::TextSingleLine, text);
}

int MeasureComboHeight() {
    // The style and font do not change while the program runs, so one measurement serves all
    // panes and keeps their bands aligned with each other.
    static const int s_nHeight = [] {
        QComboBox box;
        box.setEditable(false);
        return box.sizeHint().height();
    }();
    return s_nHeight;
}
