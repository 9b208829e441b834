#pragma once

#include "app/InboxItem.h"
#include "app/IncomingRequest.h"
#include "app/ReceiveMode.h"
#include "app/TransferJob.h"
#include "discovery/Peer.h"
#include "identity/Identity.h"
#include "platform/computerName.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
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
    explicit AppModel(ComputerNameSource names = {}, QObject* parent = nullptr);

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
    // Finishes a job; it leaves the list 3 s after done and 8 s after failure.
    void setState(QString id, JobState state, std::optional<QString> error = std::nullopt);

    // The DNS-SD instance name this device is advertised under ("" while not).
    void setAdvertisedName(QString name);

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

private:
    // Identity, inbox, discovery and presence, receiving and browsing.
    QCoro::Task<> startNetwork();
    // Starts or stops the receiver and the advertisement for mode.
    QCoro::Task<> switchReceiving(ReceiveMode mode);
    // Advertises again under the current device name.
    QCoro::Task<> readvertise();

    void migrateSavedDevices();
    void write(const QString& key, const QVariant& value);
    QCoro::Task<> removeJobAfter(QString id, std::chrono::milliseconds delay);

    ComputerNameSource _names;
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
    std::unique_ptr<QSettings> _prefs;
};
