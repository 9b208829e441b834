#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// One DNS-SD service instance as the platform's service reports it. A found
// service carries its instance name only; a resolved one also host, port and TXT.
struct DnsSdService {
    QString name;   // the instance name
    QString type;   // e.g. "_marshlight._tcp"
    QString domain; // empty means the default ("local")
    QString host;   // empty until resolved (and when the service gave none)
    int port = 0;
    QList<std::pair<QString, QString>> txt; // in record order, values decoded as UTF-8
    int interfaceIndex = -1;                // where a browse found it; -1 for any

    // The value of the first TXT entry with this key (keys compare case-insensitively).
    std::optional<QString> txtValue(const QString& key) const;
};
Q_DECLARE_METATYPE(DnsSdService)

// Raised by every operation while the platform's DNS-SD service cannot be reached.
class DnsSdUnavailable : public std::runtime_error {
public:
    DnsSdUnavailable()
        : std::runtime_error("the DNS-SD service is unavailable") {}
};

// Raised when the DNS-SD service refuses or fails an operation.
class DnsSdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A registration of one service instance. Events arrive after start().
class DnsSdRegistration : public QObject {
    Q_OBJECT
public:
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;

Q_SIGNALS:
    // The instance is visible under the instance name it carries.
    void started(DnsSdService service);
    // The requested name was taken; the instance is visible under the one it carries.
    void nameExists(DnsSdService service);
};

enum class DnsSdEvent {
    found,    // name only
    resolved, // name, host, port, TXT
    updated,  // name, host, port, TXT changed since resolved
    lost,     // name only
    failed,   // the browse stopped working for now (the service went away); name is empty
};

// A browse for one service type. Events arrive after start().
class DnsSdBrowser : public QObject {
    Q_OBJECT
public:
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    // Completes once a resolved event for this service has been delivered; raises
    // DnsSdError or DnsSdUnavailable when the service cannot be resolved.
    virtual QCoro::Task<> resolve(DnsSdService found) = 0;

Q_SIGNALS:
    void event(DnsSdEvent kind, DnsSdService service);
};

// The platform's DNS-SD service: makes registrations and browse operations.
class DnsSd {
public:
    virtual ~DnsSd() = default;
    virtual std::shared_ptr<DnsSdRegistration> createRegistration(DnsSdService service) = 0;
    virtual std::shared_ptr<DnsSdBrowser> createBrowser(QString type) = 0;
};
