#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// The device name the commands use: the stored "deviceName", else the default
// name the app would use.
QString storedDeviceName();

// Advertises this receiver for as long as the program runs, printing
// "advertised NAME" each time the DNS-SD service reports the name in use. A
// failure is reported on standard error; receiving goes on without it.
QCoro::Task<> advertiseWhileRunning(QString deviceName, quint16 port, std::optional<QString> key);
