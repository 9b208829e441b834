#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// The name the operating system reports for this machine; "" when it has none,
// none when the query itself fails. On Linux the pretty host name when one is set
// in machineInfoPath, else the host name.
std::optional<QString>
computerName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));
// The network host name as the operating system reports it.
QString hostName();
// The name to show when the operating system reports an empty computer name.
QString fallbackComputerName();
// The PRETTY_HOSTNAME value of a machine-info file (shell-style assignments); "" when unset.
QString prettyHostName(const QByteArray& machineInfo);

// Where the model asks for this machine's names; tests replace the queries.
struct ComputerNameSource {
    std::function<std::optional<QString>()> computerName = [] { return ::computerName(); };
    std::function<QString()> hostName = ::hostName;
};

// The device name to use when the user has set none: the computer name, the
// fallback text when that is empty, or, when the query fails, the host name
// without ".local" and with "-" read as a space.
QString defaultDeviceName(const ComputerNameSource& names = {});
