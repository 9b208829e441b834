#pragma once

#include "app/InboxItem.h"
#include "app/IncomingRequest.h"
#include "app/ReceiveMode.h"
#include "app/TransferJob.h"
#include "discovery/Peer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One saved device as the window lists it: online when peer is set (the discovered
// peer, not marked offline by presence probing).
struct SavedDevice {
    QString id;
    QString displayName;
    std::optional<Peer> peer;
};

// Everything the window shows, read from the model at one moment.
struct PanelState {
    QString deviceName;
    QString advertisedName;
    int port = 0;
    ReceiveMode receiveMode = ReceiveMode::everyone;
    QList<SavedDevice> devices;
    QList<TransferJob> jobs;
    QList<InboxItem> inbox;
    QList<IncomingRequest> requests;
    QList<Peer> nearby;
};

// What the window reads from the application model and the operations it calls.
// The program uses the model itself; window tests use a scripted stand-in.
class PanelBackend {
public:
    virtual ~PanelBackend() = default;

    virtual PanelState state() const = 0;
    // Calls listener after every change of state(); returns an id for removeListener.
    virtual int addListener(std::function<void()> listener) = 0;
    virtual void removeListener(int id) = 0;

    virtual void sendPaths(QStringList paths, Peer peer) = 0;
    virtual void respond(IncomingRequest request, bool accept) = 0;
    virtual void pairDevice(Peer peer) = 0;
    virtual void removeDevice(QString id) = 0;
    virtual void deleteItem(InboxItem item) = 0;
    virtual QCoro::Task<> rescan() = 0;
    virtual void setDeviceName(QString name) = 0;
    virtual void setReceiveMode(ReceiveMode mode) = 0;
    virtual void setLang(QString code) = 0;
    // Whether running sends and receptions can be stopped at all.
    virtual bool canCancel() const = 0;
    // Stops a running send or reception; false when the job cannot be cancelled.
    virtual bool cancelJob(QString id) = 0;
};
