#include "cli/commands.h"

#include <QTextStream>

// Placeholder until the command is built.
int runSend(const QStringList&) {
    QTextStream(stderr) << "marshlight-cli: 'send' is not available in this build\n";
    return 2;
}
