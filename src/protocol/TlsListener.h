#pragma once

#include <QSslServer>
#include <functional>

// A TLS listener that can turn a connection away before any work is spent
// on its handshake.
class TlsListener : public QSslServer {
    Q_OBJECT
public:
    // False from admit closes the connection at once.
    using Admit = std::function<bool(QAbstractSocket* socket)>;

    explicit TlsListener(Admit admit, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Admit _admit;
};
