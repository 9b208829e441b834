/*
 * Loads or creates this device's identity and signs, verifies and serializes with it. init() reads
 * identity.json from the folder. If the file cannot be opened, parsed, decoded or yield a key and
 * a certificate key, a fresh key and self-signed certificate replace it. The new file is written
 * in one step with owner-only permissions. Either way, the result becomes the process-wide
 * instance that shared() returns. PEM text is built on first request and cached, and certificates
 * are parsed by position in their DER structure.
 */
#include "identity/Identity.h"

#include "identity/certificateBuilder.h"
#include "identity/der.h"
#include "identity/derReader.h"
#include "identity/ecKeys.h"
#include "identity/pem.h"
#include "platform/jsonString.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <optional>
#include <stdexcept>

namespace {

// Null until init() succeeds; each later successful init() replaces it.
std::shared_ptr<Identity> sharedIdentity;

const QString fileName = QStringLiteral("identity.json");
const QString pkcs8Label = QStringLiteral("PRIVATE KEY");
const QString ecKeyLabel = QStringLiteral("EC PRIVATE KEY");
const QString certLabel = QStringLiteral("CERTIFICATE");
const char authPrefix[] = "marshlight-v4:";

// Every certificate parse failure ends here as std::runtime_error, which load() turns into nullopt
// and verify() into false.
[[noreturn]] void malformed(const char* what) {
    throw std::runtime_error(std::string("malformed certificate: ") + what);
}

// A missing element and a wrong tag are treated alike as malformed.
DerElement expect(const std::optional<DerElement>& element, std::uint8_t tag, const char* what) {
    if (!element || element->tag != tag)
        malformed(what);
    return *element;
}

std::vector<DerElement> childrenOf(const DerElement& element, const char* what) {
    auto children = readDerChildren(element.content);
    if (!children)
        malformed(what);
    return *children;
}

// The key and certificate from an identity file, or none when it cannot be used.
std::optional<std::pair<EcKey, QByteArray>> load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue keyText = document.object().value(QStringLiteral("key"));
    const QJsonValue certText = document.object().value(QStringLiteral("cert"));
    if (!keyText.isString() || !certText.isString())
        return std::nullopt;
    const auto pem = pemDecode(keyText.toString());
    if (!pem)
        return std::nullopt;
    // Decoding aborts on any invalid character instead of skipping it, so a damaged file is
    // rejected, not half read.
    const auto cert = QByteArray::fromBase64Encoding(certText.toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!cert)
        return std::nullopt;
    try {
        // A PKCS#8 "PRIVATE KEY" label selects that format; any other label is read as an EC
        // private key. init() itself writes the EC label.
        EcKey key = p256PrivateKeyFromDer(byteView(pem->der), pem->label == pkcs8Label);
        Identity::publicKeyFromCert(cert.decoded); // only proves the bytes carry a key
        return std::pair{std::move(key), cert.decoded};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Creates folder and its missing parents; the folder itself is the owner's only.
void createFolder(const QString& folder) {
    // An existing folder is used as it is, keeping its permissions.
    if (QFileInfo(folder).isDir())
        return;
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    const QString parent = QFileInfo(absolute).path();
    // Missing parents get default permissions; only the last folder is made owner-only.
    if (!QDir().mkpath(parent) ||
        !QDir().mkdir(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        if (!QFileInfo(absolute).isDir()) // a racing creator is fine
            throw std::runtime_error("cannot create the folder " + absolute.toStdString());
    }
}

// Replaces the file in one step: a crash or a full disk leaves the old file whole,
// and the key never sits in a file others may read. Unbuffered, because a write
// that fails while a buffer is flushed inside commit() would go unnoticed and a
// cut-off file would replace the old one.
void writeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    // Permissions are set on the temporary file before the key is written, so the key never sits
    // in a file others may read.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write(content) != content.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

} // namespace

QCoro::Task<std::shared_ptr<Identity>> Identity::init(QString folder) {
    const QString path = folder + u'/' + fileName;
    // A file that fails to load falls through and is overwritten with a new identity.
    if (QFileInfo::exists(path)) {
        if (auto loaded = load(path)) {
            auto identity = std::make_shared<Identity>(loaded->first, loaded->second);
            sharedIdentity = identity;
            co_return identity;
        }
    }
    EcKey key = generateP256Key();
    QByteArray cert = makeCertificate(key);
    auto identity = std::make_shared<Identity>(std::move(key), std::move(cert));
    // The folder is made only once a key and certificate exist to write.
    createFolder(folder);
    // The key goes in as PEM, which load() decodes with pemDecode. The certificate goes in as bare
    // base64 DER, matching load()'s base64 decoding.
    writeFile(path, "{\"key\":" + jsonString(identity->keyPem()) + ",\"cert\":" +
                        jsonString(QString::fromLatin1(identity->cert().toBase64())) + '}');
    // Set only after the write succeeds, so a failed write throws and leaves shared() unchanged.
    sharedIdentity = identity;
    co_return identity;
}

std::shared_ptr<Identity> Identity::shared() {
    if (!sharedIdentity)
        throw std::logic_error("Identity::shared() used before a successful init()");
    return sharedIdentity;
}

Identity::Identity(EcKey privateKey, QByteArray cert)
    : _privateKey(std::move(privateKey))
    , _cert(std::move(cert)) {}

QString Identity::fingerprint() const {
    return fingerprintOf(_cert);
}

QByteArray Identity::sign(const QByteArray& message) const {
    return toByteArray(ecdsaSign(_privateKey, byteView(message)));
}

QString Identity::keyPem() const {
    // An empty string means not built yet; the mutable fields let a const method fill the cache.
    if (_keyPem.isEmpty()) {
        // RFC 5915 ECPrivateKey: version 1, the private scalar, the explicitly tagged curve OID,
        // then the public point as a BIT STRING under tag [1].
        const DerBytes der = derSeq({
            derInt(DerBytes{1}),
            derTlv(derTag::octetString, privateScalarOf(_privateKey)),
            derExplicit(derOid(derOids::prime256v1)),
            derTlv(derTag::context1, derBits(publicPointOf(_privateKey))),
        });
        _keyPem = pemEncode(ecKeyLabel, toByteArray(der));
        // pemEncode ends with a line feed; dropping that one character gives the form the header
        // promises.
        _keyPem.chop(1); // the key's text ends at its end line
    }
    return _keyPem;
}

QString Identity::certPem() const {
    if (_certPem.isEmpty())
        _certPem = pemEncode(certLabel, _cert);
    return _certPem;
}

QString Identity::fingerprintOf(const QByteArray& certDer) {
    return QString::fromLatin1(
        QCryptographicHash::hash(certDer, QCryptographicHash::Sha256).toHex());
}

bool Identity::verify(const QByteArray& certDer, const QByteArray& message,
                      const QByteArray& signatureDer) {
    try {
        // catch (...) turns any failure, std exception or not, into false.
        return ecdsaVerify(publicKeyFromCert(certDer), byteView(message), byteView(signatureDer));
    } catch (...) {
        return false;
    }
}

QByteArray Identity::authMessage(const QString& text) {
    // The terminating NUL of authPrefix is not copied.
    return QByteArray(authPrefix) + text.toUtf8();
}

EcKey Identity::publicKeyFromCert(const QByteArray& certDer) {
    const auto certificate =
        expect(readOnlyDerElement(byteView(certDer)), derTag::sequence, "not a SEQUENCE");
    const auto certParts = childrenOf(certificate, "bad certificate contents");
    if (certParts.empty())
        malformed("no tbsCertificate");
    const auto tbs = expect(certParts[0], derTag::sequence, "tbsCertificate is not a SEQUENCE");
    const auto tbsParts = childrenOf(tbs, "bad tbsCertificate contents");
    // Index 6 is subjectPublicKeyInfo only when the optional explicit version comes first, as in
    // makeCertificate's order: version, serial, signature, issuer, validity, subject, key.
    if (tbsParts.size() <= 6)
        malformed("no subjectPublicKeyInfo");
    const auto keyInfo = expect(tbsParts[6], derTag::sequence, "bad subjectPublicKeyInfo");
    const auto keyInfoParts = childrenOf(keyInfo, "bad subjectPublicKeyInfo contents");
    if (keyInfoParts.size() < 2)
        malformed("no public key");
    const auto bits = expect(keyInfoParts[1], derTag::bitString, "public key is not a BIT STRING");
    if (bits.content.empty())
        malformed("empty public key");
    // The first content octet of a BIT STRING counts unused bits; subspan(1) skips it and leaves
    // the encoded point.
    return p256PublicKeyFromPoint(bits.content.subspan(1));
}
