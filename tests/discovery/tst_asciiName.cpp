/*
 * Checks asciiName with a table of names and expected results. Non-ASCII and control characters,
 * DEL included, turn into spaces; runs of spaces collapse to one and the ends are trimmed; the
 * result is cut to 60 characters. A name with nothing left becomes "Device". reduces_data supplies
 * the rows, and reduces also checks every result for length and for printable ASCII.
 */
#include "protocol/asciiName.h"

#include <QTest>

class TestAsciiName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reduces_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString a59(59, QLatin1Char('a'));
        QTest::newRow("plain") << "Kitchen PC"
                               << "Kitchen PC";
        QTest::newRow("empty") << ""
                               << "Device";
        QTest::newRow("spaces only") << "   "
                                     << "Device";
        QTest::newRow("emoji only") << QString::fromUtf8("😀🎉") << "Device";
        QTest::newRow("tabs and newlines") << "a\t\tb\nc"
                                           << "a b c";
        QTest::newRow("typographic apostrophe")
            << QString::fromUtf8("Anna’s laptop") << "Anna s laptop";
        // ë becomes a space, giving "Zo 's"; é becomes a trailing space that is trimmed, leaving
        // "Caf".
        QTest::newRow("accents") << QString::fromUtf8("Zoë's Café") << "Zo 's Caf";
        QTest::newRow("run of real and counted spaces") << QString::fromUtf8("a \t😀 b") << "a b";
        QTest::newRow("trimmed both ends") << QString::fromUtf8(" \x7f name 😀 ") << "name";
        QTest::newRow("delete counts as space") << "a\x7f"
                                                   "b"
                                                << "a b";
        QTest::newRow("exactly 60")
            << QString(60, QLatin1Char('x')) << QString(60, QLatin1Char('x'));
        QTest::newRow("cut to 60")
            << QString(61, QLatin1Char('x')) << QString(60, QLatin1Char('x'));
        // 70 characters whose 60th is a space: the cut keeps that space.
        QTest::newRow("cut ends in space")
            << a59 + QLatin1Char(' ') + QString(10, QLatin1Char('b')) << a59 + QLatin1Char(' ');
        // The three emoji become leading spaces and are trimmed, and the three tabs collapse to
        // one space. That leaves 30 + 1 + 40 = 71 characters, cut to 30 c, a space and 29 d.
        QTest::newRow("cut after collapsing")
            << QString::fromUtf8("😀😀😀") + QString(30, QLatin1Char('c')) + "\t\t\t" +
                   QString(40, QLatin1Char('d'))
            << QString(30, QLatin1Char('c')) + QLatin1Char(' ') + QString(29, QLatin1Char('d'));
    }

    void reduces() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString result = asciiName(name);
        QCOMPARE(result, expected);
        QVERIFY(result.size() <= 60);
        for (const QChar c : result)
            QVERIFY(c.unicode() >= 32 && c.unicode() <= 126);
    }
};

QTEST_GUILESS_MAIN(TestAsciiName)
#include "tst_asciiName.moc"
