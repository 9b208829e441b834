#include "cli/commands.h"
#include "identity/Identity.h"

#include <QCoro/QCoroTask>
#include <QStandardPaths>
#include <QTextStream>
#include <exception>

namespace {

// Catches inside the coroutine: QCoro::waitFor never returns when the awaited
// task ends with an exception.
QCoro::Task<int> printKey(QString folder) {
    try {
        const auto identity = co_await Identity::init(folder);
        QTextStream(stdout) << identity->fingerprint() << '\n';
        co_return 0;
    } catch (const std::exception& error) {
        QTextStream(stderr) << "marshlight-cli: " << error.what() << '\n';
        co_return 1;
    }
}

} // namespace

// Prints this device's key, loading the identity the app uses or creating it.
int runId(const QStringList& args) {
    if (!args.isEmpty()) {
        QTextStream(stderr) << "usage: marshlight-cli id\n";
        return 2;
    }
    return QCoro::waitFor(
        printKey(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
}
