#include "identity/certificateBuilder.h"

#include "identity/ecKeys.h"

#include <stdexcept>

namespace {

constexpr std::size_t suffixOctets = 4;
constexpr std::size_t serialOctets = 12;
const QString subjectPrefix = QStringLiteral("Marshlight ");
const QString notAfter = QStringLiteral("491231235959Z");

DerBytes draw(const RandomSource& random, std::size_t count) {
    DerBytes octets = random(count);
    if (octets.size() != count)
        throw std::runtime_error("random source returned too few octets");
    return octets;
}

QString upperHex(const DerBytes& octets) {
    QString text;
    for (const std::uint8_t octet : octets)
        text += QStringLiteral("%1").arg(octet, 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

DerBytes ecdsaWithSha256() {
    return derSeq({derOid(derOids::ecdsaWithSha256)});
}

DerBytes name(const QString& commonName) {
    return derSeq({derSet({derSeq({derOid(derOids::commonName), derUtf8(commonName)})})});
}

// UTCTime one day before now; seconds are the finest unit it holds.
QString notBefore(const QDateTime& now) {
    return now.toUTC().addSecs(-24 * 60 * 60).toString(QStringLiteral("yyMMddHHmmss")) + u'Z';
}

} // namespace

QByteArray makeCertificate(const EcKey& keyPair) {
    return makeCertificate(keyPair, QDateTime::currentDateTimeUtc(), secureRandomBytes);
}

QByteArray makeCertificate(const EcKey& keyPair, const QDateTime& now, const RandomSource& random) {
    const DerBytes subjectName = name(subjectPrefix + upperHex(draw(random, suffixOctets)));
    DerBytes serial = draw(random, serialOctets);
    serial[0] &= 0x7F;
    // DER allows a leading 0x00 only before an octet above 0x7F; with any other
    // octet the INTEGER is malformed and TLS stacks refuse the certificate for
    // good. Such a draw keeps its 12 octets with a first octet of 0x01.
    if (serial[0] == 0x00 && serial[1] <= 0x7F)
        serial[0] = 0x01;

    const DerBytes version = derInt(DerBytes{2});
    const DerBytes publicKeyInfo =
        derSeq({derSeq({derOid(derOids::ecPublicKey), derOid(derOids::prime256v1)}),
                derBits(publicPointOf(keyPair))});
    const DerBytes tbs = derSeq({
        derExplicit(version),
        derInt(serial),
        ecdsaWithSha256(),
        subjectName,
        derSeq({derUtc(notBefore(now)), derUtc(notAfter)}),
        subjectName,
        publicKeyInfo,
    });
    const DerBytes certificate = derSeq({tbs, ecdsaWithSha256(), derBits(ecdsaSign(keyPair, tbs))});
    return toByteArray(certificate);
}
