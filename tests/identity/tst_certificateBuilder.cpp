/*
 * Builds self-signed certificates with makeCertificate and checks the DER octet by octet at fixed
 * offsets, under a fixed random draw and a fixed time, and also with the openssl command line
 * tool. A fixedRandom source makes the subject suffix and serial predictable, so the layout,
 * notBefore and serial rules can be compared exactly. Tests using the real random source check
 * only what must hold for any draw. checkSignatureLayout holds the checks that depend only on the
 * signature's length.
 */
#include "identity/Identity.h"
#include "identity/certificateBuilder.h"
#include "identity/der.h"
#include "identity/derReader.h"
#include "identity/ecKeys.h"
#include "opensslTool.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <deque>

namespace {

// Hands out the given octets in order, then fails loudly.
RandomSource fixedRandom(const QByteArray& hex) {
    // Shared so that every copy of the returned function drains one pool. Each call takes count
    // octets from the front, and a short pool throws before taking any, which
    // failingRandomSourcePropagates relies on.
    auto pool = std::make_shared<std::deque<std::uint8_t>>();
    for (const char octet : QByteArray::fromHex(hex))
        pool->push_back(static_cast<std::uint8_t>(octet));
    return [pool](std::size_t count) {
        if (pool->size() < count)
            throw std::runtime_error("test random pool exhausted");
        DerBytes out(pool->begin(), pool->begin() + count);
        pool->erase(pool->begin(), pool->begin() + count);
        return out;
    };
}

// Twelve octets that each certificate carries twice: inside the signed part at offset 26, and
// after it at offset 225.
const QByteArray algorithm = QByteArray::fromHex("300a06082a8648ce3d040302");
// The 26 fixed octets in front of the 65-octet public point at offset 160.
const QByteArray keyInfoHead =
    QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");

// A string with an offset keeps that offset, which the local-time row of notBefore needs;
// unparsable text gives an invalid QDateTime.
QDateTime utc(const QString& iso) {
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

// Validity starts at 70 with four octets of SEQUENCE and UTCTime headers, so the 13-character
// notBefore text starts at 74.
QString notBeforeOf(const QByteArray& cert) {
    return QString::fromLatin1(cert.mid(74, 13));
}

// The name at 102 is 32 octets, and its last 19 are the text: 11 for the prefix plus 8 hex digits,
// so the text starts at 102 + 13 = 115.
QString subjectOf(const QByteArray& cert) {
    return QString::fromUtf8(cert.mid(115, 19));
}

// The checks every certificate passes whatever its random fields: the parts of
// the layout that only depend on the signature's length.
void checkSignatureLayout(const QByteArray& cert, const EcKey& key) {
    QCOMPARE(cert.left(2), QByteArray::fromHex("3082"));
    QCOMPARE((quint8(cert[2]) << 8) | quint8(cert[3]), cert.size() - 4);
    // The signed part is 221 octets from offset 4, so the algorithm starts at 225, the BIT STRING
    // tag is at 237, its one-octet length at 238 and its zero unused-bit count at 239.
    QCOMPARE(cert.mid(225, 12), algorithm);
    QCOMPARE(quint8(cert[237]), 0x03);
    QCOMPARE(quint8(cert[238]), cert.size() - 239);
    QCOMPARE(quint8(cert[239]), 0x00);
    const QByteArray sigValue = cert.mid(240);
    // Each INTEGER has 1 to 33 content octets, so the signature value is 30 06 plus 2 × 3 = 8
    // octets at least and 2 + 2 × 35 = 72 at most, which keeps the BIT STRING length in one octet.
    QVERIFY(sigValue.size() >= 8 && sigValue.size() <= 72);
    const auto sig = readOnlyDerElement(byteView(sigValue));
    QVERIFY(sig);
    const auto parts = readDerChildren(sig->content);
    QVERIFY(parts && parts->size() == 2);
    for (const DerElement& part : *parts) {
        QCOMPARE(part.tag, derTag::integer);
        // Minimal: a leading zero only in front of a high bit.
        QVERIFY(part.content.size() == 1 || part.content[0] != 0 || (part.content[1] & 0x80));
    }
    QVERIFY(ecdsaVerify(key, byteView(cert.mid(4, 221)), byteView(sigValue)));
}

} // namespace

// key is generated once in initTestCase, and every test signs with it and embeds it.
class TestCertificateBuilder : public QObject {
    Q_OBJECT

    EcKey key;

private slots:
    void initTestCase() { key = generateP256Key(); }

    void layoutMatchesTheOffsetTable() {
        // The draw gives 16 octets. The first four become the subject's upper-case hex suffix and
        // the next twelve the serial, whose top bit is cleared, so ff becomes 7f at offset 14.
        const QByteArray cert =
            makeCertificate(key, utc(QStringLiteral("2026-06-15T12:34:56.789Z")),
                            fixedRandom("3f09a1c4"
                                        "ff0102030405060708090a0b"));
        const QByteArray name = QByteArray::fromHex("301e311c301a0603550403"
                                                    "0c13") +
                                "Marshlight 3F09A1C4";
        checkSignatureLayout(cert, key);
        // 81 da is a one-octet long-form length of 218, so the signed part is 3 + 218 = 221
        // octets.
        QCOMPARE(cert.mid(4, 3), QByteArray::fromHex("3081da"));
        // The explicit version holds 2, which openssl reports as version 3.
        QCOMPARE(cert.mid(7, 5), QByteArray::fromHex("a003020102"));
        QCOMPARE(cert.mid(12, 14), QByteArray::fromHex("020c7f0102030405060708090a0b"));
        QCOMPARE(cert.mid(26, 12), algorithm);
        QCOMPARE(cert.mid(38, 32).toHex(), name.toHex());
        // notBefore is one day before the given time with the milliseconds dropped: 2026-06-15
        // 12:34:56.789 gives 260614123456Z. notAfter is fixed at the end of 2049.
        QCOMPARE(cert.mid(70, 32), QByteArray::fromHex("301e170d") + "260614123456Z" +
                                       QByteArray::fromHex("170d") + "491231235959Z");
        // The issuer at 38 and the subject at 102 are the same name, so the certificate is
        // self-signed.
        QCOMPARE(cert.mid(102, 32), name);
        QCOMPARE(cert.mid(134, 26), keyInfoHead);
        QCOMPARE(cert.mid(160, 65), toByteArray(publicPointOf(key)));
        QCOMPARE(toByteArray(publicPointOf(Identity::publicKeyFromCert(cert))),
                 toByteArray(publicPointOf(key)));
    }

    void lengthsFollowTheSignature() {
        // r and s vary in length; the outer and BIT STRING lengths must follow.
        QSet<int> sizes;
        // Each call draws new fields and a new signature, so r and s vary in length and the total
        // size ranges from 240 + 8 = 248 to 240 + 72 = 312 octets.
        for (int i = 0; i < 40; ++i) {
            const QByteArray cert = makeCertificate(key);
            checkSignatureLayout(cert, key);
            sizes.insert(cert.size());
        }
        QVERIFY2(sizes.size() > 1, "40 certificates all had one size");
    }

    // Each row expects the time one day earlier, in UTC, with the seconds truncated and a
    // two-digit year: 2000-01-01 gives 991231, and 2024-03-01 gives the leap day.
    void notBefore_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1 January 00:30")
            << utc(QStringLiteral("2027-01-01T00:30:00Z")) << QStringLiteral("261231003000Z");
        QTest::newRow("turn of the century")
            << utc(QStringLiteral("2000-01-01T00:00:00Z")) << QStringLiteral("991231000000Z");
        QTest::newRow("leap day") << utc(QStringLiteral("2024-03-01T12:00:00Z"))
                                  << QStringLiteral("240229120000Z");
        QTest::newRow("fractions dropped")
            << utc(QStringLiteral("2030-05-06T07:08:09.999Z")) << QStringLiteral("300505070809Z");
        // 01:00 at +02:00 is 23:00 UTC on 2026-12-31, and one day earlier gives 261230230000Z.
        QTest::newRow("local time turned to UTC")
            << utc(QStringLiteral("2027-01-01T01:00:00+02:00")) << QStringLiteral("261230230000Z");
    }
    void notBefore() {
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QVERIFY(now.isValid());
        // 32 hex zeros make 16 zero octets, enough for the subject and serial draws.
        const QByteArray cert = makeCertificate(key, now, fixedRandom(QByteArray(32, '0')));
        QCOMPARE(notBeforeOf(cert), expected);
    }

    // After the top bit is cleared, a leading 00 stays only before an octet with its high bit set.
    // Otherwise it becomes 01, so the INTEGER is minimal and stays 12 octets long: zeros give 01
    // 00, 80 7f gives 01 7f, and 80 aa gives 00 aa.
    void randomFields_data() {
        QTest::addColumn<QByteArray>("random");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QByteArray>("serial");
        QTest::newRow("zeros") << QByteArray("00000000"
                                             "000000000000000000000000")
                               << QStringLiteral("Marshlight 00000000")
                               << QByteArray::fromHex("010000000000000000000000");
        QTest::newRow("ones") << QByteArray("ffffffff"
                                            "ffffffffffffffffffffffff")
                              << QStringLiteral("Marshlight FFFFFFFF")
                              << QByteArray::fromHex("7fffffffffffffffffffffff");
        QTest::newRow("top bit cleared") << QByteArray("0a1b2c3d"
                                                       "80aabbccddeeff0011223344")
                                         << QStringLiteral("Marshlight 0A1B2C3D")
                                         << QByteArray::fromHex("00aabbccddeeff0011223344");
        QTest::newRow("no zero before a small octet")
            << QByteArray("0a1b2c3d"
                          "807f00000000000000000000")
            << QStringLiteral("Marshlight 0A1B2C3D")
            << QByteArray::fromHex("017f00000000000000000000");
    }
    void randomFields() {
        QFETCH(QByteArray, random);
        QFETCH(QString, subject);
        QFETCH(QByteArray, serial);
        const QByteArray cert =
            makeCertificate(key, QDateTime::currentDateTimeUtc(), fixedRandom(random));
        QCOMPARE(subjectOf(cert), subject);
        QCOMPARE(cert.mid(12, 2), QByteArray::fromHex("020c"));
        QCOMPARE(cert.mid(14, 12).toHex(), serial.toHex());
        checkSignatureLayout(cert, key);

        // Whatever the draw, the certificate stays valid DER for other TLS stacks.
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("c.der")), cert));
        // runOpenssl returns none on failure, so this fails whenever openssl cannot parse the DER.
        QVERIFY(runOpenssl(dir.path(), {"x509", "-inform", "DER", "-in", "c.der", "-noout"}));
    }

    void freshCertificatesDiffer() {
        const QRegularExpression subjectForm(QStringLiteral("^Marshlight [0-9A-F]{8}$"));
        QSet<QString> fingerprints;
        for (int i = 0; i < 20; ++i) {
            const QByteArray cert = makeCertificate(key);
            QVERIFY2(subjectForm.match(subjectOf(cert)).hasMatch(), qPrintable(subjectOf(cert)));
            QVERIFY(quint8(cert[14]) <= 0x7F);
            fingerprints.insert(Identity::fingerprintOf(cert));
        }
        QCOMPARE(fingerprints.size(), 20);
    }

    // Two octets are fewer than the draw needs, so the pool's runtime_error must propagate out of
    // makeCertificate.
    void failingRandomSourcePropagates() {
        QVERIFY_THROWS_EXCEPTION(
            std::runtime_error,
            makeCertificate(key, QDateTime::currentDateTimeUtc(), fixedRandom("0102")));
    }

    // r is 32 big-endian octets. Leading zeros are dropped and a 00 is put before a high bit: 80
    // 00… needs 33 octets, 00 80… needs 32, 7f ff… needs 31, and zero keeps a single 00.
    void signatureIntegerLengths_data() {
        QTest::addColumn<QByteArray>("r");
        QTest::addColumn<int>("contentOctets");
        const QByteArray zeros31(31, '\0');
        QTest::newRow("2^255: 33") << QByteArray("\x80", 1) + zeros31 << 33;
        QTest::newRow("top of the range: 33") << QByteArray(32, '\xff') << 33;
        QTest::newRow("2^247: 32") << QByteArray("\x00\x80", 2) + QByteArray(30, '\0') << 32;
        QTest::newRow("just below 2^248: 32") << QByteArray(31, '\xff') << 32;
        QTest::newRow("just below 2^247: 31")
            << QByteArray("\x7f", 1) + QByteArray(30, '\xff') << 31;
        QTest::newRow("one: 1") << QByteArray(31, '\0') + '\x01' << 1;
        QTest::newRow("zero: 1") << QByteArray(32, '\0') << 1;
    }
    void signatureIntegerLengths() {
        QFETCH(QByteArray, r);
        QFETCH(int, contentOctets);
        const QByteArray s = QByteArray::fromHex("01");
        const QByteArray value = toByteArray(ecdsaSigValue(byteView(r), byteView(s)));
        QCOMPARE(quint8(value[0]), 0x30);
        QCOMPARE(quint8(value[1]), value.size() - 2);
        QCOMPARE(quint8(value[2]), 0x02);
        QCOMPARE(int(quint8(value[3])), contentOctets);
        QCOMPARE(value.mid(4 + contentOctets), QByteArray::fromHex("020101"));
    }

    // openssl must parse the DER and report the expected fields; the certificate is then converted
    // to PEM and verified as its own only trust anchor, including its self-signature.
    void opensslReadsAndVerifiesTheCertificate() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray cert = makeCertificate(key);
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("c.der")), cert));
        const auto text =
            runOpenssl(dir.path(), {"x509", "-inform", "DER", "-in", "c.der", "-noout", "-text"});
        QVERIFY(text);
        const QByteArray subject = subjectOf(cert).toUtf8();
        const QByteArrayList expectedLines = {"Version: 3 (0x2)",
                                              "Signature Algorithm: ecdsa-with-SHA256",
                                              "Issuer: CN = " + subject,
                                              "Subject: CN = " + subject,
                                              "Not After : Dec 31 23:59:59 2049 GMT",
                                              "Public-Key: (256 bit)",
                                              "ASN1 OID: prime256v1"};
        for (const QByteArray& expected : expectedLines)
            QVERIFY2(text->contains(expected), expected.constData());

        QVERIFY(
            runOpenssl(dir.path(), {"x509", "-inform", "DER", "-in", "c.der", "-out", "c.pem"}));
        const auto verified = runOpenssl(
            dir.path(), {"verify", "-check_ss_sig", "-partial_chain", "-CAfile", "c.pem", "c.pem"});
        QVERIFY(verified);
        QCOMPARE(verified->trimmed(), QByteArray("c.pem: OK"));

        // The same check must catch a signature that was tampered with.
        QByteArray tampered = cert;
        // sigValue starts at 240 and has at least 8 octets, so the third octet from the end lies
        // inside the signature, and flipping one bit there must make verify fail.
        tampered[tampered.size() - 3] = char(tampered[tampered.size() - 3] ^ 0x01);
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("t.der")), tampered));
        QVERIFY(
            runOpenssl(dir.path(), {"x509", "-inform", "DER", "-in", "t.der", "-out", "t.pem"}));
        // The warning that runOpenssl logs for the failed verify is declared as expected.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("openssl.*verify.*failed")));
        QVERIFY(!runOpenssl(dir.path(), {"verify", "-check_ss_sig", "-partial_chain", "-CAfile",
                                         "t.pem", "t.pem"}));
    }
};

QTEST_GUILESS_MAIN(TestCertificateBuilder)
#include "tst_certificateBuilder.moc"
