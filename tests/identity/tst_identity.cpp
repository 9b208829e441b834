#include "identity/Identity.h"
#include "identity/certificateBuilder.h"
#include "identity/der.h"
#include "identity/ecKeys.h"
#include "opensslTool.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {

struct InitOutcome {
    std::shared_ptr<Identity> identity;
    QString error;
};

// Runs init to its end; the error is caught inside the coroutine because
// QCoro::waitFor does not return when the awaited task throws.
QCoro::Task<InitOutcome> tryInitTask(QString folder) {
    try {
        auto identity = co_await Identity::init(folder);
        co_return InitOutcome{std::move(identity), {}};
    } catch (const std::exception& error) {
        co_return InitOutcome{nullptr, QString::fromUtf8(error.what())};
    }
}

InitOutcome tryInit(const QString& folder) {
    return QCoro::waitFor(tryInitTask(folder));
}

QString identityFile(const QString& folder) {
    return folder + QStringLiteral("/identity.json");
}

QByteArray fileJson(const QString& key, const QByteArray& cert) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("key"), key},
                           {QStringLiteral("cert"), QString::fromLatin1(cert.toBase64())}})
        .toJson();
}

QByteArray publicPoint(const QByteArray& cert) {
    return toByteArray(publicPointOf(Identity::publicKeyFromCert(cert)));
}

// Just the shape publicKeyFromCert walks: a SEQUENCE holding a SEQUENCE whose
// element 6 is the key info.
QByteArray certShape(const DerBytes& keyInfo, int fieldsBefore = 6) {
    std::vector<DerBytes> tbs(fieldsBefore, derInt(DerBytes{1}));
    tbs.push_back(keyInfo);
    return toByteArray(derSeq({derSeq(tbs)}));
}

QByteArray certWithPoint(const QByteArray& point) {
    return certShape(derSeq({derSeq({derOid(derOids::ecPublicKey), derOid(derOids::prime256v1)}),
                             derBits(byteView(point))}));
}

QByteArray flipped(QByteArray bytes, qsizetype at, char mask) {
    bytes[at] = char(bytes[at] ^ mask);
    return bytes;
}

const auto ownerOnlyFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
const auto ownerOnlyFolder = ownerOnlyFile | QFile::ExeOwner | QFile::ExeUser;

} // namespace

class TestIdentity : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    std::shared_ptr<Identity> base; // a valid identity whose file parts the tests reuse
    QString baseFolder;

    // A folder holding an identity file with exactly these bytes, readable by all.
    QString folderWithFile(const QByteArray& content) {
        static int counter = 0;
        const QString folder = scratch.filePath(QStringLiteral("f%1").arg(++counter));
        if (!QDir().mkpath(folder) || !writeBytes(identityFile(folder), content))
            qFatal("cannot prepare %s", qPrintable(folder));
        QFile::setPermissions(identityFile(folder),
                              ownerOnlyFile | QFile::ReadGroup | QFile::ReadOther);
        return folder;
    }

private slots:
    void sharedFailsBeforeAnyInit() {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, Identity::shared());
    }

    void firstStartCreatesTheIdentity() {
        QVERIFY(scratch.isValid());
        baseFolder = scratch.filePath(QStringLiteral("support/Marshlight/Marshlight"));
        const InitOutcome first = tryInit(baseFolder);
        QVERIFY2(first.identity, qPrintable(first.error));
        base = first.identity;
        QCOMPARE(Identity::shared(), base);

        QCOMPARE(QFile::permissions(baseFolder), ownerOnlyFolder);
        QCOMPARE(QFile::permissions(identityFile(baseFolder)), ownerOnlyFile);
        const QByteArray text = readBytes(identityFile(baseFolder));
        const QRegularExpression form(QStringLiteral(
            "^\\{\"key\":\"-----BEGIN EC PRIVATE KEY-----(\\\\n[A-Za-z0-9+/=]{1,64})+\\\\n"
            "-----END EC PRIVATE KEY-----\",\"cert\":\"[A-Za-z0-9+/]+=*\"\\}$"));
        QVERIFY2(form.match(QString::fromLatin1(text)).hasMatch(), text.constData());
        const QJsonObject json = QJsonDocument::fromJson(text).object();
        QCOMPARE(json.value(QStringLiteral("key")).toString(), base->keyPem());
        QCOMPARE(QByteArray::fromBase64(json.value(QStringLiteral("cert")).toString().toLatin1()),
                 base->cert());
        QCOMPARE(base->fingerprint(), Identity::fingerprintOf(base->cert()));
    }

    void secondStartLoadsTheSameIdentity() {
        const QByteArray before = readBytes(identityFile(baseFolder));
        const InitOutcome again = tryInit(baseFolder);
        QVERIFY2(again.identity, qPrintable(again.error));
        QVERIFY(again.identity != base);
        QCOMPARE(Identity::shared(), again.identity);
        QCOMPARE(again.identity->fingerprint(), base->fingerprint());
        QCOMPARE(again.identity->cert(), base->cert());
        QCOMPARE(again.identity->keyPem(), base->keyPem());
        QCOMPARE(readBytes(identityFile(baseFolder)), before);
    }

    void unusableFileIsReplaced_data() {
        QTest::addColumn<QByteArray>("content");
        const QString key = base->keyPem();
        const QByteArray cert = base->cert();
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("malformed JSON") << fileJson(key, cert).chopped(2);
        QTest::newRow("truncated certificate") << fileJson(key, cert.left(cert.size() / 2));
        QTest::newRow("certificate without a key")
            << fileJson(key, certWithPoint(QByteArray::fromHex("00")));
        QTest::newRow("certificate not base64")
            << QJsonDocument(
                   QJsonObject{{QStringLiteral("key"), key},
                               {QStringLiteral("cert"), QStringLiteral("@@not base64@@")}})
                   .toJson();
        QTest::newRow("cert missing")
            << QJsonDocument(QJsonObject{{QStringLiteral("key"), key}}).toJson();
        QTest::newRow("key not a string")
            << QJsonDocument(
                   QJsonObject{{QStringLiteral("key"), 12},
                               {QStringLiteral("cert"), QString::fromLatin1(cert.toBase64())}})
                   .toJson();
        QTest::newRow("key not PEM") << fileJson(QStringLiteral("hello"), cert);
        QTest::newRow("key PEM of garbage")
            << fileJson(QStringLiteral("-----BEGIN EC PRIVATE KEY-----\nAAECAw==\n"
                                       "-----END EC PRIVATE KEY-----"),
                        cert);
        QTest::newRow("key with its base64 cut") << fileJson(
            key.left(key.indexOf(u'\n', 40)) + QStringLiteral("\n-----END EC PRIVATE KEY-----"),
            cert);
    }
    void unusableFileIsReplaced() {
        QFETCH(QByteArray, content);
        const QString folder = folderWithFile(content);
        const InitOutcome outcome = tryInit(folder);
        QVERIFY2(outcome.identity, qPrintable(outcome.error));
        QVERIFY(outcome.identity->fingerprint() != base->fingerprint());
        QCOMPARE(Identity::shared(), outcome.identity);
        QCOMPARE(QFile::permissions(identityFile(folder)), ownerOnlyFile);
        const InitOutcome reloaded = tryInit(folder);
        QVERIFY(reloaded.identity);
        QCOMPARE(reloaded.identity->fingerprint(), outcome.identity->fingerprint());
    }

    void keyForms_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as written") << "written" << true;
        QTest::newRow("PKCS #8 by openssl") << "pkcs8" << true;
        QTest::newRow("rewritten by openssl ec") << "openssl-ec" << true;
        QTest::newRow("CR LF, indents and blank lines") << "crlf" << true;
        QTest::newRow("P-384 key") << "p384" << false;
    }
    void keyForms() {
        QFETCH(QString, form);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("key.pem")), base->keyPem().toLatin1()));
        QString key = base->keyPem();
        if (form == u"pkcs8") {
            const auto out =
                runOpenssl(dir.path(), {"pkcs8", "-topk8", "-nocrypt", "-in", "key.pem"});
            QVERIFY(out);
            QVERIFY(out->startsWith("-----BEGIN PRIVATE KEY-----\n"));
            key = QString::fromLatin1(*out);
        } else if (form == u"openssl-ec") {
            const auto out = runOpenssl(dir.path(), {"ec", "-in", "key.pem"});
            QVERIFY(out);
            key = QString::fromLatin1(*out);
        } else if (form == u"crlf") {
            key = QStringLiteral("\r\n\n  ") + key.replace(u'\n', QStringLiteral(" \r\n\t\n  ")) +
                  QStringLiteral("\r\n\r\n");
        } else if (form == u"p384") {
            const auto out =
                runOpenssl(dir.path(), {"ecparam", "-name", "secp384r1", "-genkey", "-noout"});
            QVERIFY(out);
            key = QString::fromLatin1(*out);
        }
        const QString folder = folderWithFile(fileJson(key, base->cert()));
        const InitOutcome outcome = tryInit(folder);
        QVERIFY2(outcome.identity, qPrintable(outcome.error));
        QCOMPARE(outcome.identity->fingerprint() == base->fingerprint(), accepted);
        if (accepted) {
            // Encoded again from the parsed key, not copied from the file.
            QCOMPARE(outcome.identity->keyPem(), base->keyPem());
            const QByteArray message = Identity::authMessage(QStringLiteral("x"));
            QVERIFY(Identity::verify(base->cert(), message, outcome.identity->sign(message)));
        }
    }

    void writeFailureKeepsTheOldFile_data() {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::newRow("disk full mid-write") << false;
        QTest::newRow("read-only folder") << true;
    }
    void writeFailureKeepsTheOldFile() {
        QFETCH(bool, readOnlyFolder);
        const QByteArray old = "[]";
        const QString folder = folderWithFile(old);
        const auto sharedBefore = tryInit(baseFolder).identity;
        QVERIFY(sharedBefore);
        rlimit savedLimit{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &savedLimit) == 0);
        if (readOnlyFolder) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            QFile probe(folder + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(folder, ownerOnlyFolder);
                QSKIP("this user can write into read-only folders");
            }
        } else {
            // Writes beyond 64 octets fail as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = savedLimit;
            tiny.rlim_cur = 64;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &tiny) == 0);
        }
        const InitOutcome outcome = tryInit(folder);
        setrlimit(RLIMIT_FSIZE, &savedLimit);
        QFile::setPermissions(folder, ownerOnlyFolder);

        QVERIFY(!outcome.identity);
        QVERIFY(!outcome.error.isEmpty());
        QVERIFY(!outcome.error.contains(QStringLiteral("PRIVATE")));
        QCOMPARE(readBytes(identityFile(folder)), old);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("identity.json")});
        QCOMPARE(Identity::shared(), sharedBefore);
    }

    void folderThatCannotBeMadeFailsInit() {
        const QString blocker = scratch.filePath(QStringLiteral("blocker"));
        QVERIFY(writeBytes(blocker, "x"));
        const auto sharedBefore = Identity::shared();
        const InitOutcome outcome = tryInit(blocker + QStringLiteral("/sub"));
        QVERIFY(!outcome.identity);
        QVERIFY(!outcome.error.isEmpty());
        QCOMPARE(Identity::shared(), sharedBefore);
    }

    void fingerprintIsTheCertificateDigest() {
        const QString fingerprint = Identity::fingerprintOf(base->cert());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(fingerprint).hasMatch());
        QCOMPARE(Identity::fingerprintOf(QByteArray(base->cert())), fingerprint);
        QCOMPARE(
            Identity::fingerprintOf(QByteArray()),
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        for (qsizetype i = 0; i < base->cert().size(); ++i)
            QVERIFY(Identity::fingerprintOf(flipped(base->cert(), i, 0x01)) != fingerprint);
    }

    void authMessage_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QString() << QByteArray("marshlight-v4:");
        QTest::newRow("key") << QStringLiteral("ab01") << QByteArray("marshlight-v4:ab01");
        QTest::newRow("non-ASCII")
            << QStringLiteral("ä€") << QByteArray("marshlight-v4:\xc3\xa4\xe2\x82\xac");
    }
    void authMessage() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(Identity::authMessage(text), expected);
    }

    void pemTexts() {
        const QString certPem = base->certPem();
        QVERIFY(certPem.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----\n")));
        QVERIFY(certPem.endsWith(QStringLiteral("\n-----END CERTIFICATE-----\n")));
        const QStringList lines = certPem.split(u'\n', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < lines.size() - 2; ++i)
            QCOMPARE(lines[i].size(), 64);
        QCOMPARE(QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join(QString()).toLatin1()),
                 base->cert());

        const QString keyPem = base->keyPem();
        QVERIFY(keyPem.startsWith(QStringLiteral("-----BEGIN EC PRIVATE KEY-----\n")));
        QVERIFY(keyPem.endsWith(QStringLiteral("\n-----END EC PRIVATE KEY-----")));
        QCOMPARE(base->keyPem(), keyPem); // kept, not made again

        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("key.pem")), keyPem.toLatin1()));
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("cert.pem")), certPem.toLatin1()));
        const auto keyText = runOpenssl(dir.path(), {"ec", "-in", "key.pem", "-noout", "-text"});
        QVERIFY(keyText);
        QVERIFY(keyText->contains("ASN1 OID: prime256v1"));
        const auto keyPub = runOpenssl(dir.path(), {"ec", "-in", "key.pem", "-pubout"});
        const auto certPub =
            runOpenssl(dir.path(), {"x509", "-in", "cert.pem", "-noout", "-pubkey"});
        QVERIFY(keyPub && certPub);
        QCOMPARE(*keyPub, *certPub);
    }

    void tlsStackTakesThePemTexts() {
        const QSslKey key(base->keyPem().toLatin1(), QSsl::Ec);
        QVERIFY(!key.isNull());
        QCOMPARE(key.algorithm(), QSsl::Ec);
        const QSslCertificate cert(base->certPem().toLatin1());
        QVERIFY(!cert.isNull());
        QCOMPARE(cert.toDer(), base->cert());
        QCOMPARE(QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex()),
                 base->fingerprint());
    }

    void shortScalarKeepsItsMinimalLength() {
        // A scalar with a zero first octet is written in 31 octets, and still read back.
        DerBytes scalar(32, 0x5A);
        scalar[0] = 0x00;
        const DerBytes der = derSeq({derInt(DerBytes{1}), derTlv(derTag::octetString, scalar),
                                     derExplicit(derOid(derOids::prime256v1))});
        const EcKey key = p256PrivateKeyFromDer(der, false);
        const Identity identity(key, makeCertificate(key));
        const QStringList lines = identity.keyPem().split(u'\n');
        const QByteArray keyDer =
            QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join(QString()).toLatin1());
        QCOMPARE(keyDer.mid(5, 2), QByteArray::fromHex("041f"));
        QCOMPARE(keyDer.mid(7, 31), QByteArray(31, 0x5A));

        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("key.pem")), identity.keyPem().toLatin1()));
        const auto text = runOpenssl(dir.path(), {"ec", "-in", "key.pem", "-noout", "-text"});
        QVERIFY(text);
        QVERIFY(text->contains(QByteArray(":5a:5a:5a")));
        const QByteArray message = "short";
        QVERIFY(Identity::verify(identity.cert(), message, identity.sign(message)));
    }

    void verify_data() {
        QTest::addColumn<QByteArray>("cert");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("valid");
        const QByteArray message = Identity::authMessage(base->fingerprint());
        const QByteArray signature = base->sign(message);
        const QByteArray cert = base->cert();
        const QByteArray point = publicPoint(cert);
        // r and s as the signature carries them.
        const QByteArray r = signature.mid(4, signature[3]);
        const QByteArray s = signature.mid(6 + r.size());
        const auto sigOf = [](const std::vector<DerBytes>& parts) {
            return toByteArray(derSeq(parts));
        };
        const DerBytes rInt = derInt(bigBytes(byteView(r)));
        const DerBytes sInt = derInt(bigBytes(byteView(s)));
        const QByteArray order =
            QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

        QTest::newRow("signed by sign") << cert << message << signature << true;
        QTest::newRow("empty message") << cert << QByteArray() << base->sign(QByteArray()) << true;
        QTest::newRow("extra element ignored")
            << cert << message << sigOf({rInt, sInt, derInt({})}) << true;
        QTest::newRow("bytes after the signature ignored")
            << cert << message << signature + "\x05\x00" << true;
        QTest::newRow("compressed key in the certificate")
            << certWithPoint(char(0x02 | (point[64] & 1)) + point.mid(1, 32)) << message
            << signature << true;
        QTest::newRow("message differs") << cert << flipped(message, 3, 0x20) << signature << false;
        QTest::newRow("signature differs")
            << cert << message << flipped(signature, signature.size() - 1, 0x01) << false;
        QTest::newRow("other key")
            << makeCertificate(generateP256Key()) << message << signature << false;
        QTest::newRow("r and s swapped") << cert << message << sigOf({sInt, rInt}) << false;
        QTest::newRow("empty signature") << cert << message << QByteArray() << false;
        QTest::newRow("one INTEGER") << cert << message << sigOf({rInt}) << false;
        QTest::newRow("not a SEQUENCE")
            << cert << message << QByteArray(signature).replace(0, 1, "\x31") << false;
        QTest::newRow("negative r")
            << cert << message << sigOf({derTlv(derTag::integer, DerBytes{0xFF}), sInt}) << false;
        QTest::newRow("r zero") << cert << message << sigOf({derInt({}), sInt}) << false;
        QTest::newRow("r is the group order")
            << cert << message << sigOf({derInt(byteView(order)), sInt}) << false;
        QTest::newRow("r wider than the group")
            << cert << message << sigOf({derInt(byteView(QByteArray(33, '\x01'))), sInt}) << false;
        QTest::newRow("not a certificate") << QByteArray("hello") << message << signature << false;
        QTest::newRow("empty certificate") << QByteArray() << message << signature << false;
    }
    void verify() {
        QFETCH(QByteArray, cert);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        QFETCH(bool, valid);
        QCOMPARE(Identity::verify(cert, message, signature), valid);
    }

    void signUsesFreshNonces() {
        const QByteArray message = "same message";
        const QByteArray first = base->sign(message);
        const QByteArray second = base->sign(message);
        QVERIFY(first != second);
        for (const QByteArray& signature : {first, second}) {
            QVERIFY(signature.size() >= 8 && signature.size() <= 72);
            QCOMPARE(quint8(signature[1]), signature.size() - 2);
        }
    }

    void signaturesInteroperateWithOpenssl() {
        QTemporaryDir dir;
        const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
        const QByteArray message = Identity::authMessage(QStringLiteral("receiver"));
        QVERIFY(writeBytes(path("key.pem"), base->keyPem().toLatin1()));
        QVERIFY(writeBytes(path("c.der"), base->cert()));
        QVERIFY(writeBytes(path("msg"), message));
        QVERIFY(writeBytes(path("ours.der"), base->sign(message)));
        QVERIFY(runOpenssl(dir.path(), {"x509", "-inform", "DER", "-in", "c.der", "-noout",
                                        "-pubkey", "-out", "pub.pem"}));
        const auto checked = runOpenssl(
            dir.path(), {"dgst", "-sha256", "-verify", "pub.pem", "-signature", "ours.der", "msg"});
        QVERIFY(checked);
        QCOMPARE(checked->trimmed(), QByteArray("Verified OK"));

        QVERIFY(runOpenssl(dir.path(),
                           {"dgst", "-sha256", "-sign", "key.pem", "-out", "theirs.der", "msg"}));
        const QByteArray theirs = readBytes(path("theirs.der"));
        QVERIFY(!theirs.isEmpty());
        QVERIFY(Identity::verify(base->cert(), message, theirs));
        QVERIFY(!Identity::verify(base->cert(), message + '!', theirs));
    }

    void publicKeyFromCert_data() {
        QTest::addColumn<QByteArray>("cert");
        QTest::addColumn<QByteArray>("point"); // empty: refused
        const QByteArray point = publicPoint(base->cert());
        const QByteArray x = point.mid(1, 32);
        const QByteArray y = point.mid(33);
        const char odd = char(point[64] & 1);
        const DerBytes algorithm =
            derSeq({derOid(derOids::ecPublicKey), derOid(derOids::prime256v1)});
        const DerBytes bits = derBits(byteView(point));

        QTest::newRow("real certificate") << base->cert() << point;
        QTest::newRow("uncompressed") << certWithPoint(point) << point;
        QTest::newRow("compressed") << certWithPoint(char(0x02 | odd) + x) << point;
        QTest::newRow("hybrid") << certWithPoint(char(0x06 | odd) + x + y) << point;
        QTest::newRow("hybrid with the wrong parity")
            << certWithPoint(char(0x07 ^ odd) + x + y) << QByteArray();
        QTest::newRow("point at infinity") << certWithPoint(QByteArray(1, '\0')) << QByteArray();
        QTest::newRow("one octet short") << certWithPoint(point.chopped(1)) << QByteArray();
        QTest::newRow("compressed of uncompressed length")
            << certWithPoint(char(0x02 | odd) + x + y) << QByteArray();
        QTest::newRow("unknown form") << certWithPoint('\x05' + x + y) << QByteArray();
        QTest::newRow("off the curve") << certWithPoint(flipped(point, 64, 0x01)) << QByteArray();
        QTest::newRow("X beyond the field")
            << certWithPoint('\x04' + QByteArray(32, '\xff') + y) << QByteArray();
        QTest::newRow("empty BIT STRING")
            << certShape(derSeq({algorithm, derTlv(derTag::bitString, {})})) << QByteArray();
        QTest::newRow("six fields") << certShape(derSeq({algorithm, bits}), 5) << QByteArray();
        QTest::newRow("key info not a SEQUENCE")
            << certShape(derSet({algorithm, bits})) << QByteArray();
        QTest::newRow("key info without key") << certShape(derSeq({algorithm})) << QByteArray();
        QTest::newRow("key not a BIT STRING")
            << certShape(derSeq({algorithm, derTlv(derTag::octetString, bits)})) << QByteArray();
        QTest::newRow("outer not a SEQUENCE")
            << QByteArray(base->cert()).replace(0, 1, "\x31") << QByteArray();
        QTest::newRow("bytes after the certificate") << base->cert() + '\0' << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }
    void publicKeyFromCert() {
        QFETCH(QByteArray, cert);
        QFETCH(QByteArray, point);
        if (point.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, Identity::publicKeyFromCert(cert));
            return;
        }
        QCOMPARE(publicPoint(cert).toHex(), point.toHex());
    }

    void hostileInputNeverVerifies() {
        const QByteArray message = Identity::authMessage(base->fingerprint());
        const QByteArray signature = base->sign(message);
        const QByteArray cert = base->cert();
        const QByteArray point = publicPoint(cert);
        QVERIFY(Identity::verify(cert, message, signature));

        for (qsizetype i = 0; i < signature.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit)
                QVERIFY2(!Identity::verify(cert, message, flipped(signature, i, char(1 << bit))),
                         qPrintable(QStringLiteral("signature octet %1 bit %2").arg(i).arg(bit)));
            QVERIFY(!Identity::verify(cert, message, flipped(signature, i, char(0xFF))));
            QVERIFY(!Identity::verify(cert, message, signature.left(i)));
        }
        for (qsizetype i = 0; i < message.size(); ++i) {
            QVERIFY(!Identity::verify(cert, flipped(message, i, 0x01), signature));
            QVERIFY(!Identity::verify(cert, message.left(i), signature));
        }

        // Only the key is read from a certificate: a change elsewhere may still
        // verify, but only while the same key comes out. Lengths, the outer tags
        // and the point itself must always break it.
        QSet<qsizetype> mustFail = {0, 1, 2, 3, 4, 5, 6, 134, 135, 157, 158};
        for (qsizetype i = 160; i < 225; ++i)
            mustFail.insert(i);
        for (qsizetype i = 0; i < cert.size(); ++i) {
            for (const char mask : {char(0x01), char(0x80), char(0xFF)}) {
                const QByteArray changed = flipped(cert, i, mask);
                const bool verified = Identity::verify(changed, message, signature);
                const QString where = QStringLiteral("certificate octet %1").arg(i);
                QVERIFY2(!(verified && mustFail.contains(i)), qPrintable(where));
                if (verified)
                    QCOMPARE(publicPoint(changed), point);
            }
            QVERIFY(!Identity::verify(cert.left(i), message, signature));
        }

        auto* random = QRandomGenerator::global();
        const auto randomBytes = [random](int size) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (char& octet : bytes)
                octet = char(random->bounded(256));
            return bytes;
        };
        for (int i = 0; i < 500; ++i) {
            QVERIFY(!Identity::verify(cert, message, randomBytes(random->bounded(80))));
            QVERIFY(!Identity::verify(randomBytes(random->bounded(400)), message, signature));
            // Well-formed but random r and s.
            const QByteArray r = randomBytes(32);
            const QByteArray s = randomBytes(32);
            QVERIFY(!Identity::verify(cert, message,
                                      toByteArray(ecdsaSigValue(byteView(r), byteView(s)))));
        }
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
