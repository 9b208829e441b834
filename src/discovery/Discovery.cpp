/*
 * Advertises this device through a DnsSd registration and browses for the same service type,
 * keeping a table of peers built from TXT attributes. Each found instance starts a detached
 * resolution with limited retries. Resolved, updated and lost events edit the table, and every
 * edit hands onPeers a filtered list sorted by name. A QPointer checks after each wait whether
 * this object still exists.
 */
#include "discovery/Discovery.h"

#include "platform/startDetached.h"
#include "protocol/asciiName.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <algorithm>

namespace {

// DNS carries a TXT entry as one character-string of at most 255 octets; a longer
// entry makes the whole registration invalid.
constexpr qsizetype maxTxtEntryOctets = 255;
// With 4, a failing instance is tried at about 0, 1, 3 and 6 units.
constexpr int maxResolveAttempts = 4;

// A strict decimal integer: optional minus sign, then digits only.
std::optional<int> decimal(const QString& text) {
    // For example, "-" and "" fail the size check, and "+5" and "1.0" fail the digit loop. toInt
    // then rejects values outside int's range.
    const qsizetype digitsFrom = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

// Cuts value from its end, one code point at a time, until "key=value" fits.
QString fitEntry(const QString& key, QString value) {
    // room leaves out the key and the '='. For key "n" it is 255 - 1 - 1 = 253 octets.
    const qsizetype room = maxTxtEntryOctets - key.toUtf8().size() - 1;
    while (value.toUtf8().size() > room) {
        // A trailing surrogate pair is chopped whole, so a code point outside the BMP is never
        // split in half.
        const bool pair = value.size() >= 2 && value.back().isLowSurrogate() &&
                          value[value.size() - 2].isHighSurrogate();
        value.chop(pair ? 2 : 1);
    }
    return value;
}

} // namespace

Discovery::Discovery(std::shared_ptr<DnsSd> dnsSd, QObject* parent)
    : QObject(parent)
    , _dnsSd(std::move(dnsSd)) {}

Discovery::~Discovery() {
    QObject::disconnect(_listener);
}

QList<std::pair<QString, QString>> Discovery::txtRecord(const QString& deviceName,
                                                        const std::optional<QString>& key) {
    QList<std::pair<QString, QString>> txt;
    // Version 5 goes out with a key and 3 without; peerFrom accepts a key only from version 4 on.
    txt.append({QStringLiteral("v"), key ? QStringLiteral("5") : QStringLiteral("3")});
    txt.append({QStringLiteral("n"), fitEntry(QStringLiteral("n"), deviceName)});
    if (key)
        txt.append({QStringLiteral("k"), *key});
    return txt;
}

Peer Discovery::peerFrom(const DnsSdService& service) {
    Peer peer;
    const auto n = service.txtValue(QStringLiteral("n"));
    peer.name = n && !n->isEmpty() ? *n : service.name;
    peer.serviceName = service.name;
    peer.host = service.host;
    peer.port = service.port;
    // A missing or non-numeric "v" counts as version 2; for example, "v=abc" gives 2.
    peer.version = decimal(service.txtValue(QStringLiteral("v")).value_or(QString())).value_or(2);
    const auto k = service.txtValue(QStringLiteral("k"));
    // The key is taken only at version 4 or later and only when it is exactly 64 characters long.
    // Otherwise peer.key stays unset.
    if (peer.version >= 4 && k && k->size() == 64)
        peer.key = *k;
    return peer;
}

QCoro::Task<bool> Discovery::_stopBroadcast() {
    QPointer<Discovery> self(this);
    // exchange clears _broadcast before the stop is awaited, so a second call meanwhile does not
    // stop the same registration again.
    if (const auto old = std::exchange(_broadcast, nullptr))
        co_await old->stop();
    co_return !self.isNull();
}

QCoro::Task<> Discovery::advertise(QString deviceName, int port, std::optional<QString> key) {
    QPointer<Discovery> self(this);
    const bool alive = co_await _stopBroadcast();
    if (!alive)
        co_return;
    DnsSdService service;
    service.name = asciiName(deviceName);
    service.type = QString::fromLatin1(serviceType);
    service.port = port;
    service.txt = txtRecord(deviceName, key);
    auto registration = _dnsSd->createRegistration(service);
    // Both signals set the own name, so a rename after a collision is followed as well.
    connect(registration.get(), &DnsSdRegistration::started, this, &Discovery::_setOwnName);
    connect(registration.get(), &DnsSdRegistration::nameExists, this, &Discovery::_setOwnName);
    co_await registration->start();
    if (!self)
        co_return;
    _broadcast = std::move(registration);
}

void Discovery::_setOwnName(const DnsSdService& service) {
    _ownName = service.name;
    if (onName)
        onName(service.name);
}

QCoro::Task<> Discovery::stopAdvertising() {
    const bool alive = co_await _stopBroadcast();
    if (alive)
        _ownName.reset();
}

QCoro::Task<> Discovery::browse() {
    QPointer<Discovery> self(this);
    // The old listener goes before the await, so the old browser's events stop reaching the table
    // at once; the peers it found stay.
    QObject::disconnect(_listener);
    if (_browser) {
        const auto old = _browser;
        co_await old->stop();
        if (!self)
            co_return;
    }
    auto browser = _dnsSd->createBrowser(QString::fromLatin1(serviceType));
    // A weak pointer, so the lambda held by the browser's connection does not own that browser.
    const std::weak_ptr<DnsSdBrowser> weak = browser;
    _listener = connect(browser.get(), &DnsSdBrowser::event, this,
                        [this, weak](DnsSdEvent kind, const DnsSdService& service) {
                            if (kind == DnsSdEvent::found) {
                                if (const auto from = weak.lock())
                                    startDetached(_resolve(service, from));
                                return;
                            }
                            _handle(kind, service);
                        });
    co_await browser->start();
    if (!self)
        co_return;
    _browser = std::move(browser);
}

void Discovery::_handle(DnsSdEvent kind, const DnsSdService& service) {
    switch (kind) {
    case DnsSdEvent::resolved:
    case DnsSdEvent::updated: {
        // An instance without an address does not become a peer.
        if (service.host.isEmpty())
            return;
        // This device's own registration is skipped, matched by its current name or by its "k"
        // key.
        if (_ownName && service.name == *_ownName)
            return;
        if (ownKey && service.txtValue(QStringLiteral("k")) == *ownKey)
            return;
        const Peer peer = peerFrom(service);
        const auto at = std::find_if(_peers.begin(), _peers.end(), [&](const Peer& p) {
            return p.serviceName == peer.serviceName;
        });
        // Entries are replaced in place by serviceName, so an update keeps its position.
        if (at == _peers.end())
            _peers.append(peer);
        else
            *at = peer;
        _emitPeers();
        return;
    }
    case DnsSdEvent::lost:
        _peers.removeIf([&](const Peer& p) { return p.serviceName == service.name; });
        _emitPeers();
        return;
    case DnsSdEvent::found:
    case DnsSdEvent::failed:
        return;
    }
}

QCoro::Task<> Discovery::_resolve(DnsSdService service, Browser browser, int attempt) {
    QPointer<Discovery> self(this);
    bool failed = false;
    try {
        co_await browser->resolve(service);
    } catch (const std::exception&) {
        failed = true;
    }
    // Stops on success, after the last attempt, or when this object is gone. For example, attempt
    // 3 failing gives 3 + 1 = 4, which ends the retries.
    if (!failed || attempt + 1 >= maxResolveAttempts || !self)
        co_return;
    co_await QCoro::sleepFor(retryUnit * (attempt + 1));
    // A browser replaced by browse() in the meantime ends the retries.
    if (!self || browser != _browser)
        co_return;
    startDetached(_resolve(service, browser, attempt + 1));
}

void Discovery::_emitPeers() {
    QList<Peer> visible;
    for (const Peer& peer : _peers) {
        // Filtering again here also hides entries added before _ownName or ownKey were known.
        if (_ownName && peer.name == *_ownName)
            continue;
        if (ownKey && peer.key == ownKey)
            continue;
        visible.append(peer);
    }
    // Case-insensitive by name; stable, so equal names keep their table order.
    std::stable_sort(visible.begin(), visible.end(), [](const Peer& a, const Peer& b) {
        return a.name.toLower() < b.name.toLower();
    });
    if (onPeers)
        onPeers(visible);
}
