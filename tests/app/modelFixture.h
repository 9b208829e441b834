#pragma once

#include "app/AppModel.h"
#include "discovery/InProcessDnsSd.h"
#include "identity/Identity.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

// Timings short enough for tests; the order of the waits stays the product's.
inline AppModelTimings quickTimings() {
    AppModelTimings timings;
    timings.requestLimit = 400ms;
    timings.doneRemoval = 100ms;
    timings.failedRemoval = 200ms;
    timings.presenceInterval = 200ms;
    timings.presenceProbeTimeout = 200ms;
    timings.resolveRetryUnit = 20ms;
    timings.transfer.connect = 2s;
    timings.transfer.go = 3s;
    timings.transfer.reply = 3s;
    timings.transfer.decision = 3s;
    timings.transfer.closeAfterRefusal = 20ms;
    timings.transfer.closeAfterSuccess = 20ms;
    return timings;
}

// Neither listens nor advertises unless a test turns receiving on (inside the
// test namespace): other tests call the receiver's callbacks themselves.
inline AppModelSetup inProcessSetup() {
    AppModelSetup setup;
    setup.receiving = false;
    setup.dnsSd = std::make_shared<InProcessDnsSd>();
    setup.names = {[] { return std::optional<QString>(QStringLiteral("Studio PC")); },
                   [] { return QStringLiteral("studio"); }};
    setup.timings = quickTimings();
    return setup;
}

// Empties the settings store, the receive folder, the identity and the simulated network.
inline void freshProfile() {
    QSettings settings;
    settings.clear();
    settings.sync();
    QFile::remove(settings.fileName());
    QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
         QStringLiteral("/Marshlight"))
        .removeRecursively();
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    InProcessDnsSd::reset();
}

// A model started in the throwaway profile, with a listener that counts.
struct StartedModel {
    explicit StartedModel(AppModelSetup setup = inProcessSetup())
        : model(std::move(setup)) {
        QCoro::waitFor(model.start());
        model.addListener([this] { ++notified; });
    }
    AppModel model;
    int notified = 0;
};

// A TXT record as a device of that version advertises it.
inline QList<std::pair<QString, QString>> txtOf(const QString& name, int version,
                                                const std::optional<QString>& key) {
    QList<std::pair<QString, QString>> txt = {{"v", QString::number(version)}, {"n", name}};
    if (key)
        txt.append({"k", *key});
    return txt;
}

// Another device on the simulated network, visible while this object lives.
class FakeDevice {
public:
    FakeDevice(const QString& serviceName, const QString& name, int version,
               std::optional<QString> key, int port = 9) {
        DnsSdService service;
        service.name = serviceName;
        service.type = QString::fromLatin1(Discovery::serviceType);
        service.port = port;
        service.txt = txtOf(name, version, key);
        _registration = InProcessDnsSd().createRegistration(service);
        QCoro::waitFor(_registration->start());
    }
    ~FakeDevice() { QCoro::waitFor(_registration->stop()); }

private:
    std::shared_ptr<DnsSdRegistration> _registration;
};

// The model's list of discovered peers reaches the given service names.
inline bool sees(const AppModel& model, const QStringList& serviceNames) {
    QStringList seen;
    for (const Peer& peer : model.peers())
        seen.append(peer.serviceName);
    seen.sort();
    QStringList wanted = serviceNames;
    wanted.sort();
    return seen == wanted;
}
