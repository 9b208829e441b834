/*
 * Builds the model the commands use, and runs a command's coroutine inside the Qt event loop,
 * turning its result into the exit code of QCoreApplication::exec.
 */
#include "cli/headlessModel.h"

#include "discovery/AvahiDnsSd.h"
#include "platform/startDetached.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

std::unique_ptr<AppModel> makeHeadlessModel(bool receiving) {
    AppModelSetup setup;
    setup.dnsSd = std::make_shared<AvahiDnsSd>();
    setup.receiving = receiving;
    return std::make_unique<AppModel>(std::move(setup));
}

namespace {

QCoro::Task<> runAndExit(std::function<QCoro::Task<int>()> command) {
    // The code stays 1 when command throws a std::exception; the exit happens either way.
    int code = 1;
    try {
        code = co_await command();
    } catch (const std::exception& error) {
        QTextStream(stderr) << "marshlight-cli: " << QString::fromUtf8(error.what()) << '\n';
    }
    QCoreApplication::exit(code);
}

} // namespace

int runOnEventLoop(std::function<QCoro::Task<int>()> command) {
    // Started from the event loop, so that the command can end it with exit().
    QTimer::singleShot(0, qApp, [command] { startDetached(runAndExit(command)); });
    return QCoreApplication::exec();
}
