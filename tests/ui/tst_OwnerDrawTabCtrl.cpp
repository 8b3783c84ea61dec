// The tab control paints its frame and tabs itself: these tests read the painted pixels.

#include "ui/OwnerDrawTabCtrl.h"

#include <QImage>
#include <QTabBar>
#include <QTest>

namespace {

/// A palette whose colours are easy to tell apart and whose lightened face overflows in red.
QPalette TestPalette(QColor face) {
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, face);
        palette.setColor(group, QPalette::Shadow, QColor(10, 20, 30));
        palette.setColor(group, QPalette::WindowText, QColor(0, 0, 255));
        palette.setColor(group, QPalette::Window, QColor(0, 128, 0));
    }
    return palette;
}

bool AnyPixel(const QImage& image, const QRect& rc, QRgb colour) {
    for (int y = rc.top(); y <= rc.bottom(); ++y)
        for (int x = rc.left(); x <= rc.right(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}

} // namespace

class CTestOwnerDrawTabCtrl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void FrameAndTabs();
    void ColoursReadAtPaintTime();
    void SelectionMovesTheOpening();

private:
    [[nodiscard]] QImage Paint() const { return m_pCtrl->grab().toImage(); }
    [[nodiscard]] QRect TabRect(int nItem) const {
        return m_pCtrl->tabBar()->tabRect(nItem).translated(m_pCtrl->tabBar()->pos());
    }
    /// The row of the frame's bottom line, just above the faces of the unselected tabs.
    [[nodiscard]] int FrameBottom() const { return m_pCtrl->tabBar()->y() + 1; }

    COwnerDrawTabCtrl* m_pCtrl = nullptr;
};

void CTestOwnerDrawTabCtrl::init() {
    m_pCtrl = new COwnerDrawTabCtrl;
    for (const char* pszText : {"Options", "Include", "Exclude"})
        m_pCtrl->addTab(new QWidget, QString::fromLatin1(pszText));
    m_pCtrl->setPalette(TestPalette(QColor(201, 101, 41)));
    m_pCtrl->resize(420, 140);
    m_pCtrl->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pCtrl));
}

void CTestOwnerDrawTabCtrl::cleanup() {
    delete m_pCtrl;
    m_pCtrl = nullptr;
}

void CTestOwnerDrawTabCtrl::FrameAndTabs() {
    const QImage image = Paint();
    // Light is the face times 1.5, truncated and held at 255; shadow the face times 0.75.
    const QRgb light = qRgb(255, 151, 61);
    const QRgb shadow = qRgb(150, 75, 30);
    const QRgb face = qRgb(201, 101, 41);
    const QRgb dark = qRgb(10, 20, 30);
    QCOMPARE(m_pCtrl->tabPosition(), QTabWidget::South);
    QVERIFY(m_pCtrl->tabBar()->y() > m_pCtrl->height() / 2);

    QCOMPARE(image.pixel(100, 0), light);
    QCOMPARE(image.pixel(0, 20), light);
    QCOMPARE(image.pixel(m_pCtrl->width() - 1, 20), shadow);
    // The frame ends in a dark line above the tabs, open where the selected tab joins it.
    const int y = FrameBottom();
    QCOMPARE(image.pixel(m_pCtrl->width() - 5, y), dark);
    QCOMPARE(image.pixel(TabRect(1).center().x(), y), dark);
    QCOMPARE(image.pixel(TabRect(0).center().x(), y), face);

    const QRect rcSelected = TabRect(0);
    const QRect rcOther = TabRect(1);
    QCOMPARE(image.pixel(rcSelected.left(), rcSelected.top() + 5), light);
    QCOMPARE(image.pixel(rcSelected.right(), rcSelected.top() + 5), dark);
    QCOMPARE(image.pixel(rcOther.left() + 1, y + 2), face);
    QCOMPARE(image.pixel(rcOther.right() + 1, y + 5), shadow);

    // Labels: the selected one in the text colour, the others in the face darkened by half.
    const QRgb textColour = qRgb(0, 0, 255);
    const QRgb dimmed = qRgb(100, 50, 20);
    QVERIFY(AnyPixel(image, rcSelected, textColour));
    QVERIFY(!AnyPixel(image, rcSelected, dimmed));
    QVERIFY(AnyPixel(image, rcOther, dimmed));
    QVERIFY(!AnyPixel(image, rcOther, textColour));
}

void CTestOwnerDrawTabCtrl::ColoursReadAtPaintTime() {
    QCOMPARE(Paint().pixel(100, 0), qRgb(255, 151, 61));
    m_pCtrl->setPalette(TestPalette(QColor(40, 80, 120)));
    const QImage image = Paint();
    QCOMPARE(image.pixel(100, 0), qRgb(60, 120, 180));
    QCOMPARE(image.pixel(m_pCtrl->width() - 1, 20), qRgb(30, 60, 90));
    QCOMPARE(image.pixel(TabRect(1).left() + 1, FrameBottom() + 2), qRgb(40, 80, 120));
}

void CTestOwnerDrawTabCtrl::SelectionMovesTheOpening() {
    QTabBar* pBar = m_pCtrl->tabBar();
    QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->tabRect(2).center());
    QCOMPARE(m_pCtrl->currentIndex(), 2);
    const QImage image = Paint();
    const int y = FrameBottom();
    QCOMPARE(image.pixel(TabRect(2).center().x(), y), qRgb(201, 101, 41));
    QCOMPARE(image.pixel(TabRect(0).center().x(), y), qRgb(10, 20, 30));
    QVERIFY(AnyPixel(image, TabRect(2), qRgb(0, 0, 255)));
    QVERIFY(!AnyPixel(image, TabRect(0), qRgb(0, 0, 255)));
}

QTEST_MAIN(CTestOwnerDrawTabCtrl)

#include "tst_OwnerDrawTabCtrl.moc"
