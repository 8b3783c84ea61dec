// The About box and the compiled-in images: every picture the window shows must load from the
// resources of the static library.

#include "app/AboutDlg.h"

#include <QTest>

class CAboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void aboutBoxShowsVersionAndPicture() {
        CAboutDlg dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Tov"));
        const auto* pVersion = dialog.findChild<QLabel*>(QStringLiteral("versionLine"));
        QVERIFY(pVersion != nullptr);
        QCOMPARE(pVersion->text(), QStringLiteral("Tov 2.0"));
        QVERIFY(!dialog.m_pPicture->pixmap().isNull());
    }

    void everyImageRenders_data() {
        QTest::addColumn<QString>("strName");
        for (const char* pName : {"about", "tovfinder", "up_source", "up_target", "reset", "view",
                                  "relationship", "sort_up", "sort_down"})
            QTest::newRow(pName) << QString::fromLatin1(pName);
    }
    void everyImageRenders() {
        QFETCH(QString, strName);
        const QPixmap pixmap =
            RenderSvgPixmap(QStringLiteral(":/res/%1.svg").arg(strName), 32, 1.0);
        QVERIFY(!pixmap.isNull());
        // Something is drawn, not only transparency.
        const QImage image = pixmap.toImage();
        bool bPainted = false;
        for (int y = 0; y < image.height() && !bPainted; ++y)
            for (int x = 0; x < image.width() && !bPainted; ++x)
                bPainted = qAlpha(image.pixel(x, y)) != 0;
        QVERIFY(bPainted);
    }

    void missingImageGivesNoPicture() {
        QVERIFY(RenderSvgPixmap(QStringLiteral(":/res/no-such.svg"), 32, 1.0).isNull());
    }
};

QTEST_MAIN(CAboutDlgTest)
#include "tst_AboutDlg.moc"
