#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

struct evp_pkey_st;

// An EC key held by OpenSSL, freed when the last owner lets go.
using EcKey = std::shared_ptr<evp_pkey_st>;

// This device's long-lived identity: one P-256 key pair and the self-signed
// certificate over its public key. Immutable once made.
class Identity {
public:
    // Loads the identity file "identity.json" in folder, or creates a new identity
    // there when the file is missing or unreadable. Also becomes shared().
    // Throws std::runtime_error when a new identity cannot be made or written.
    static QCoro::Task<std::shared_ptr<Identity>> init(QString folder);
    // The identity of the last successful init(); throws std::logic_error before that.
    static std::shared_ptr<Identity> shared();

    Identity(EcKey privateKey, QByteArray cert);

    const QByteArray& cert() const { return _cert; }
    // fingerprintOf(cert()).
    QString fingerprint() const;
    // DER ECDSA-Sig-Value over SHA-256 of message.
    QByteArray sign(const QByteArray& message) const;
    // RFC 5915 "EC PRIVATE KEY" PEM (no final line feed) and "CERTIFICATE" PEM (with one).
    QString keyPem() const;
    QString certPem() const;

    // 64 lowercase hexadecimal characters: SHA-256 of the whole DER certificate.
    static QString fingerprintOf(const QByteArray& certDer);
    // True only for a valid signature by the certificate's key; never throws.
    static bool verify(const QByteArray& certDer, const QByteArray& message,
                       const QByteArray& signatureDer);
    // UTF-8 of "marshlight-v4:" followed by text.
    static QByteArray authMessage(const QString& text);
    // The P-256 public key inside a certificate; throws std::runtime_error on malformed input.
    static EcKey publicKeyFromCert(const QByteArray& certDer);

private:
    EcKey _privateKey;
    QByteArray _cert;
    mutable QString _keyPem;
    mutable QString _certPem;
};
