/*
 * Simulates DNS-SD inside one process through a single static Network that every registration and
 * browser shares. Starting a registration claims a free name, joins the network and queues found
 * events to running browsers of its type. Starting a browser queues found events for the
 * registrations already there. Events are queued as zero-delay timers, so they reach handlers
 * after the causing call returns. A browser drops any event that fires after it stopped. The
 * static InProcessDnsSd hooks edit the shared tables or hand events straight to browsers.
 */
#include "discovery/InProcessDnsSd.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

class LocalRegistration;
class LocalBrowser;

// The simulated network every InProcessDnsSd of the process shares.
struct Network {
    // Loops over these lists skip null entries, which is what a QPointer becomes once its object
    // is destroyed.
    QList<QPointer<LocalRegistration>> registrations; // started ones, in start order
    QList<QPointer<LocalBrowser>> browsers;           // started ones
    // Per instance name: how many coming resolutions still fail, which host a resolution reports,
    // and how many resolutions were asked for.
    QHash<QString, int> failures;
    QHash<QString, QString> hosts;
    QHash<QString, int> resolves;
    bool automatic = true;
    bool available = true;
};

// A function-local static, so there is one Network for the process, made on first use.
Network& network() {
    static Network shared;
    return shared;
}

void requireAvailable() {
    if (!network().available)
        throw DnsSdUnavailable();
}

// Runs fn on the event loop after everything queued before it, unless target is gone.
template <typename F> void later(QObject* target, F fn) {
    // With target as the timer's context, the call is dropped if target is destroyed first, and a
    // zero delay places it after events already queued.
    QTimer::singleShot(0, target, std::move(fn));
}

class LocalBrowser : public DnsSdBrowser {
public:
    explicit LocalBrowser(QString type)
        : _type(std::move(type)) {}
    ~LocalBrowser() override { network().browsers.removeAll(this); }

    const QString& type() const { return _type; }

    // _running is checked when the queued call fires, not now, so an event queued just before
    // stop() is never emitted.
    void report(DnsSdEvent kind, DnsSdService service) {
        later(this, [this, kind, service] {
            if (_running)
                Q_EMIT event(kind, service);
        });
    }

    QCoro::Task<> start() override;
    QCoro::Task<> stop() override {
        // The availability check comes first, so while unavailable stop() throws and the browser
        // stays in the network and running.
        requireAvailable();
        _running = false;
        network().browsers.removeAll(this);
        co_return;
    }
    QCoro::Task<> resolve(DnsSdService found) override;

private:
    QString _type;
    bool _running = false;
};

class LocalRegistration : public DnsSdRegistration {
public:
    explicit LocalRegistration(DnsSdService service)
        : _service(std::move(service)) {}
    ~LocalRegistration() override { _withdraw(); }

    const DnsSdService& service() const { return _service; }

    QCoro::Task<> start() override {
        requireAvailable();
        auto& net = network();
        const QString wanted = _service.name;
        // Each candidate is built from the wanted name, not the last try: if "Lamp" and "Lamp #2"
        // are taken, the loop ends on "Lamp #3".
        for (int n = 2; _nameTaken(_service.name); ++n)
            _service.name = QStringLiteral("%1 #%2").arg(wanted).arg(n);
        net.registrations.append(this);
        const bool renamed = _service.name != wanted;
        // The service is copied now, so the signal carries the name chosen here even if _service
        // changes later.
        later(this, [this, renamed, service = _service] {
            if (renamed)
                Q_EMIT nameExists(service);
            else
                Q_EMIT started(service);
        });
        // These found events carry the whole registered service, while LocalBrowser::start sends
        // only name and type.
        if (net.automatic) {
            for (const auto& browser : std::as_const(net.browsers)) {
                if (browser && browser->type() == _service.type)
                    browser->report(DnsSdEvent::found, _service);
            }
        }
        co_return;
    }

    QCoro::Task<> stop() override {
        requireAvailable();
        _withdraw();
        co_return;
    }

private:
    // Only started registrations of the same type count; the same name under another type is free.
    bool _nameTaken(const QString& name) const {
        return std::any_of(network().registrations.cbegin(), network().registrations.cend(),
                           [&](const auto& other) {
                               return other && other != this && other->service().name == name &&
                                      other->service().type == _service.type;
                           });
    }

    void _withdraw() {
        auto& net = network();
        // removeAll is evaluated first, so with automatic off the registration still leaves the
        // network, just without lost events. A second call finds nothing to remove, so stop()
        // followed by destruction reports lost once.
        if (!net.registrations.removeAll(this) || !net.automatic)
            return;
        // Lost events carry name and type only.
        DnsSdService gone;
        gone.name = _service.name;
        gone.type = _service.type;
        for (const auto& browser : std::as_const(net.browsers)) {
            if (browser && browser->type() == _service.type)
                browser->report(DnsSdEvent::lost, gone);
        }
    }

    DnsSdService _service;
};

QCoro::Task<> LocalBrowser::start() {
    requireAvailable();
    auto& net = network();
    _running = true;
    net.browsers.append(this);
    if (net.automatic) {
        for (const auto& registration : std::as_const(net.registrations)) {
            if (registration && registration->service().type == _type) {
                DnsSdService found;
                found.name = registration->service().name;
                found.type = _type;
                report(DnsSdEvent::found, found);
            }
        }
    }
    co_return;
}

QCoro::Task<> LocalBrowser::resolve(DnsSdService found) {
    requireAvailable();
    QPointer<LocalBrowser> self(this);
    auto& net = network();
    // Counted after the availability check and before the failure check, so failing resolutions
    // count, while ones refused as unavailable do not.
    ++net.resolves[found.name];
    // Resolution always completes later, as a real one would.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The browser may have been destroyed while suspended; this pointer is the only safe way to
    // know.
    if (!self)
        throw DnsSdError("the browse operation ended");
    // operator[] inserts zero for an unknown name. After failResolves("Lamp", 2), the first two
    // resolutions throw and the third goes on.
    if (int& failures = net.failures[found.name]; failures > 0) {
        --failures;
        throw DnsSdError("resolution failed");
    }
    // The lookup happens after resumption, so a registration stopped in between yields "no such
    // service".
    const auto registration =
        std::find_if(net.registrations.cbegin(), net.registrations.cend(), [&](const auto& r) {
            return r && r->service().name == found.name && r->service().type == found.type;
        });
    if (registration == net.registrations.cend())
        throw DnsSdError("no such service");
    DnsSdService resolved = (*registration)->service();
    resolved.host = net.hosts.value(found.name, QStringLiteral("127.0.0.1"));
    // Emitted directly rather than through report(); a stopped browser gets no event, yet the task
    // still completes without error.
    if (_running)
        Q_EMIT event(DnsSdEvent::resolved, resolved);
}

} // namespace

std::shared_ptr<DnsSdRegistration> InProcessDnsSd::createRegistration(DnsSdService service) {
    return std::make_shared<LocalRegistration>(std::move(service));
}

std::shared_ptr<DnsSdBrowser> InProcessDnsSd::createBrowser(QString type) {
    return std::make_shared<LocalBrowser>(std::move(type));
}

void InProcessDnsSd::reset() {
    // Assigning a fresh Network also empties both lists and sets automatic and available back to
    // true.
    network() = Network();
}

void InProcessDnsSd::failResolves(const QString& name, int count) {
    network().failures[name] = count;
}

void InProcessDnsSd::setResolvedHost(const QString& name, const QString& host) {
    network().hosts[name] = host;
}

int InProcessDnsSd::resolveCount(const QString& name) {
    return network().resolves.value(name);
}

void InProcessDnsSd::setAutomatic(bool automatic) {
    network().automatic = automatic;
}

void InProcessDnsSd::deliver(DnsSdEvent kind, const DnsSdService& service) {
    const auto browsers = network().browsers; // a handler may start or stop one
    for (const auto& browser : browsers) {
        // Emits synchronously, unlike the queued events elsewhere in this file.
        if (browser && browser->type() == service.type)
            Q_EMIT browser->event(kind, service);
    }
}

void InProcessDnsSd::setAvailable(bool available) {
    network().available = available;
}
