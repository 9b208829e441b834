/*
 * Runs a changing command either by handing it to the instance that holds the profile or, when
 * none runs, on a model of its own, and prints the reply either way. printReply writes an error to
 * standard error with exit code 1, or the reply's lines to standard output with 0.
 */
#include "cli/handOver.h"

#include "app/InstanceServer.h"
#include "app/answerModelRequest.h"
#include "cli/headlessModel.h"
#include "cli/printable.h"

#include <QTextStream>

namespace {

// Names in the lines come from other devices: each field is made printable,
// the tabs between them stay.
int printReply(const InstanceReply& reply) {
    if (!reply.ok) {
        QTextStream(stderr) << printable(reply.error) << '\n';
        return 1;
    }
    QTextStream out(stdout);
    for (const QString& line : reply.lines) {
        QStringList fields = line.split(QLatin1Char('\t'));
        for (QString& field : fields)
            field = printable(field);
        out << fields.join(QLatin1Char('\t')) << '\n';
    }
    return 0;
}

} // namespace

QCoro::Task<std::optional<int>> handOverToInstance(InstanceRequest request) {
    const auto reply =
        co_await askRunningInstance(std::move(request), std::chrono::milliseconds(-1));
    // No reply means no instance runs, which lets runOneShot fall back to its own model.
    if (!reply)
        co_return std::nullopt;
    co_return printReply(*reply);
}

QCoro::Task<int> runOneShot(InstanceRequest request) {
    if (const auto code = co_await handOverToInstance(request))
        co_return *code;
    // The model is made without receiving, so this short run neither listens nor advertises.
    const auto model = makeHeadlessModel(false);
    co_await model->start();
    const auto reply = co_await answerModelRequest(std::move(request), model.get());
    // A request the model does not handle prints a default-made InstanceReply, whose ok decides
    // the exit code.
    co_return printReply(reply.value_or(InstanceReply{}));
}
