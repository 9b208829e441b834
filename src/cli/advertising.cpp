/*
 * Reads the device name from settings and advertises the receiver over DNS-SD through Avahi for
 * the rest of the run. The Discovery object is parented to the application and never deleted here,
 * so its registration outlives the returned task. Each name it reports is printed and flushed at
 * once.
 */
#include "cli/advertising.h"

#include "discovery/AvahiDnsSd.h"
#include "discovery/Discovery.h"
#include "platform/computerName.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

QString storedDeviceName() {
    // A stored name made only of spaces counts as unset and falls back to the default.
    const QString stored = QSettings().value(QStringLiteral("deviceName")).toString().trimmed();
    return stored.isEmpty() ? defaultDeviceName() : stored;
}

QCoro::Task<> advertiseWhileRunning(QString deviceName, quint16 port, std::optional<QString> key) {
    // Lives until the program ends, like the registration it holds.
    auto* discovery = new Discovery(std::make_shared<AvahiDnsSd>(), qApp);
    discovery->onName = [](QString name) {
        QTextStream out(stdout);
        out << "advertised " << name << '\n';
        out.flush();
    };
    try {
        co_await discovery->advertise(deviceName, port, key);
    } catch (const std::exception& error) {
        QTextStream(stderr) << "marshlight-cli: not advertised: " << error.what() << '\n';
    }
}
