#pragma once

#include <QStringList>

// Each command of marshlight-cli takes its own arguments (without the command
// name) and returns the process exit code. Commands that wait run the event loop.
int runId(const QStringList& args);
int runReceive(const QStringList& args);
int runSend(const QStringList& args);
int runPeers(const QStringList& args);
// The application model without a window.
int runApp(const QStringList& args);
int runDevices(const QStringList& args);
int runNearby(const QStringList& args);
int runPair(const QStringList& args);
int runRemove(const QStringList& args);
int runSet(const QStringList& args);
int runInbox(const QStringList& args);
