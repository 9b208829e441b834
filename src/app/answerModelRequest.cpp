/*
 * Runs one-shot commands against a started model and turns their outcome into a reply: lines to
 * print on success, or an error text. Setters are awaited and always succeed. Pairing and sending
 * first wait for the named peer, record the ids of the existing jobs, act, and then look at the
 * outgoing job that appeared to decide whether the command failed. Commands that need the window
 * yield no reply.
 */
#include "app/answerModelRequest.h"

#include "app/AppModel.h"
#include "app/ReceiveMode.h"
#include "app/findPeer.h"

#include <QSet>

using namespace std::chrono_literals;

namespace {

InstanceReply done(QStringList lines = {}) {
    return InstanceReply{true, std::move(lines), {}};
}
InstanceReply failed(QString error) {
    return InstanceReply{false, {}, std::move(error)};
}

// Taken before an operation, so newJob can tell the job that operation added from rows that were
// already there.
QSet<QString> jobIds(const AppModel& model) {
    QSet<QString> ids;
    for (const TransferJob& job : model.jobs())
        ids.insert(job.id);
    return ids;
}

// The outgoing job an operation added (finished rows stay a few seconds), so a
// transfer of the window's own that fails meanwhile is not taken for this one.
std::optional<TransferJob> newJob(const AppModel& model, const QSet<QString>& before) {
    for (const TransferJob& job : model.jobs()) {
        if (job.outgoing && !before.contains(job.id))
            return job;
    }
    return std::nullopt;
}

QCoro::Task<InstanceReply> pair(AppModel* model, QString device, std::chrono::milliseconds wait) {
    // Named, not a temporary of the awaited call: g++ 12 may destroy those twice.
    const std::function<std::optional<Peer>()> pick = [model, device] {
        return peerNamed(model->peers(), device);
    };
    const auto peer = co_await waitForPeer(*model, pick, wait);
    // Found among all peers but not among the nearby ones that can still be added, so the device
    // is already saved or trusted.
    if (peer && !peerNamed(model->nearbyPeers(), device)) {
        co_return failed(
            QStringLiteral("marshlight-cli: \"%1\" is already one of my devices or trusted")
                .arg(device));
    }
    if (!peer) {
        co_return failed(QStringLiteral("marshlight-cli: no device \"%1\" found among the "
                                        "devices that can be added")
                             .arg(device));
    }
    const QSet<QString> before = jobIds(*model);
    co_await model->pairDevice(*peer);
    const auto job = newJob(*model, before);
    // A device is saved under its key, or under its name when it has no key; pairing counts as
    // done only if that id is now among my devices.
    const QString id = peer->key.value_or(peer->name);
    if ((job && job->state == JobState::failed) || !model->myDevices().contains(id))
        co_return failed(job ? job->error.value_or(QString()) : QString());
    co_return done({QStringLiteral("added %1\t%2").arg(id, peer->name)});
}

QCoro::Task<InstanceReply> remove(AppModel* model, QString device) {
    // Accepts a saved id, or else a display name; the first saved device whose display name
    // matches wins.
    QString id = device;
    if (!model->myDevices().contains(id)) {
        id.clear();
        for (const QString& saved : model->myDevices()) {
            if (model->displayName(saved) == device) {
                id = saved;
                break;
            }
        }
    }
    if (id.isEmpty())
        co_return failed(
            QStringLiteral("marshlight-cli: \"%1\" is not one of my devices").arg(device));
    co_await model->removeDevice(id);
    co_return done();
}

QCoro::Task<InstanceReply> sendTo(AppModel* model, QString device, QStringList paths) {
    const std::function<std::optional<Peer>()> pick = [model, device] {
        return peerNamed(model->peers(), device);
    };
    // Sending waits a fixed 10 s for the device to appear; pairing takes its wait from the
    // request.
    const auto peer = co_await waitForPeer(*model, pick, 10s);
    if (!peer)
        co_return failed(
            QStringLiteral("marshlight-cli: no device \"%1\" found on the network").arg(device));
    const QSet<QString> before = jobIds(*model);
    co_await model->sendPaths(std::move(paths), *peer);
    const auto job = newJob(*model, before);
    // Only a failed new job counts as failure; a job still running, or no new job at all, gives
    // success.
    if (job && job->state == JobState::failed)
        co_return failed(job->error.value_or(QString()));
    co_return done();
}

} // namespace

QCoro::Task<std::optional<InstanceReply>> answerModelRequest(InstanceRequest request,
                                                             AppModel* model) {
    using Op = InstanceRequest::Op;
    switch (request.op) {
    case Op::setName:
        co_await model->setDeviceName(request.value);
        co_return done();
    case Op::setMode:
        co_await model->setReceiveMode(receiveModeFromName(request.value));
        co_return done();
    case Op::setLang:
        co_await model->setLang(request.value);
        co_return done();
    case Op::pair: {
        // The value is read as milliseconds; text that is not a number becomes 0 ms.
        const auto wait = request.value.isEmpty()
                              ? std::chrono::milliseconds(10s)
                              : std::chrono::milliseconds(request.value.toLongLong());
        co_return co_await pair(model, request.device, wait);
    }
    case Op::remove:
        co_return co_await remove(model, request.device);
    case Op::sendTo:
        co_return co_await sendTo(model, request.device, request.paths);
    case Op::activate:
    // Activating and opening files need the window, so they fall through to the empty result and
    // the caller handles them.
    case Op::openFiles:
        break;
    }
    co_return std::nullopt;
}
