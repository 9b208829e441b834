/*
 * Implements Avahi's poll interface on the Qt event loop. A watch owns up to two socket notifiers,
 * one for reading and one for writing. Each is made the first time its event is wanted and
 * afterwards only enabled or disabled. When a notifier fires it records its event for
 * watch_get_events and then calls Avahi back. A timeout wraps a single-shot QTimer set from
 * Avahi's absolute time. Freeing stops the Qt objects at once but defers their deletion, since
 * Avahi may free from inside the callback their signal is running.
 */
#include "discovery/QtAvahiPoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <avahi-common/timeval.h>
#include <memory>

// Avahi's opaque types are defined here; they only live inside this file.
struct AvahiWatch {
    int fd;
    AvahiWatchCallback callback;
    void* userdata;
    // Holds only the single event last dispatched, never both flags at once.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    // Null until reading (or, below, writing) is first wanted.
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback;
    void* userdata;
    std::unique_ptr<QTimer> timer;
};

namespace {

// Avahi may free a watch or a timeout from inside its own callback, which runs
// inside the Qt object's signal: such objects are only ever deleted later.
template <typename T> void releaseLater(std::unique_ptr<T>& object) {
    if (!object)
        return;
    object->disconnect();
    object.release()->deleteLater();
}

void setNotifier(AvahiWatch* w, std::unique_ptr<QSocketNotifier>& notifier,
                 QSocketNotifier::Type type, bool wanted) {
    if (!wanted) {
        if (notifier)
            notifier->setEnabled(false);
        return;
    }
    if (!notifier) {
        notifier = std::make_unique<QSocketNotifier>(w->fd, type);
        const auto event = type == QSocketNotifier::Read ? AVAHI_WATCH_IN : AVAHI_WATCH_OUT;
        // The lambda captures the raw watch and has no context object; releaseLater disconnects it
        // before the watch is deleted.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [w, event] {
            w->happened = event;
            w->callback(w, w->fd, event, w->userdata);
        });
    }
    notifier->setEnabled(true);
}

void watchUpdate(AvahiWatch* w, AvahiWatchEvent events) {
    setNotifier(w, w->read, QSocketNotifier::Read, events & AVAHI_WATCH_IN);
    setNotifier(w, w->write, QSocketNotifier::Write, events & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    auto* w = new AvahiWatch{fd, callback, userdata, AvahiWatchEvent(0), nullptr, nullptr};
    watchUpdate(w, events);
    return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) {
    // Reports the event of the last dispatch, not the socket's present state.
    return w->happened;
}

void watchFree(AvahiWatch* w) {
    // The descriptor may be closed right after this: stop watching it now.
    setNotifier(w, w->read, QSocketNotifier::Read, false);
    setNotifier(w, w->write, QSocketNotifier::Write, false);
    releaseLater(w->read);
    releaseLater(w->write);
    delete w;
}

void timeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    t->timer->stop();
    if (!tv)
        return;
    // avahi_age is negative for a time still to come.
    const AvahiUsec wait = -avahi_age(tv);
    // Microseconds round up to whole milliseconds, so 1500 µs waits 2 ms. A time already past
    // gives a negative wait, clamped to 0.
    t->timer->start(int(std::max<AvahiUsec>(0, (wait + 999) / 1000)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* t = new AvahiTimeout{callback, userdata, std::make_unique<QTimer>()};
    t->timer->setSingleShot(true);
    // No context object, so releaseLater's disconnect is what ends this connection.
    QObject::connect(t->timer.get(), &QTimer::timeout, [t] { t->callback(t, t->userdata); });
    timeoutUpdate(t, tv);
    return t;
}

void timeoutFree(AvahiTimeout* t) {
    // Stopping first keeps a pending timeout from firing between here and the deferred deletion.
    t->timer->stop();
    releaseLater(t->timer);
    delete t;
}

} // namespace

QtAvahiPoll::QtAvahiPoll() {
    // The callbacks ignore their AvahiPoll argument; userdata just points back to this object.
    _api.userdata = this;
    _api.watch_new = watchNew;
    _api.watch_update = watchUpdate;
    _api.watch_get_events = watchGetEvents;
    _api.watch_free = watchFree;
    _api.timeout_new = timeoutNew;
    _api.timeout_update = timeoutUpdate;
    _api.timeout_free = timeoutFree;
}
