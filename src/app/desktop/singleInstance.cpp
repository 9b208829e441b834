/*
 * Moves a start's files to the instance that already holds the profile, and answers such
 * hand-overs inside that instance. filesFromArguments turns the arguments into absolute paths.
 * handOverAndQuit sends them, retries while the holder does not answer, and ends the process with
 * the outcome. answerDesktopRequest is the holder's side: it serves activation and file offers
 * through the DesktopSession and passes every other request to the model.
 */
#include "app/desktop/singleInstance.h"

#include "app/InstanceServer.h"
#include "app/answerModelRequest.h"
#include "app/desktop/DesktopSession.h"
#include "ui/L.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

QStringList filesFromArguments(QStringList arguments) {
    QStringList files;
    for (const QString& argument : arguments.mid(1)) {
        // Only a real URL: a file may well be named "file:notes".
        const QString path =
            argument.startsWith(QLatin1String("file://")) ? QUrl(argument).toLocalFile() : argument;
        if (!path.isEmpty())
            files << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    return files;
}

QCoro::Task<> handOverAndQuit(QStringList files) {
    InstanceRequest request;
    if (!files.isEmpty()) {
        request.op = InstanceRequest::Op::openFiles;
        request.paths = std::move(files);
    }
    // The holder may be between taking the profile and listening, or just
    // ending: it gets a few seconds.
    std::optional<InstanceReply> reply;
    // The loop makes up to 20 asks, 250 ms apart, which adds at most 19 × 250 = 4750 ms of
    // sleeping on top of the time each ask takes. A reply, even one with ok false, ends the loop.
    for (int attempt = 0; attempt < 20 && !reply; ++attempt) {
        if (attempt > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(250));
        reply = co_await askRunningInstance(request);
    }
    // Only a reply with ok counts as taken; a refusal or no reply at all leads to exit code 1.
    if (reply && reply->ok) {
        QCoreApplication::exit(0);
        co_return;
    }
    // The holder is a window-less `marshlight-cli run`, or it does not answer.
    const QString text =
        reply && !reply->error.isEmpty() ? reply->error : L::t(QStringLiteral("instance.busy"));
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QCoreApplication::exit(1);
}

QCoro::Task<InstanceReply> answerDesktopRequest(InstanceRequest request, AppModel* model,
                                                DesktopSession* session) {
    switch (request.op) {
    case InstanceRequest::Op::activate:
        session->activate();
        co_return InstanceReply{true, {}, {}};
    case InstanceRequest::Op::openFiles:
        session->offerFiles(request.paths);
        session->activate();
        co_return InstanceReply{true, {}, {}};
    // Every other op goes to the model. When the model does not handle it either, the caller gets
    // an error reply instead of nothing.
    default:
        break;
    }
    const auto reply = co_await answerModelRequest(std::move(request), model);
    co_return reply.value_or(InstanceReply{false, {}, QStringLiteral("unsupported request")});
}
