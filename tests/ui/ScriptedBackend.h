/*
 * Provides a PanelBackend for UI tests that serves whatever state the test writes into current and
 * logs each command from the window into calls instead of acting on it. Editing current is
 * invisible to the window until notify() runs every registered listener in id order. Setting
 * changes update current and notify on their own, and rescan can be held open until
 * releaseRescan().
 */
#pragma once

#include "app/PanelBackend.h"
#include "platform/Wakeup.h"
#include "ui/L.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <map>

// A backend whose state a test sets directly; it records every operation the
// window calls, as "name argument" lines.
class ScriptedBackend : public PanelBackend {
public:
    PanelState current;
    QStringList calls;
    // Port the receiver gets when receiving is switched on again.
    int nextPort = 40001;

    void notify() {
        for (const auto& [id, listener] : _listeners)
            listener();
    }

    PanelState state() const override { return current; }
    int addListener(std::function<void()> listener) override {
        _listeners.emplace(_next, std::move(listener));
        // Ids start at 0 and only grow, so a removed id is never reused, and removing an unknown
        // id erases nothing.
        return _next++;
    }
    void removeListener(int id) override { _listeners.erase(id); }

    void sendPaths(QStringList paths, Peer peer) override {
        // Paths are joined with '|': peer Kitchen with paths a and b logs "send Kitchen a|b".
        calls << QStringLiteral("send %1 %2").arg(peer.name, paths.join(u'|'));
    }
    void respond(IncomingRequest request, bool accept) override {
        calls << QStringLiteral("respond %1 %2").arg(request.id, accept ? "yes" : "no");
    }
    void pairDevice(Peer peer) override { calls << QStringLiteral("pair ") + peer.name; }
    void removeDevice(QString id) override { calls << QStringLiteral("remove ") + id; }
    void deleteItem(InboxItem item) override { calls << QStringLiteral("delete ") + item.path; }
    // While set, a rescan waits until releaseRescan().
    bool hangRescan = false;
    void releaseRescan() { _rescanRelease.notify(); }
    // The call is logged before any wait, so a test can see a rescan that is still hanging.
    QCoro::Task<> rescan() override {
        calls << QStringLiteral("rescan");
        if (hangRescan)
            co_await _rescanRelease.wait();
    }
    void setDeviceName(QString name) override {
        calls << QStringLiteral("name ") + name;
        // A blank or whitespace-only name is logged but leaves deviceName unchanged, and listeners
        // are notified either way.
        if (!name.trimmed().isEmpty())
            current.deviceName = name.trimmed();
        notify();
    }
    void setReceiveMode(ReceiveMode mode) override {
        calls << QStringLiteral("mode ") + receiveModeName(mode);
        current.receiveMode = mode;
        // Each switch to a receiving mode takes the next port, first 40001 and then 40002;
        // switching off sets port 0 and uses up no port.
        current.port = mode == ReceiveMode::off ? 0 : nextPort++;
        notify();
    }
    void setLang(QString code) override {
        calls << QStringLiteral("lang ") + code;
        L::setCurrent(code);
        notify();
    }
    bool canCancel() const override { return true; }
    bool cancelJob(QString id) override {
        calls << QStringLiteral("cancel ") + id;
        return true;
    }

private:
    Wakeup _rescanRelease;
    std::map<int, std::function<void()>> _listeners;
    int _next = 0;
};
