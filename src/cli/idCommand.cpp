#include "cli/commands.h"

#include <QTextStream>

// Placeholder until the command is built.
int runId(const QStringList&) {
    QTextStream(stderr) << "marshlight-cli: 'id' is not available in this build\n";
    return 2;
}
