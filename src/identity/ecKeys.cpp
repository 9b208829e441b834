/*
 * Wraps OpenSSL for P-256 key generation, import, export and ECDSA with SHA-256. Keys travel as
 * EcKey handles that free themselves, and temporary OpenSSL objects are held by unique_ptr types
 * with matching deleters. Every public function that calls OpenSSL first creates a
 * ClearOpenSslErrors, so its queued errors are dropped on every exit, including a throw. Every
 * failure becomes std::runtime_error through fail, except ecdsaVerify, which turns all failures
 * into false. Signatures are parsed with the DER reader and re-encoded with ecdsaSigValue on both
 * signing and verifying, so r and s always reach the caller and the library as minimal INTEGERs.
 */
#include "identity/ecKeys.h"

#include "identity/derReader.h"

#include <cstring>
#include <memory>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// P-256 coordinates and scalars are 32 octets. This sets the point sizes and the upper bound on r
// and s.
constexpr std::size_t coordinateSize = 32;
constexpr const char* curveName = "prime256v1";

// OpenSSL keeps failures in a per-thread queue that Qt's TLS code also reads;
// ours must not linger there and be blamed on a later handshake.
struct ClearOpenSslErrors {
    // Running in a destructor, the clear happens after any throw from fail as well as on normal
    // return.
    ~ClearOpenSslErrors() { ERR_clear_error(); }
};

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("P-256: ") + what);
}

// The returned EcKey owns key and frees it with EVP_PKEY_free.
EcKey adopt(EVP_PKEY* key) {
    return EcKey(key, EVP_PKEY_free);
}

// BN_clear_free wipes the number before freeing it, which matters for the private scalar.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};
template <typename T> using Ctx = std::unique_ptr<T, CtxFree>;

// The caller owns the returned number. A key that lacks the component throws instead of returning
// null.
Bignum bnParam(const EcKey& key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &bn) != 1)
        fail("key has no such component");
    return Bignum(bn);
}

// The zeroed, bounded buffer keeps the name terminated for strcmp. A failed query counts as not
// P-256.
bool isP256(EVP_PKEY* key) {
    char group[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          &length) == 1 &&
           std::strcmp(group, curveName) == 0;
}

// A point encoding's expected size by its first octet; zero for encodings we refuse.
std::size_t pointSizeFor(std::uint8_t form) {
    // Examples: 0x04 expects 65 octets and 0x02 expects 33.
    switch (form) {
    case 0x04: // uncompressed
    case 0x06: // hybrid
    case 0x07:
        return 1 + 2 * coordinateSize;
    case 0x02: // compressed
    case 0x03:
        return 1 + coordinateSize;
    default: // 0x00 is the point at infinity: no usable key
        return 0;
    }
}

// The magnitude of a non-negative INTEGER's content, or none.
std::optional<std::span<const std::uint8_t>> nonNegative(const DerElement& element) {
    // A set high bit in the first content octet means a negative INTEGER in DER. Empty content is
    // not a valid INTEGER.
    if (element.tag != derTag::integer || element.content.empty() || (element.content[0] & 0x80))
        return std::nullopt;
    return element.content;
}

// OpenSSL wants a real pointer even for an empty message.
const unsigned char* bytesOf(std::span<const std::uint8_t> message) {
    // The static octet gives a stable address that outlives the call.
    static const unsigned char none = 0;
    return message.empty() ? &none : message.data();
}

} // namespace

DerBytes secureRandomBytes(std::size_t count) {
    ClearOpenSslErrors clear;
    DerBytes out(count);
    // A count of zero returns an empty vector without calling RAND_bytes.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        fail("the secure random source failed");
    return out;
}

EcKey generateP256Key() {
    ClearOpenSslErrors clear;
    EVP_PKEY* key = EVP_EC_gen(curveName);
    if (!key)
        fail("key generation failed");
    return adopt(key);
}

DerBytes publicPointOf(const EcKey& key) {
    ClearOpenSslErrors clear;
    // The buffer is sized to 65 octets and the 0x04 prefix is set before the coordinates are
    // fetched.
    DerBytes point(1 + 2 * coordinateSize);
    point[0] = 0x04;
    const Bignum x = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X);
    const Bignum y = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
    // BN_bn2binpad pads with zeros on the left to 32 octets, so a coordinate with a leading zero
    // still fills its slot. It fails only when the value is longer than 32 octets.
    if (BN_bn2binpad(x.get(), point.data() + 1, coordinateSize) < 0 ||
        BN_bn2binpad(y.get(), point.data() + 1 + coordinateSize, coordinateSize) < 0)
        fail("public point does not fit");
    return point;
}

DerBytes privateScalarOf(const EcKey& key) {
    ClearOpenSslErrors clear;
    const Bignum scalar = bnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
    // BN_bn2bin already writes no leading zeros. bigBytes maps a zero scalar to {0x00}, and the
    // intermediate copy is wiped before returning.
    DerBytes octets(static_cast<std::size_t>(BN_num_bytes(scalar.get())));
    BN_bn2bin(scalar.get(), octets.data());
    DerBytes minimal = bigBytes(octets);
    OPENSSL_cleanse(octets.data(), octets.size());
    return minimal;
}

EcKey p256PublicKeyFromPoint(std::span<const std::uint8_t> point) {
    ClearOpenSslErrors clear;
    // The length is checked against the form octet before OpenSSL sees the point. For example,
    // 0x04 with 33 octets is refused here.
    if (point.empty() || pointSizeFor(point[0]) != point.size())
        fail("unsupported point encoding");
    // OSSL_PARAM_construct_utf8_string takes a non-const char pointer, so the name is copied into
    // a writable array.
    char group[] = "prime256v1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end(),
    };
    const Ctx<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) !=
            1)
        fail("point is not on the curve");
    EcKey key = adopt(raw);
    // The import alone is followed by an explicit public-key check before the key is returned.
    const Ctx<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        fail("point is not a valid public key");
    return key;
}

EcKey p256PrivateKeyFromDer(std::span<const std::uint8_t> der, bool pkcs8) {
    ClearOpenSslErrors clear;
    EVP_PKEY* raw = nullptr;
    // With pkcs8 set the decoder expects PrivateKeyInfo; otherwise it expects the EC type-specific
    // ECPrivateKey structure.
    const Ctx<OSSL_DECODER_CTX> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", pkcs8 ? "PrivateKeyInfo" : "type-specific", "EC",
                                      EVP_PKEY_KEYPAIR, nullptr, nullptr));
    const unsigned char* data = der.data();
    std::size_t remaining = der.size();
    if (!decoder || OSSL_DECODER_from_data(decoder.get(), &data, &remaining) != 1 || !raw)
        fail("not an EC private key");
    EcKey key = adopt(raw);
    // The curve is checked after decoding, so keys on other curves are refused here.
    if (!isP256(key.get()))
        fail("the key is not on P-256");
    // The scalar is fetched only to prove that a private part exists, then it is wiped and freed
    // at once.
    BIGNUM* scalar = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1)
        fail("the key has no private part");
    BN_clear_free(scalar);
    return key;
}

DerBytes ecdsaSigValue(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s) {
    // Example: r given as {0x00, 0x00, 0x9A, ...} is stripped to {0x9A, ...}, and derInt then adds
    // one 0x00 because 0x9A has its high bit set.
    return derSeq({derInt(bigBytes(r)), derInt(bigBytes(s))});
}

DerBytes ecdsaSign(const EcKey& key, std::span<const std::uint8_t> message) {
    ClearOpenSslErrors clear;
    const Ctx<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    std::size_t size = 0;
    // The first EVP_DigestSign call, with a null buffer, reports the largest possible size. The
    // second call writes the signature and updates size, hence the resize.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, bytesOf(message), message.size()) != 1)
        fail("signing failed");
    DerBytes produced(size);
    if (EVP_DigestSign(ctx.get(), produced.data(), &size, bytesOf(message), message.size()) != 1)
        fail("signing failed");
    produced.resize(size);
    // Re-encode (r, s) ourselves so the octets never depend on the library's writer.
    const auto sig = readOnlyDerElement(produced);
    // The produced signature must be one element whose content holds exactly two non-negative
    // INTEGERs.
    const auto parts = sig ? readDerChildren(sig->content) : std::nullopt;
    if (!parts || parts->size() != 2)
        fail("unexpected signature form");
    const auto r = nonNegative((*parts)[0]);
    const auto s = nonNegative((*parts)[1]);
    if (!r || !s)
        fail("unexpected signature form");
    return ecdsaSigValue(*r, *s);
}

bool ecdsaVerify(const EcKey& publicKey, std::span<const std::uint8_t> message,
                 std::span<const std::uint8_t> signature) noexcept {
    try {
        ClearOpenSslErrors clear;
        // Only the first element is read, so bytes after the SEQUENCE are not examined.
        const auto sig = readDerElement(signature);
        if (!sig || sig->tag != derTag::sequence)
            return false;
        const auto first = readDerElement(sig->content);
        if (!first)
            return false;
        // Anything after the second INTEGER inside the SEQUENCE is not examined either.
        const auto second = readDerElement(sig->content.subspan(first->encodedSize));
        if (!second)
            return false;
        const auto r = nonNegative(*first);
        const auto s = nonNegative(*second);
        // Anything wider than the group order cannot be a valid r or s.
        if (!r || !s || bigBytes(*r).size() > coordinateSize ||
            bigBytes(*s).size() > coordinateSize)
            return false;
        // OpenSSL is given the minimal re-encoding, so padded but equal r and s in the input
        // verify the same.
        const DerBytes canonical = ecdsaSigValue(*r, *s);
        const Ctx<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
        return ctx &&
               EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) ==
                   1 &&
               EVP_DigestVerify(ctx.get(), canonical.data(), canonical.size(), bytesOf(message),
                                message.size()) == 1;
    } catch (...) {
        // Any exception, from allocation or the reader, yields false to keep the noexcept promise.
        return false;
    }
}
