/*
 * Implements DNS-SD registration and browsing over one shared Avahi connection. AvahiDnsSd hands
 * that connection to every AvahiRegistration and AvahiBrowser it makes. Each of them follows the
 * connection's stateChanged signal: it frees its Avahi objects when the client is connecting or
 * failed, and makes them again when the daemon answers, as long as start() was called and stop()
 * was not. Avahi's C callbacks get the object as userdata and turn back into member calls. A
 * browser keeps one Resolution per instance name; it ends a waiting resolve() and later reports
 * changes to that instance as updates.
 */
#include "discovery/AvahiDnsSd.h"

#include "discovery/AvahiConnection.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QHash>
#include <QPointer>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace {

// Without a client there is no errno to read, so the generic failure code is reported instead.
QString avahiError(AvahiClient* client) {
    return QString::fromUtf8(
        avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE));
}

// An empty string becomes a null array, so orNull passes a null pointer and Avahi uses its default
// domain.
QByteArray utf8OrNull(const QString& text) {
    return text.isEmpty() ? QByteArray() : text.toUtf8();
}

const char* orNull(const QByteArray& bytes) {
    return bytes.isNull() ? nullptr : bytes.constData();
}

AvahiStringList* toStringList(const QList<std::pair<QString, QString>>& txt) {
    // avahi_string_list_add prepends: build from the end to keep the order.
    AvahiStringList* list = nullptr;
    for (auto it = txt.crbegin(); it != txt.crend(); ++it) {
        list = avahi_string_list_add_pair(list, it->first.toUtf8().constData(),
                                          it->second.toUtf8().constData());
    }
    return list;
}

// Entries that avahi_string_list_get_pair cannot split are skipped. A key without '=' gets a null
// QString as its value.
QList<std::pair<QString, QString>> fromStringList(AvahiStringList* list) {
    QList<std::pair<QString, QString>> txt;
    for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
        txt.append({QString::fromUtf8(key),
                    value ? QString::fromUtf8(value, qsizetype(size)) : QString()});
        // Both strings are allocated by Avahi for the caller, so they are released with avahi_free
        // once copied.
        avahi_free(key);
        avahi_free(value);
    }
    return txt;
}

// One registration. It publishes whenever the daemon is running and it has been
// started, and follows renames after a collision.
class AvahiRegistration : public DnsSdRegistration {
public:
    // _nameInUse starts as the requested name and changes only through _rename. The lambda has
    // this object as its context, so it is disconnected when the registration is destroyed.
    AvahiRegistration(std::shared_ptr<AvahiConnection> connection, DnsSdService service)
        : _connection(std::move(connection))
        , _service(std::move(service))
        , _nameInUse(_service.name) {
        connect(_connection.get(), &AvahiConnection::stateChanged, this,
                [this](AvahiClientState state) { _follow(state); });
    }
    ~AvahiRegistration() override { _free(); }

    // Connected but not yet running is not an error. _publish then does nothing, and the service
    // is committed later from _follow on S_RUNNING.
    QCoro::Task<> start() override {
        if (!_connection->isConnected())
            throw DnsSdUnavailable();
        _wanted = true;
        if (const auto error = _publish())
            throw DnsSdError(error->toStdString());
        co_return;
    }

    QCoro::Task<> stop() override {
        _wanted = false;
        _free();
        co_return;
    }

private:
    // Avahi's entry-group callback. self is the registration that was passed to
    // avahi_entry_group_new.
    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        static_cast<AvahiRegistration*>(self)->_groupState(group, state);
    }

    void _groupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
        switch (state) {
        // A name other than the requested one means collisions forced an alternative, so it is
        // reported as nameExists rather than started.
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            DnsSdService inUse = _service;
            inUse.name = _nameInUse;
            if (_nameInUse == _service.name)
                Q_EMIT started(inUse);
            else
                Q_EMIT nameExists(inUse);
            return;
        }
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone else has this name: take the next alternative and try again.
            _rename();
            // Resetting empties the group, so _publish gets past its is-empty check and adds the
            // service again under the new name.
            avahi_entry_group_reset(group);
            if (const auto error = _publish())
                qDebug().noquote() << "[marshlight] DNS-SD registration:" << *error;
            return;
        case AVAHI_ENTRY_GROUP_FAILURE:
            qDebug().noquote() << "[marshlight] DNS-SD registration:"
                               << avahiError(avahi_entry_group_get_client(group));
            return;
        default:
            return;
        }
    }

    void _rename() {
        // The alternative is derived from the current name, not the requested one, so each
        // collision moves one step further instead of repeating a taken name.
        char* alternative = avahi_alternative_service_name(_nameInUse.toUtf8().constData());
        _nameInUse = QString::fromUtf8(alternative);
        avahi_free(alternative);
    }

    // Adds the service and commits; returns the error text on failure.
    std::optional<QString> _publish() {
        if (!_wanted || !_connection->isRunning())
            return std::nullopt; // published when the daemon reports running
        AvahiClient* client = _connection->client();
        // The group outlives withdrawals and is only freed by _free, so a reset group is reused
        // here.
        if (!_group) {
            _group = avahi_entry_group_new(client, onGroupState, this);
            if (!_group)
                return avahiError(client);
        }
        // A group that already holds the service is left alone, so a repeated running report does
        // not add it twice.
        if (!avahi_entry_group_is_empty(_group))
            return std::nullopt;
        AvahiStringList* txt = toStringList(_service.txt);
        const QByteArray type = _service.type.toUtf8();
        const QByteArray domain = utf8OrNull(_service.domain);
        int result = AVAHI_OK;
        // Retries with the next alternative for as long as Avahi refuses the name locally. Any
        // other result, success included, ends the loop.
        for (;;) {
            result = avahi_entry_group_add_service_strlst(
                _group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                _nameInUse.toUtf8().constData(), type.constData(), orNull(domain), nullptr,
                uint16_t(_service.port), txt);
            if (result != AVAHI_ERR_COLLISION)
                break;
            _rename(); // taken by a local service
        }
        // The TXT list is freed once the add attempts are over, whatever their result.
        avahi_string_list_free(txt);
        // Commit follows only a successful add, and either failure becomes the returned text.
        if (result == AVAHI_OK)
            result = avahi_entry_group_commit(_group);
        if (result != AVAHI_OK)
            return QString::fromUtf8(avahi_strerror(result));
        return std::nullopt;
    }

    // Runs on every state change of the shared connection, even before start(); _publish itself
    // checks _wanted.
    void _follow(AvahiClientState state) {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (const auto error = _publish())
                qDebug().noquote() << "[marshlight] DNS-SD registration:" << *error;
            return;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name changes: withdraw until the daemon runs again.
            if (_group)
                avahi_entry_group_reset(_group);
            return;
        // The connection requires every object made through the client to be freed before this
        // slot returns. The group is made again on the next running state.
        case AVAHI_CLIENT_CONNECTING:
        case AVAHI_CLIENT_FAILURE:
            _free();
            return;
        }
    }

    void _free() {
        if (_group)
            avahi_entry_group_free(_group);
        _group = nullptr;
    }

    std::shared_ptr<AvahiConnection> _connection;
    DnsSdService _service;
    QString _nameInUse;
    AvahiEntryGroup* _group = nullptr;
    bool _wanted = false;
};

} // namespace

// The resolution of one instance for a browse operation. The first answer
// ends the wait of resolve(); the resolver keeps watching the instance, so later
// changes of its address, port or TXT are reported too, until the browse
// operation drops it.
class Resolution : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Resolution() override { _free(); }

    // Ends the wait only once; later answers from the same resolver leave answered set and change
    // nothing here.
    void answer() {
        if (answered)
            return;
        answered = true;
        Q_EMIT done();
    }

    // Stops watching; ends the wait with this failure when there was no answer yet.
    void fail(const QString& failure, bool unavailable = false) {
        // The resolver is freed before the answered check, so an answered resolution stops
        // watching too, while its resolve() outcome stays as it was.
        _free();
        if (answered)
            return;
        answered = true;
        error = failure;
        daemonGone = unavailable;
        Q_EMIT done();
    }

    // Owned by this object and freed in _free. It is null after a failure or when creation failed.
    AvahiServiceResolver* resolver = nullptr;
    bool answered = false;
    bool reported = false; // a resolved event went out: further answers are updates
    bool daemonGone = false;
    std::optional<QString> error;

Q_SIGNALS:
    void done();

private:
    void _free() {
        if (resolver)
            avahi_service_resolver_free(resolver);
        resolver = nullptr;
    }
};

namespace {

// One browse operation. Found and lost are reported once per instance name even
// when it is seen on several interfaces.
class AvahiBrowser : public DnsSdBrowser {
public:
    AvahiBrowser(std::shared_ptr<AvahiConnection> connection, QString type)
        : _connection(std::move(connection))
        , _type(std::move(type)) {
        connect(_connection.get(), &AvahiConnection::stateChanged, this,
                [this](AvahiClientState state) { _follow(state); });
    }
    ~AvahiBrowser() override { _close(); }

    // Starting again while the browser is open only sets _wanted again.
    QCoro::Task<> start() override {
        if (!_connection->isConnected())
            throw DnsSdUnavailable();
        _wanted = true;
        if (!_browser && !_open())
            throw DnsSdError(avahiError(_connection->client()).toStdString());
        co_return;
    }

    QCoro::Task<> stop() override {
        _wanted = false;
        _close();
        _seen.clear();
        co_return;
    }

    QCoro::Task<> resolve(DnsSdService found) override {
        if (!_connection->isConnected())
            throw DnsSdUnavailable();
        // An earlier resolution of the same name is dropped first, so only one resolver runs per
        // name. A resolve() still waiting on the old one fails as replaced.
        _drop(found.name);
        // A QPointer, because the browser may drop and delete the resolution while this coroutine
        // waits. Its parent is the browser, which onResolved uses to reach it.
        QPointer<Resolution> resolution = new Resolution(this);
        _resolutions.insert(found.name, resolution.data());
        const QByteArray name = found.name.toUtf8();
        const QByteArray type = found.type.toUtf8();
        const QByteArray domain = utf8OrNull(found.domain);
        // Resolves IPv4 only, for both the service and its address. A negative interface index
        // means any interface.
        resolution->resolver = avahi_service_resolver_new(
            _connection->client(),
            found.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : found.interfaceIndex, AVAHI_PROTO_INET,
            name.constData(), type.constData(), orNull(domain), AVAHI_PROTO_INET,
            AvahiLookupFlags(0), onResolved, resolution.data());
        // A failed creation sets answered at once, so the wait below is skipped.
        if (!resolution->resolver)
            resolution->fail(avahiError(_connection->client()));
        // The wait happens only when no answer has come yet, since a done emitted earlier would
        // never be seen.
        if (!resolution->answered)
            co_await qCoro(resolution.data(), &Resolution::done);
        if (!resolution)
            throw DnsSdError("the browse operation ended");
        // Set by _fail when the daemon or the browse went away.
        if (resolution->daemonGone)
            throw DnsSdUnavailable();
        // Only the resolution this call made is dropped, because a newer resolve() for the same
        // name may already have replaced it in the table.
        if (const auto error = resolution->error) {
            if (_resolutions.value(found.name) == resolution)
                _drop(found.name);
            throw DnsSdError(error->toStdString());
        }
    }

private:
    // Avahi's browser callback. One instance can be reported once per interface, so _seen counts
    // sightings per name.
    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiBrowserEvent event, const char* name, const char* type,
                         const char* domain, AvahiLookupResultFlags, void* self) {
        auto* browser = static_cast<AvahiBrowser*>(self);
        DnsSdService service;
        service.name = QString::fromUtf8(name);
        service.type = QString::fromUtf8(type);
        service.domain = QString::fromUtf8(domain);
        service.interfaceIndex = interface;
        switch (event) {
        case AVAHI_BROWSER_NEW:
            // found goes out only on the first sighting. For example, NEW on two interfaces raises
            // the count to 2 but emits once.
            if (browser->_seen[service.name]++ == 0)
                Q_EMIT browser->event(DnsSdEvent::found, service);
            return;
        case AVAHI_BROWSER_REMOVE: {
            const auto seen = browser->_seen.find(service.name);
            // lost waits for the last sighting: with a count of 2, the first REMOVE only lowers it
            // to 1. A REMOVE for an unknown name is ignored.
            if (seen == browser->_seen.end() || --*seen > 0)
                return;
            browser->_seen.erase(seen);
            // The instance's resolution ends before lost is emitted, which fails a resolve() still
            // waiting for it.
            browser->_drop(service.name);
            Q_EMIT browser->event(DnsSdEvent::lost, service);
            return;
        }
        case AVAHI_BROWSER_FAILURE:
            qDebug().noquote() << "[marshlight] DNS-SD browse:"
                               << avahiError(browser->_connection->client());
            browser->_fail();
            return;
        default:
            return;
        }
    }

    static void onResolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                           AvahiResolverEvent event, const char* name, const char* type,
                           const char* domain, const char*, const AvahiAddress* address,
                           uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                           void* data) {
        auto* resolution = static_cast<Resolution*>(data);
        auto* browser = static_cast<AvahiBrowser*>(resolution->parent());
        // Any event other than found ends the resolution. If it had already answered, only its
        // resolver is freed.
        if (event != AVAHI_RESOLVER_FOUND) {
            resolution->fail(avahiError(browser->_connection->client()));
            return;
        }
        DnsSdService service;
        service.name = QString::fromUtf8(name);
        service.type = QString::fromUtf8(type);
        service.domain = QString::fromUtf8(domain);
        service.interfaceIndex = interface;
        service.port = port;
        service.txt = fromStringList(txt);
        // Without an address, host stays empty.
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            service.host = QString::fromLatin1(text);
        }
        // exchange returns the previous flag, so the first answer of this resolution is reported
        // as resolved and later ones as updated.
        const bool first = !std::exchange(resolution->reported, true);
        Q_EMIT browser->event(first ? DnsSdEvent::resolved : DnsSdEvent::updated, service);
        // The event goes out before answer(), so listeners see the service before a waiting
        // resolve() ends.
        resolution->answer();
    }

    bool _open() {
        // Browses IPv4 only, in the default domain and on every interface.
        _browser = avahi_service_browser_new(_connection->client(), AVAHI_IF_UNSPEC,
                                             AVAHI_PROTO_INET, _type.toUtf8().constData(), nullptr,
                                             AvahiLookupFlags(0), onBrowse, this);
        return _browser != nullptr;
    }

    void _close() {
        if (_browser)
            avahi_service_browser_free(_browser);
        _browser = nullptr;
        // Pending resolutions fail as ended, not unavailable. _seen is kept here; stop() clears
        // it.
        _dropAll(QStringLiteral("the browse operation ended"), false);
    }

    // Ends the instance's resolution; a resolve() still waiting for it fails.
    void _drop(const QString& name) {
        // take removes the entry before fail() runs, so the table no longer holds it when a
        // waiting resolve() resumes. deleteLater defers deletion past that point.
        if (Resolution* resolution = _resolutions.take(name)) {
            resolution->fail(QStringLiteral("the service was replaced or lost"));
            resolution->deleteLater();
        }
    }

    void _dropAll(const QString& failure, bool unavailable) {
        // A waiting resolve() resumes inside fail(): work on a detached copy.
        const auto resolutions = std::exchange(_resolutions, {});
        for (Resolution* resolution : resolutions) {
            resolution->fail(failure, unavailable);
            resolution->deleteLater();
        }
    }

    // The daemon went away or dropped this browse: what it listed is no longer known.
    void _fail() {
        if (_browser)
            avahi_service_browser_free(_browser);
        _browser = nullptr;
        // Every pending resolution fails as unavailable, with the text of DnsSdUnavailable.
        _dropAll(QString::fromUtf8(DnsSdUnavailable().what()), true);
        const auto seen = _seen.keys();
        _seen.clear();
        // A stopped browser reports nothing. A started one reports the failure, then loses each
        // instance it had listed, since they will be found again once the browse reopens.
        if (!_wanted)
            return;
        Q_EMIT event(DnsSdEvent::failed, DnsSdService{});
        for (const QString& name : seen) {
            DnsSdService service;
            service.name = name;
            service.type = _type;
            Q_EMIT event(DnsSdEvent::lost, service);
        }
    }

    void _follow(AvahiClientState state) {
        if (state == AVAHI_CLIENT_CONNECTING || state == AVAHI_CLIENT_FAILURE) {
            _fail();
            return;
        }
        // Any other state reopens a started browse that is not open. A failure here is only
        // logged, and the next state change tries again.
        if (_wanted && !_browser && !_open())
            qDebug().noquote() << "[marshlight] DNS-SD browse:"
                               << avahiError(_connection->client());
    }

    std::shared_ptr<AvahiConnection> _connection;
    QString _type;
    AvahiServiceBrowser* _browser = nullptr;
    bool _wanted = false;
    // Current sightings per instance name, counted across interfaces.
    QHash<QString, int> _seen;
    QHash<QString, Resolution*> _resolutions; // children of this browser
};

} // namespace

// Every object made here shares this one connection, which lives as long as the last of them.
AvahiDnsSd::AvahiDnsSd()
    : _connection(std::make_shared<AvahiConnection>()) {}

AvahiDnsSd::~AvahiDnsSd() = default;

bool AvahiDnsSd::isAvailable() const {
    return _connection->isConnected();
}

std::shared_ptr<DnsSdRegistration> AvahiDnsSd::createRegistration(DnsSdService service) {
    return std::make_shared<AvahiRegistration>(_connection, std::move(service));
}

std::shared_ptr<DnsSdBrowser> AvahiDnsSd::createBrowser(QString type) {
    return std::make_shared<AvahiBrowser>(_connection, std::move(type));
}

#include "AvahiDnsSd.moc"
