#include "cli/commands.h"

#include <QTextStream>

// Placeholder until the command is built.
int runPeers(const QStringList&) {
    QTextStream(stderr) << "marshlight-cli: 'peers' is not available in this build\n";
    return 2;
}
