// The tab control paints its frame and tabs itself: these tests read the painted pixels.

#include "ui/OwnerDrawTabCtrl.h"

#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>

#include <memory>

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

/// The dark palette Fusion users commonly set up (Qt 6.4 has none built in).
QPalette FusionDarkPalette() {
    QPalette palette(QColor(53, 53, 53), QColor(53, 53, 53));
    const QColor white(255, 255, 255);
    palette.setColor(QPalette::WindowText, white);
    palette.setColor(QPalette::Base, QColor(42, 42, 42));
    palette.setColor(QPalette::Text, white);
    palette.setColor(QPalette::ButtonText, white);
    palette.setColor(QPalette::Light, QColor(75, 75, 75));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
    palette.setColor(QPalette::Mid, QColor(45, 45, 45));
    palette.setColor(QPalette::Dark, QColor(35, 35, 35));
    palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    return palette;
}

/// A face and a text colour, the rest as Qt derives them from the face.
QPalette FaceAndText(QColor face, QColor text) {
    QPalette palette(face);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

QPalette FusionLightPalette() {
    const std::unique_ptr<QStyle> pFusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return pFusion->standardPalette();
}

/// The pixel in `rc` that stands out most from `face`, by contrast ratio.
double StrongestContrast(const QImage& image, const QRect& rc, const QColor& face) {
    double strongest = 1.0;
    for (int y = rc.top(); y <= rc.bottom(); ++y)
        for (int x = rc.left(); x <= rc.right(); ++x)
            strongest = std::max(strongest,
                                 COwnerDrawTabCtrl::ContrastRatio(QColor(image.pixel(x, y)), face));
    return strongest;
}

/// The pixels where two images of one size differ, as one bounding rectangle.
QRect DifferingArea(const QImage& first, const QImage& second) {
    QRect area;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            if (first.pixel(x, y) != second.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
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
    void ContrastRatioOfKnownPairs();
    void LabelsReadOnEveryPalette_data();
    void LabelsReadOnEveryPalette();
    void PaintedLabelsAndEdgesStandOut_data();
    void PaintedLabelsAndEdgesStandOut();
    void FocusMarkOnlyWithKeyboardFocus();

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

    // Labels: the selected one in the text colour, the others dimmer but still readable.
    const QRgb textColour = qRgb(0, 0, 255);
    const QRgb dimmed = COwnerDrawTabCtrl::LabelColour(m_pCtrl->palette(), false).rgb();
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

void CTestOwnerDrawTabCtrl::ContrastRatioOfKnownPairs() {
    const auto ratio = [](QRgb first, QRgb second) {
        return COwnerDrawTabCtrl::ContrastRatio(QColor(first), QColor(second));
    };
    QCOMPARE(ratio(qRgb(0, 0, 0), qRgb(255, 255, 255)), 21.0);
    QCOMPARE(ratio(qRgb(255, 255, 255), qRgb(0, 0, 0)), 21.0);
    QCOMPARE(ratio(qRgb(90, 140, 20), qRgb(90, 140, 20)), 1.0);
    // The greys on either side of the 4.5:1 line against white.
    QVERIFY(qAbs(ratio(qRgb(0x77, 0x77, 0x77), qRgb(255, 255, 255)) - 4.48) < 0.01);
    QVERIFY(qAbs(ratio(qRgb(0x76, 0x76, 0x76), qRgb(255, 255, 255)) - 4.54) < 0.01);
    // Green weighs most in luminance, blue least.
    QVERIFY(ratio(qRgb(0, 255, 0), qRgb(0, 0, 0)) > ratio(qRgb(255, 0, 0), qRgb(0, 0, 0)));
    QVERIFY(ratio(qRgb(255, 0, 0), qRgb(0, 0, 0)) > ratio(qRgb(0, 0, 255), qRgb(0, 0, 0)));
}

void CTestOwnerDrawTabCtrl::LabelsReadOnEveryPalette_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("Fusion light") << FusionLightPalette();
    QTest::newRow("Fusion dark") << FusionDarkPalette();
    QTest::newRow("light grey") << FaceAndText(QColor(0xef, 0xef, 0xef), Qt::black);
    QTest::newRow("dark grey") << FaceAndText(QColor(0x30, 0x30, 0x30), Qt::white);
    QTest::newRow("white") << FaceAndText(Qt::white, Qt::black);
    QTest::newRow("black") << FaceAndText(Qt::black, Qt::white);
    QTest::newRow("classic") << FaceAndText(QColor(0xd4, 0xd0, 0xc8), Qt::black);
    QTest::newRow("mid grey") << FaceAndText(QColor(0x80, 0x80, 0x80), Qt::black);
    QTest::newRow("orange, blue text") << TestPalette(QColor(201, 101, 41));
    // Text as pale as the face: the user's text colour for the selected tab, but the others
    // must still read.
    QTest::newRow("text like the face")
        << FaceAndText(QColor(0xc0, 0xc0, 0xc0), QColor(0xb0, 0xb0, 0xb0));
    QTest::newRow("white on white") << FaceAndText(Qt::white, Qt::white);
}

void CTestOwnerDrawTabCtrl::LabelsReadOnEveryPalette() {
    QFETCH(QPalette, palette);
    const QColor face = palette.color(QPalette::Button);
    const QColor selected = COwnerDrawTabCtrl::LabelColour(palette, true);
    const QColor other = COwnerDrawTabCtrl::LabelColour(palette, false);
    QCOMPARE(selected, palette.color(QPalette::WindowText));
    const double otherContrast = COwnerDrawTabCtrl::ContrastRatio(other, face);
    QVERIFY2(otherContrast >= 4.5, qPrintable(QString::number(otherContrast)));
    // Where the selected label reads, the others do not outshout it.
    const double selectedContrast = COwnerDrawTabCtrl::ContrastRatio(selected, face);
    if (selectedContrast >= 4.5)
        QVERIFY(otherContrast <= selectedContrast);

    // A disabled control keeps its dimmed labels, so that it still looks disabled, and the
    // selected label is dimmed alike rather than paler than the others.
    palette.setCurrentColorGroup(QPalette::Disabled);
    const QColor dimmed = COwnerDrawTabCtrl::Darken(palette.color(QPalette::Button), 0.5);
    QCOMPARE(COwnerDrawTabCtrl::LabelColour(palette, false), dimmed);
    QCOMPARE(COwnerDrawTabCtrl::LabelColour(palette, true), dimmed);
}

void CTestOwnerDrawTabCtrl::PaintedLabelsAndEdgesStandOut_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << FaceAndText(QColor(0xef, 0xef, 0xef), Qt::black);
    QTest::newRow("dark") << FaceAndText(QColor(0x30, 0x30, 0x30), Qt::white);
    QTest::newRow("Fusion light") << FusionLightPalette();
    QTest::newRow("Fusion dark") << FusionDarkPalette();
}

void CTestOwnerDrawTabCtrl::PaintedLabelsAndEdgesStandOut() {
    QFETCH(QPalette, palette);
    m_pCtrl->setPalette(palette);
    const QImage image = Paint();
    const QColor face(image.pixel(TabRect(1).left() + 1, FrameBottom() + 2));
    QCOMPARE(face, palette.color(QPalette::Button));

    // The label area of an unselected tab: its face, clear of the borders.
    const QRect rcOther = TabRect(1);
    const QRect rcLabel(rcOther.left() + 3, FrameBottom() + 3, rcOther.width() - 6,
                        rcOther.bottom() - 2 - (FrameBottom() + 3));
    const double labelContrast = StrongestContrast(image, rcLabel, face);
    QVERIFY2(labelContrast >= 4.5, qPrintable(QString::number(labelContrast)));

    const QRect rcSelected = TabRect(0);
    const struct {
        const char* pszEdge;
        QPoint pt;
    } edges[] = {
        {"frame top", {100, 0}},
        {"frame left", {0, 20}},
        {"frame right", {m_pCtrl->width() - 1, 20}},
        {"frame bottom", {m_pCtrl->width() - 5, FrameBottom()}},
        {"selected tab left", {rcSelected.left(), rcSelected.top() + 5}},
        {"selected tab right", {rcSelected.right(), rcSelected.top() + 5}},
        {"other tab right", {rcOther.right() + 1, FrameBottom() + 5}},
    };
    for (const auto& edge : edges) {
        const double contrast =
            COwnerDrawTabCtrl::ContrastRatio(QColor(image.pixel(edge.pt)), face);
        QVERIFY2(
            contrast >= 1.3,
            qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(edge.pszEdge)).arg(contrast)));
    }
}

void CTestOwnerDrawTabCtrl::FocusMarkOnlyWithKeyboardFocus() {
    m_pCtrl->setPalette(FaceAndText(QColor(0xef, 0xef, 0xef), Qt::black));
    m_pCtrl->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_pCtrl));
    QTabBar* pBar = m_pCtrl->tabBar();
    pBar->clearFocus();
    QTRY_VERIFY_WITH_TIMEOUT(!pBar->hasFocus(), 5000);
    const QImage unfocused = Paint();

    pBar->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY_WITH_TIMEOUT(pBar->hasFocus(), 5000);
    const QImage focused = Paint();
    const QRect rcMark = DifferingArea(unfocused, focused);
    QVERIFY(!rcMark.isEmpty());
    QVERIFY(TabRect(0).contains(rcMark));
    // The mark sits on the face, well inside the tab, and can be seen there.
    QVERIFY(rcMark.width() > TabRect(0).width() / 2);
    QVERIFY(StrongestContrast(focused, rcMark, QColor(0xef, 0xef, 0xef)) >= 3.0);

    // The arrow keys move the selection, and the mark goes with it.
    QTest::keyClick(pBar, Qt::Key_Right);
    QCOMPARE(m_pCtrl->currentIndex(), 1);
    const QImage moved = Paint();
    pBar->clearFocus();
    QTRY_VERIFY_WITH_TIMEOUT(!pBar->hasFocus(), 5000);
    const QRect rcMoved = DifferingArea(Paint(), moved);
    QVERIFY(!rcMoved.isEmpty());
    QVERIFY(TabRect(1).contains(rcMoved));

    // Without the focus the mark is gone again.
    m_pCtrl->setCurrentIndex(0);
    QCOMPARE(Paint(), unfocused);
}

QTEST_MAIN(CTestOwnerDrawTabCtrl)

#include "tst_OwnerDrawTabCtrl.moc"
