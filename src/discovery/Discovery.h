#pragma once

#include "discovery/DnsSd.h"
#include "discovery/Peer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Makes this device visible as "_marshlight._tcp" and keeps the table of the
// other instances found, handing every change on as a sorted list of peers.
class Discovery : public QObject {
    Q_OBJECT
public:
    static constexpr const char* serviceType = "_marshlight._tcp";

    explicit Discovery(std::shared_ptr<DnsSd> dnsSd, QObject* parent = nullptr);
    ~Discovery() override;

    // Replaces this device's registration.
    QCoro::Task<> advertise(QString deviceName, int port, std::optional<QString> key);
    QCoro::Task<> stopAdvertising();
    // (Re)starts browsing; peers already in the table stay until reported lost.
    QCoro::Task<> browse();

    // The TXT attributes this device advertises: "v", "n", then "k" when it has a key.
    static QList<std::pair<QString, QString>> txtRecord(const QString& deviceName,
                                                        const std::optional<QString>& key);
    // The peer a resolved service stands for.
    static Peer peerFrom(const DnsSdService& service);

    std::optional<QString> ownName() const { return _ownName; }

    std::optional<QString> ownKey;
    std::function<void(QList<Peer>)> onPeers;
    std::function<void(QString)> onName;
    // The unit of the waits between resolution attempts (1, 2 and 3 units).
    std::chrono::milliseconds retryUnit{1000};

private:
    using Browser = std::shared_ptr<DnsSdBrowser>;

    // Stops and forgets the running registration; false when this object is gone.
    QCoro::Task<bool> _stopBroadcast();
    void _handle(DnsSdEvent kind, const DnsSdService& service);
    QCoro::Task<> _resolve(DnsSdService service, Browser browser, int attempt = 0);
    void _emitPeers();
    void _setOwnName(const DnsSdService& service);

    std::shared_ptr<DnsSd> _dnsSd;
    std::shared_ptr<DnsSdRegistration> _broadcast;
    Browser _browser;
    QMetaObject::Connection _listener;
    // Every resolved instance not yet lost, keyed by serviceName, in first-insertion order.
    QList<Peer> _peers;
    std::optional<QString> _ownName;
};
