#include "cli/commands.h"

#include <QTextStream>

// Placeholder until the command is built.
int runReceive(const QStringList&) {
    QTextStream(stderr) << "marshlight-cli: 'receive' is not available in this build\n";
    return 2;
}
