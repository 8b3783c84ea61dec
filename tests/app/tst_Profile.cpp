// The settings values: strings of blank-separated decimal integers, read value by value, in a
// real settings file under a temporary home.

#include "ui/Profile.h"

#include "support/WidgetHelpers.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using OptInts = std::vector<std::optional<int>>;
Q_DECLARE_METATYPE(OptInts)

class CProfileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        TovTest::UseProfileIn(m_home);
    }

    void parseReadsEachValueOnItsOwn_data() {
        QTest::addColumn<QString>("strValue");
        QTest::addColumn<OptInts>("expected");
        const std::optional<int> none;
        QTest::newRow("four numbers") << "-1 150 -1 150" << OptInts{-1, 150, -1, 150};
        QTest::newRow("more than asked") << "1 2 3 4 5 6" << OptInts{1, 2, 3, 4};
        QTest::newRow("fewer than asked") << "7 8" << OptInts{7, 8, none, none};
        QTest::newRow("empty") << "" << OptInts{none, none, none, none};
        QTest::newRow("words") << "CW_USEDEFAULT CW_USEDEFAULT 5 SW_SHOWNORMAL"
                               << OptInts{none, none, 5, none};
        QTest::newRow("trailing letters") << "12x 13" << OptInts{none, 13, none, none};
        QTest::newRow("plus sign and lone minus") << "+4 - -0 9" << OptInts{none, none, 0, 9};
        QTest::newRow("int range edges") << "2147483647 -2147483648 2147483648 -2147483649"
                                         << OptInts{2147483647, -2147483647 - 1, none, none};
        QTest::newRow("other blanks") << "  3\t4   5 \n6 " << OptInts{3, 4, 5, 6};
        QTest::newRow("non-ASCII digits")
            << QString::fromUtf8("\u0661\u0662 1") << OptInts{none, 1, none, none};
    }
    void parseReadsEachValueOnItsOwn() {
        QFETCH(QString, strValue);
        QFETCH(OptInts, expected);
        QCOMPARE(TovProfile::ParseInts(strValue, 4), expected);
    }

    void valuesRoundTripThroughTheSettingsFile() {
        const QString strValue = TovProfile::FormatInts({-1, 200, -1, 756});
        QCOMPARE(strValue, QStringLiteral("-1 200 -1 756"));
        TovProfile::WriteString(QStringLiteral("SplitterPos"), QStringLiteral("View_0"), strValue);
        QCOMPARE(TovProfile::ReadString(QStringLiteral("SplitterPos"), QStringLiteral("View_0"),
                                        QStringLiteral("default")),
                 strValue);
        // Everything lands in Orvane/Tov.conf below the home.
        QVERIFY(QFile::exists(m_home.filePath(QStringLiteral("Orvane/Tov.conf"))));
    }

    void aValueThatIsNoStringIsTheDefault() {
        {
            QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tov"));
            settings.setValue(QStringLiteral("MainWinPos/Placement"),
                              QStringList{QStringLiteral("1"), QStringLiteral("2")});
        }
        QCOMPARE(TovProfile::ReadString(QStringLiteral("MainWinPos"), QStringLiteral("Placement"),
                                        QStringLiteral("default")),
                 QStringLiteral("default"));
        QCOMPARE(TovProfile::ReadString(QStringLiteral("MainWinPos"), QStringLiteral("Missing"),
                                        QStringLiteral("default")),
                 QStringLiteral("default"));
    }

private:
    QTemporaryDir m_home;
};

QTEST_MAIN(CProfileTest)
#include "tst_Profile.moc"
