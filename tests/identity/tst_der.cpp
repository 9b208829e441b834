/*
 * Checks the DER encoders against exact octets, and the DER reader against inputs it must accept
 * or refuse. Each data function pairs an input with its expected encoding or verdict, and the
 * bytes and octets helpers convert between DerBytes and hex-written QByteArray so rows stay short.
 * The encoder rows pin down minimal lengths of up to two octets, integers kept as given by derInt
 * but trimmed by bigBytes, and wrappers that prepend a tag and a length. The reader rows mark
 * which length and tag forms count as strict.
 */
#include "identity/der.h"
#include "identity/derReader.h"

#include <QTest>

namespace {

QByteArray bytes(const DerBytes& encoded) {
    return toByteArray(encoded);
}
DerBytes octets(const QByteArray& hex) {
    const QByteArray raw = QByteArray::fromHex(hex);
    return DerBytes(raw.begin(), raw.end());
}

} // namespace

class TestDer : public QObject {
    Q_OBJECT

private slots:
    // Short form up to 127, then 0x81 plus one octet up to 255, then 0x82 plus two octets up to
    // 65535; for example, 256 is 82 01 00.
    void length_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("0") << 0 << QByteArray::fromHex("00");
        QTest::newRow("127") << 127 << QByteArray::fromHex("7f");
        QTest::newRow("128") << 128 << QByteArray::fromHex("8180");
        QTest::newRow("255") << 255 << QByteArray::fromHex("81ff");
        QTest::newRow("256") << 256 << QByteArray::fromHex("820100");
        QTest::newRow("65535") << 65535 << QByteArray::fromHex("82ffff");
    }
    void length() {
        QFETCH(int, length);
        QFETCH(QByteArray, expected);
        QCOMPARE(bytes(derLen(length)), expected);
    }

    void lengthBeyondTwoOctetsIsRefused() {
        // 65536 would need three length octets, and derLen refuses that with length_error.
        QVERIFY_THROWS_EXCEPTION(std::length_error, derLen(65536));
    }

    // derInt adds a 00 only before a high bit and otherwise keeps the magnitude as given, leading
    // zero included. An empty magnitude becomes a single 00 content octet.
    void integer_data() {
        QTest::addColumn<QByteArray>("magnitude");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("020100");
        QTest::newRow("high bit set")
            << QByteArray::fromHex("80") << QByteArray::fromHex("02020080");
        QTest::newRow("leading zero kept")
            << QByteArray::fromHex("0001") << QByteArray::fromHex("02020001");
        QTest::newRow("small") << QByteArray::fromHex("7f") << QByteArray::fromHex("02017f");
        QTest::newRow("version 3") << QByteArray::fromHex("02") << QByteArray::fromHex("020102");
    }
    void integer() {
        QFETCH(QByteArray, magnitude);
        QFETCH(QByteArray, expected);
        QCOMPARE(bytes(derInt(byteView(magnitude))), expected);
    }

    // bigBytes strips leading zero octets but keeps one for zero or empty input. It adds nothing
    // before a high bit, so 80ff00 stays as it is.
    void bigBytesAreMinimal_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("odd hex digit count 0x1AB")
            << QByteArray::fromHex("0001ab") << QByteArray::fromHex("01ab");
        QTest::newRow("zero") << QByteArray::fromHex("00") << QByteArray::fromHex("00");
        QTest::newRow("zero, wide") << QByteArray::fromHex("000000") << QByteArray::fromHex("00");
        QTest::newRow("nothing") << QByteArray() << QByteArray::fromHex("00");
        QTest::newRow("already minimal")
            << QByteArray::fromHex("80ff00") << QByteArray::fromHex("80ff00");
        QTest::newRow("trailing zeros stay")
            << QByteArray::fromHex("00000100") << QByteArray::fromHex("0100");
    }
    void bigBytesAreMinimal() {
        QFETCH(QByteArray, number);
        QFETCH(QByteArray, expected);
        QCOMPARE(bytes(bigBytes(byteView(number))), expected);
    }

    void encoders_data() {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("tlv") << bytes(derTlv(0x04, octets("abcd")))
                             << QByteArray::fromHex("0402abcd");
        // 200 is 0xc8, above 127, so the length takes the long form 81 c8; only the first four
        // octets are compared.
        QTest::newRow("tlv long") << bytes(derTlv(0x04, DerBytes(200, 0x11))).left(4)
                                  << QByteArray::fromHex("0481c811");
        // derInt of nothing gives 02 01 00, and the sequence wraps it and 05 00 in a 30 with
        // length 5.
        QTest::newRow("seq") << bytes(derSeq({derInt({}), octets("0500")}))
                             << QByteArray::fromHex("30050201000500");
        QTest::newRow("empty seq") << bytes(derSeq({})) << QByteArray::fromHex("3000");
        QTest::newRow("set") << bytes(derSet({octets("0500")})) << QByteArray::fromHex("31020500");
        QTest::newRow("oid") << bytes(derOid(derOids::commonName))
                             << QByteArray::fromHex("0603550403");
        // é takes two UTF-8 octets, so the length is 3.
        QTest::newRow("utf8") << bytes(derUtf8(QStringLiteral("Aé")))
                              << QByteArray::fromHex("0c0341c3a9");
        QTest::newRow("utc") << bytes(derUtc(QStringLiteral("491231235959Z")))
                             << QByteArray("\x17\x0d"
                                           "491231235959Z");
        // A leading 00 unused-bits octet is added, giving a length of 3 for two content octets.
        QTest::newRow("bits") << bytes(derBits(octets("04ff")))
                              << QByteArray::fromHex("03030004ff");
        // The a0 wrapper around INTEGER 2 matches the certificate's version field at offset 7.
        QTest::newRow("explicit") << bytes(derExplicit(derInt(DerBytes{2})))
                                  << QByteArray::fromHex("a003020102");
    }
    void encoders() {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, expected);
        // Hex with spaces makes a mismatch readable octet by octet.
        QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
    }

    // contentSize is checked only for valid rows. The rows refuse length forms that are not the
    // shortest (81 7f, 82 00 80), indefinite 80, lengths of three or four octets, content cut
    // short and 1f multi-octet tags.
    void readerTakesOnlyStrictDer_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("contentSize");
        QTest::newRow("empty content") << QByteArray::fromHex("3000") << true << 0;
        QTest::newRow("short form") << QByteArray::fromHex("0403010203") << true << 3;
        QTest::newRow("one-octet long form")
            << QByteArray::fromHex("048180") + QByteArray(128, 'x') << true << 128;
        QTest::newRow("two-octet long form")
            << QByteArray::fromHex("04820100") + QByteArray(256, 'x') << true << 256;
        // readDerElement stops after one element; only readOnlyDerElement refuses what follows it.
        QTest::newRow("trailing bytes left alone") << QByteArray::fromHex("3000ffff") << true << 0;
        QTest::newRow("nothing") << QByteArray() << false << 0;
        QTest::newRow("tag only") << QByteArray::fromHex("30") << false << 0;
        QTest::newRow("content cut off") << QByteArray::fromHex("300301") << false << 0;
        QTest::newRow("long-form length cut off") << QByteArray::fromHex("3082") << false << 0;
        QTest::newRow("indefinite length") << QByteArray::fromHex("30800000") << false << 0;
        QTest::newRow("long form for a short length")
            << QByteArray::fromHex("04817f") + QByteArray(127, 'x') << false << 0;
        QTest::newRow("length with leading zero")
            << QByteArray::fromHex("0482008080") + QByteArray(128, 'x') << false << 0;
        QTest::newRow("four length octets") << QByteArray::fromHex("048400000001ff") << false << 0;
        QTest::newRow("huge length") << QByteArray::fromHex("3083ffffff00") << false << 0;
        QTest::newRow("multi-octet tag") << QByteArray::fromHex("1f810100") << false << 0;
    }
    void readerTakesOnlyStrictDer() {
        QFETCH(QByteArray, input);
        QFETCH(bool, valid);
        QFETCH(int, contentSize);
        const auto element = readDerElement(byteView(input));
        QCOMPARE(element.has_value(), valid);
        if (valid)
            QCOMPARE(element->content.size(), std::size_t(contentSize));
    }

    void readerWholeAndChildren() {
        const QByteArray sequence = QByteArray::fromHex("3006020101040100");
        const auto whole = readOnlyDerElement(byteView(sequence));
        QVERIFY(whole);
        const auto children = readDerChildren(whole->content);
        QVERIFY(children);
        QCOMPARE(children->size(), 2u);
        QCOMPARE((*children)[0].tag, derTag::integer);
        QCOMPARE((*children)[1].tag, derTag::octetString);
        // encodedSize counts the tag and length too: 04 01 00 is 3 octets for 1 octet of content.
        QCOMPARE((*children)[1].encodedSize, 3u);

        // readOnlyDerElement needs the input to be exactly one element, so a single extra octet
        // fails it.
        QVERIFY(!readOnlyDerElement(byteView(sequence + '\0')));
        // A child that runs past its parent's content spoils the whole list.
        QVERIFY(!readDerChildren(byteView(QByteArray::fromHex("0201010402"))));
        // No content gives an empty list, not a failure.
        QVERIFY(readDerChildren({})->empty());
    }
};

QTEST_APPLESS_MAIN(TestDer)
#include "tst_der.moc"
