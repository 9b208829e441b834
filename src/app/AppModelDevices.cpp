// Saved devices ("My devices"), the keys pinned per device name, and pairing.
#include "app/AppModel.h"
#include "app/failureText.h"
#include "app/stringMap.h"
#include "platform/startDetached.h"
#include "protocol/FileSender.h"
#include "ui/L.h"

#include <QPointer>

// Saved ids may be names or keys, so both this device's name and its key are filtered out. Without
// an identity ownKey is none, and only the name comparison applies.
QStringList AppModel::listedDevices() const {
    const auto ownKey = deviceKey();
    QStringList listed;
    for (const QString& id : _myDevices) {
        if (id != _deviceName && id != ownKey)
            listed.append(id);
    }
    return listed;
}

std::optional<Peer> AppModel::onlinePeerRaw(const QString& id) const {
    // Returns the first match in _peers order, so the lookups below are tried strictly in priority
    // order.
    const auto first = [this](auto matches) -> std::optional<Peer> {
        for (const Peer& peer : _peers) {
            if (matches(peer))
                return peer;
        }
        return std::nullopt;
    };
    // Saved by key; saved by name; a name-saved device under another name but
    // with the pinned key; a key-saved device that advertises no key right now.
    if (auto peer = first([&](const Peer& p) { return p.key == id; }))
        return peer;
    if (auto peer = first([&](const Peer& p) { return p.name == id || p.serviceName == id; }))
        return peer;
    // Here the id is a name with a pinned key; a peer showing that key matches even under another
    // name.
    if (const auto pinned = _knownKeys.constFind(id); pinned != _knownKeys.constEnd()) {
        if (auto peer = first([&](const Peer& p) { return p.key == *pinned; }))
            return peer;
    }
    if (const auto name = _deviceNames.constFind(id); name != _deviceNames.constEnd()) {
        if (auto peer =
                first([&](const Peer& p) { return p.name == *name || p.serviceName == *name; }))
            return peer;
    }
    return std::nullopt;
}

bool AppModel::isOnline(const QString& id) const {
    const auto peer = onlinePeerRaw(id);
    // Presence is keyed by service name: a discovered peer whose probes fail counts as offline.
    return peer && !_presence->offline.contains(peer->serviceName);
}

QString AppModel::displayName(const QString& id) const {
    if (const auto peer = onlinePeerRaw(id))
        return peer->name;
    // Falls back to the stored name, then to the id itself.
    return _deviceNames.value(id, id);
}

QList<Peer> AppModel::nearbyPeers() const {
    QList<Peer> nearby;
    for (const Peer& peer : _peers) {
        // A peer is offered only when neither its key (its name when it has none) nor its name is
        // saved, and its key is pinned under no name.
        const bool pinned = peer.key && _knownKeys.values().contains(*peer.key);
        if (!_myDevices.contains(peer.key.value_or(peer.name)) && !_myDevices.contains(peer.name) &&
            !pinned)
            nearby.append(peer);
    }
    return nearby;
}

QCoro::Task<> AppModel::addDevice(QString id, QString name) {
    // Duplicates and this device itself are ignored. Both stores are written before listeners are
    // told.
    if (_myDevices.contains(id) || id == _deviceName || id == deviceKey())
        co_return;
    _myDevices = QStringList(_myDevices) << id;
    write(QStringLiteral("myDevices"), _myDevices);
    _deviceNames.insert(id, name);
    write(QStringLiteral("deviceNames"), encodeStringMap(_deviceNames));
    notify();
}

QCoro::Task<> AppModel::removeDevice(QString id) {
    QStringList kept = _myDevices;
    kept.removeAll(id);
    _myDevices = kept;
    write(QStringLiteral("myDevices"), _myDevices);
    const std::optional<QString> name =
        _deviceNames.contains(id) ? std::optional(_deviceNames.take(id)) : std::nullopt;
    write(QStringLiteral("deviceNames"), encodeStringMap(_deviceNames));

    // Pins are removed three ways: under the id, under the saved name, and any name pinned to the
    // id. Example: removing "K1" named "Den" drops the "K1" entry, the "Den" entry and any name
    // whose value is "K1".
    qsizetype removed = _knownKeys.remove(id);
    if (name)
        removed += _knownKeys.remove(*name);
    removed += _knownKeys.removeIf([&id](const auto& pin) { return pin.value() == id; });
    if (removed > 0)
        write(QStringLiteral("knownKeys"), encodeStringMap(_knownKeys));
    notify();
    co_return;
}

bool AppModel::isKnownSender(const QString& from, const std::optional<QString>& key) const {
    // Checked in this order: a saved key, then a saved name, then a key pinned under any name.
    if (key && _myDevices.contains(*key))
        return true;
    if (_myDevices.contains(from))
        return true;
    return key && _knownKeys.values().contains(*key);
}

QCoro::Task<> AppModel::pairDevice(Peer peer) {
    // Already saved under its key, or under its name when keyless.
    if (_myDevices.contains(peer.key.value_or(peer.name)))
        co_return;
    if (peer.key && peer.key == deviceKey())
        co_return;
    if (!peer.key && peer.name == _deviceName)
        co_return;
    // Older or keyless devices get no transfer row and no pin.
    if (peer.version < 5 || !peer.key) {
        // Older devices are saved by name, without asking them.
        co_await addDevice(peer.name, peer.name);
        co_return;
    }

    const auto pinned = _knownKeys.constFind(peer.name);
    const std::optional<QString> pinnedKey =
        pinned == _knownKeys.constEnd() ? std::nullopt : std::optional(*pinned);
    TransferJob row;
    row.id = newId();
    row.title = L::f(QStringLiteral("pair.waiting"), {peer.name});
    row.peerName = peer.name;
    row.outgoing = true;
    row.isPair = true;
    const QString id = row.id;
    addJob(std::move(row));
    // The row is added first, so even an identity mismatch shows up as a failed pairing row.
    if (pinnedKey && pinnedKey != peer.key) {
        setState(id, JobState::failed, L::t(QStringLiteral("err.identityChanged")));
        co_return;
    }

    const QPointer<AppModel> self(this);
    const FileSender sender(_setup.timings.transfer);
    auto pairing = sender.pair(peer.host, quint16(peer.port), _deviceName, *peer.key, _identity);
    std::optional<QString> failure = co_await failureText(std::move(pairing));
    // The generic declined text is swapped for a message that names the peer.
    if (failure == L::t(QStringLiteral("err.declined")))
        failure = L::f(QStringLiteral("pair.declined"), {peer.name});
    // The model may have gone during the pairing await.
    if (!self)
        co_return;
    if (failure) {
        setState(id, JobState::failed, *failure);
        co_return;
    }
    // Pinned before saving, so the device is saved by key while its name stays pinned to that key.
    pin(peer.name, *peer.key);
    co_await addDevice(*peer.key, peer.name);
    setState(id, JobState::done);
}

void AppModel::pin(const QString& name, const QString& key) {
    _knownKeys.insert(name, key);
    write(QStringLiteral("knownKeys"), encodeStringMap(_knownKeys));
}
