#pragma once

#include <QStringList>

// Each command of marshlight-cli takes its own arguments (without the command
// name) and returns the process exit code. Commands that wait run the event loop.
int runId(const QStringList& args);
int runReceive(const QStringList& args);
int runSend(const QStringList& args);
int runPeers(const QStringList& args);
