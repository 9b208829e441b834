#pragma once

#include "app/AppModelSetup.h"
#include "app/InboxItem.h"
#include "app/IncomingRequest.h"
#include "app/ReceiveMode.h"
#include "app/TransferJob.h"
#include "discovery/Discovery.h"
#include "discovery/Peer.h"
#include "discovery/PresenceMonitor.h"
#include "identity/Identity.h"
#include "protocol/Cancellation.h"
#include "protocol/FileHeader.h"
#include "protocol/TransferError.h"
#include "protocol/TransferServer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The one observable model of the application: settings, saved devices, transfers,
// pending requests and received files. Lives until the process ends. Every change
// a screen shows is followed by notify(): each listener is called once, in
// registration order, and changed() is emitted for QML.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString advertisedName READ advertisedName NOTIFY changed)
    Q_PROPERTY(QString lang READ lang NOTIFY changed)
    Q_PROPERTY(QString receiveMode READ receiveModeText NOTIFY changed)
    Q_PROPERTY(int port READ port NOTIFY changed)
    Q_PROPERTY(QString saveDir READ saveDir NOTIFY changed)

public:
    explicit AppModel(AppModelSetup setup, QObject* parent = nullptr);
    ~AppModel() override;

    // The start-up sequence; called once by the program entry, not waited for.
    QCoro::Task<> start();
    QCoro::Task<> setLang(QString lang);
    QCoro::Task<> setDeviceName(QString name);
    QCoro::Task<> setReceiveMode(ReceiveMode mode);
    // The device name used when none is stored.
    QCoro::Task<QString> defaultName();

    using ListenerId = int;
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);
    void notify();

    // The transfers list: rows are appended by their creators and finished by setState.
    void addJob(TransferJob job);
    // The first job with that id, or null. Valid until the list next changes.
    TransferJob* job(const QString& id);
    // Finishes a job; it leaves the list 3 s after done and 8 s after failure
    // (the setup's removal delays).
    void setState(QString id, JobState state, std::optional<QString> error = std::nullopt);

    // Stops a running send or reception; its row ends as cancelled (as failed when
    // the transfer ended otherwise meanwhile). False when the job is not running or
    // cannot be stopped from here (pairing).
    bool cancelJob(const QString& id);
    // For quitting: stops listening and cancels every running reception, so that
    // nothing half-written is left behind; completes when they have ended or after
    // limit, whichever comes first.
    QCoro::Task<> endReceptions(std::chrono::milliseconds limit);

    // The DNS-SD instance name this device is advertised under ("" while not).
    void setAdvertisedName(QString name);

    // --- Saved devices, trust and pairing ---

    // The saved device ids to show, in order, without this device's own name or key.
    QStringList listedDevices() const;
    // The discovered peer that stands for a saved device id, regardless of presence.
    std::optional<Peer> onlinePeerRaw(const QString& id) const;
    // A saved device counts as online when it is discovered and its probes answer.
    bool isOnline(const QString& id) const;
    // The name to show for a saved device.
    QString displayName(const QString& id) const;
    // Discovered peers that are neither saved nor pinned, offered for adding.
    QList<Peer> nearbyPeers() const;
    QCoro::Task<> addDevice(QString id, QString name);
    // Forgets a saved device and every key pinned for it.
    QCoro::Task<> removeDevice(QString id);
    // Saves a discovered peer; with a key and version 5 or later, only after the
    // other device accepted a pairing request (a pairing row in the transfers list).
    QCoro::Task<> pairDevice(Peer peer);
    // Whether a sender counts as one of my devices.
    bool isKnownSender(const QString& from, const std::optional<QString>& key) const;

    // --- Sending, incoming requests, inbox ---

    // Sends paths to peer as one job; completes when the job has ended.
    QCoro::Task<> sendPaths(QStringList paths, Peer peer);
    // The user's answer to a pending request; later answers are ignored.
    void respond(const QString& requestId, bool accept);
    void respond(const IncomingRequest& request, bool accept) { respond(request.id, accept); }
    // Deletes a received item from disk (failures ignored) and from the inbox.
    QCoro::Task<> deleteItem(InboxItem item);

    // The receiver's callbacks (bound to each server the model starts).
    // May this header be accepted? Asks the user when the receive mode says so.
    QCoro::Task<bool> onRequest(FileHeader header, std::optional<QString> key);
    void onStart(const QString& id, const FileHeader& header);
    void onProgress(const QString& id, double fraction);
    QCoro::Task<> onDone(QString id, std::optional<QStringList> paths,
                         std::optional<TransferError> error);

    // --- Network ---

    // Restarts browsing; completes once the new browse runs.
    QCoro::Task<> rescan();
    // Probes every saved device that is discovered once more, and completes when
    // those probes have ended.
    QCoro::Task<> probePresence();
    Discovery& discovery() { return *_discovery; }
    const PresenceMonitor& presence() const { return *_presence; }
    // The running receiver, or null while receiving is off.
    TransferServer* server() const { return _server; }

    Q_INVOKABLE QString t(const QString& key) const;
    Q_INVOKABLE QString f(const QString& key, const QStringList& args) const;

    const QList<Peer>& peers() const { return _peers; }
    const QStringList& myDevices() const { return _myDevices; }
    const QMap<QString, QString>& deviceNames() const { return _deviceNames; }
    const QList<TransferJob>& jobs() const { return _jobs; }
    const QList<InboxItem>& inbox() const { return _inbox; }
    const QList<IncomingRequest>& requests() const { return _requests; }
    ReceiveMode receiveMode() const { return _receiveMode; }
    const QMap<QString, QString>& knownKeys() const { return _knownKeys; }
    const std::shared_ptr<Identity>& identity() const { return _identity; }
    QString deviceName() const { return _deviceName; }
    QString advertisedName() const { return _advertisedName; }
    int port() const { return _port; }
    QString saveDir() const { return _saveDir; }
    const QMap<QString, QString>& incomingFrom() const { return _incomingFrom; }
    bool hasPrefs() const { return _prefs != nullptr; }
    // This device's fingerprint, or none without an identity.
    std::optional<QString> deviceKey() const {
        return _identity ? std::optional(_identity->fingerprint()) : std::nullopt;
    }

    QString lang() const;
    QString receiveModeText() const { return receiveModeName(_receiveMode); }

Q_SIGNALS:
    void changed();
    // A row of the transfers list has become done or failed.
    void jobFinished(const TransferJob& job);
    // A reception has put this item at the top of the inbox.
    void received(const InboxItem& item);

private:
    // Identity, inbox, discovery and presence, receiving and browsing.
    QCoro::Task<> startNetwork();
    // Starts or stops the receiver and the advertisement for mode.
    QCoro::Task<> switchReceiving(ReceiveMode mode);
    // Advertises again under the current device name.
    QCoro::Task<> readvertise();

    // Replaces the receiver with a new one on a port the system chooses.
    QCoro::Task<> startServer();
    // The saved devices' discovered peers, for the presence probes.
    QList<Peer> watchedPeers() const;
    // Rebuilds the inbox from the receive folder.
    QCoro::Task<> refreshInbox();
    // Waits for the user's answer to a request, at most the request limit.
    QCoro::Task<bool> ask(IncomingRequest request);
    void removeRequest(const QString& id);
    void pin(const QString& name, const QString& key);
    // A fresh id: microseconds since the epoch, never the same twice in one run.
    QString newId();

    void migrateSavedDevices();
    void write(const QString& key, const QVariant& value);
    QCoro::Task<> removeJobAfter(QString id, std::chrono::milliseconds delay);
    QCoro::Task<> retireServer();
    // The current server and the retired ones still alive.
    QList<TransferServer*> receivingServers() const;
    void dropIdleServers();

    AppModelSetup _setup;
    Discovery* _discovery;
    PresenceMonitor* _presence;
    TransferServer* _server = nullptr;
    // Stopped servers whose receptions may still run (receiving switched off
    // and on meanwhile): kept so those can still be cancelled, until none runs.
    QList<QPointer<TransferServer>> _retiredServers;
    qint64 _lastId = 0;
    std::map<ListenerId, std::function<void()>> _listeners;
    ListenerId _nextListener = 0;

    QList<Peer> _peers;
    QStringList _myDevices;
    QMap<QString, QString> _deviceNames;
    QList<TransferJob> _jobs;
    QList<InboxItem> _inbox;
    QList<IncomingRequest> _requests;
    ReceiveMode _receiveMode = ReceiveMode::everyone;
    QMap<QString, QString> _knownKeys;
    std::shared_ptr<Identity> _identity;
    QString _deviceName;
    QString _advertisedName;
    int _port = 0;
    QString _saveDir;
    QMap<QString, QString> _incomingFrom;
    // One per running send, for cancelJob.
    std::map<QString, std::shared_ptr<Cancellation>> _sendCancels;
    // Jobs the user cancelled that have not ended yet.
    QSet<QString> _cancelling;
    std::unique_ptr<QSettings> _prefs;
};
