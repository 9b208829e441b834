// Sending, the accept decision for incoming requests, receptions and the inbox.
#include "app/AppModel.h"
#include "app/failureText.h"
#include "app/sendTitle.h"
#include "platform/Wakeup.h"
#include "platform/startDetached.h"
#include "protocol/FileSender.h"
#include "protocol/names.h"
#include "ui/L.h"

#include <QCoro/QCoroFuture>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>

namespace {

// inboxLimit caps both the folder listing and the inbox after receptions. pendingLimit caps how
// many requests can wait for an answer at once.
constexpr qsizetype inboxLimit = 40;
constexpr qsizetype pendingLimit = 3;

InboxItem listedItem(const QFileInfo& info) {
    InboxItem item;
    item.path = info.filePath();
    item.time = info.lastModified();
    item.isDir = info.isDir();
    // Directories and other non-files are listed with size 0.
    item.size = info.isFile() ? info.size() : 0;
    return item;
}

struct Listing {
    QList<InboxItem> items;
    std::optional<QString> error;
};

// The direct entries of folder, newest first, at most inboxLimit, without
// hidden ones; or why the folder cannot be listed. Runs on a worker thread.
Listing listInbox(const QString& folder) {
    QList<InboxItem> items;
    std::error_code error;
    // The error_code overloads throw nothing; the loop stops at the first error.
    std::filesystem::directory_iterator entries(folder.toStdString(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const QString path = QString::fromStdString(entries->path().string());
        if (base(path).startsWith(QLatin1Char('.')))
            continue;
        items.append(listedItem(QFileInfo(path)));
    }
    // Any error discards the entries gathered so far.
    if (error)
        return {{}, QString::fromStdString(error.message()) + QStringLiteral(": ") + folder};
    // Sorted newest first; entries with equal times keep their directory order. Then cut to 40.
    std::stable_sort(items.begin(), items.end(),
                     [](const InboxItem& a, const InboxItem& b) { return a.time > b.time; });
    if (items.size() > inboxLimit)
        items.resize(inboxLimit);
    return {items, std::nullopt};
}

// Removes a received item. A link is removed itself, never what it points to.
void removeItem(const InboxItem& item) {
    const QFileInfo info(item.path);
    // Both the recorded kind and the disk are checked: a link recorded as a folder is removed as a
    // single entry.
    if (item.isDir && info.isDir() && !info.isSymLink())
        QDir(item.path).removeRecursively();
    else
        QFile::remove(item.path);
}

} // namespace

QCoro::Task<> AppModel::sendPaths(QStringList paths, Peer peer) {
    // An empty selection creates no row.
    if (paths.isEmpty())
        co_return;
    TransferJob row;
    row.id = newId();
    row.title = sendTitle(paths);
    row.peerName = peer.name;
    row.outgoing = true;
    const QString id = row.id;
    addJob(std::move(row));

    // A device pinned under this name must show the same key again, before any connection.
    const auto pinned = _knownKeys.constFind(peer.name);
    const bool hasPin = pinned != _knownKeys.constEnd();
    std::optional<QString> expectedKey;
    // A keyless or pre-4 peer is refused when its name is pinned. Example: "Den" at version 3 with
    // a pin fails at once.
    if (peer.version < 4 || !peer.key) {
        if (hasPin) {
            setState(id, JobState::failed, L::t(QStringLiteral("err.identityChanged")));
            co_return;
        }
    } else {
        if (hasPin && *pinned != *peer.key) {
            setState(id, JobState::failed, L::t(QStringLiteral("err.identityChanged")));
            co_return;
        }
        // The sender checks this key; after success, an unpinned name is pinned to it.
        expectedKey = peer.key;
    }

    const QPointer<AppModel> self(this);
    // Named, not temporaries of the awaited call: g++ 12 may destroy those twice.
    const std::function<void(double)> progress = [self, id](double fraction) {
        // The row is looked up on every report, because the pointer may move when _jobs changes.
        if (!self)
            return;
        if (TransferJob* row = self->job(id)) {
            row->progress = fraction;
            self->notify();
        }
    };
    const std::function<void(qint64)> listed = [self, id](qint64 total) {
        if (!self)
            return;
        if (TransferJob* row = self->job(id)) {
            row->totalBytes = total;
            self->notify();
        }
    };
    // Registered before sending, so cancelJob can reach it while the send runs.
    const auto cancel = std::make_shared<Cancellation>();
    _sendCancels.emplace(id, cancel);
    const FileSender sender(_setup.timings.transfer);
    auto sending =
        sender.sendMany(paths, peer.host, quint16(peer.port), _deviceName, progress, expectedKey,
                        peer.version >= 3, _identity, false, cancel, listed);
    const auto failure = co_await failureText(std::move(sending));
    if (!self)
        co_return;
    _sendCancels.erase(id);
    if (failure) {
        setState(id, JobState::failed, *failure);
        co_return;
    }
    // Only a keyed send pins, and only after it succeeded.
    if (expectedKey)
        pin(peer.name, *expectedKey);
    setState(id, JobState::done);
}

bool AppModel::cancelJob(const QString& id) {
    const TransferJob* row = job(id);
    // Only running rows can be cancelled.
    if (!row || row->state != JobState::running)
        return false;
    // Outgoing rows need a registered cancellation; pairing rows have none and return false.
    if (row->outgoing) {
        const auto cancel = _sendCancels.find(id);
        if (cancel == _sendCancels.end())
            return false;
        _cancelling.insert(id);
        cancel->second->cancel();
        return true;
    }
    // An incoming row is cancellable only while onStart's entry for it remains.
    if (!_incomingFrom.contains(id))
        return false;
    _cancelling.insert(id);
    // Ids never repeat, so only the server running this reception acts on it.
    for (TransferServer* server : receivingServers())
        server->cancel(id);
    return true;
}

QList<TransferServer*> AppModel::receivingServers() const {
    // The current server comes first, then the retired ones that still exist.
    QList<TransferServer*> servers;
    if (_server)
        servers.append(_server);
    for (const QPointer<TransferServer>& server : _retiredServers) {
        if (server)
            servers.append(server);
    }
    return servers;
}

namespace {

// Cancels the receptions of every server at once and completes when all have ended.
QCoro::Task<> cancelEverywhere(QList<TransferServer*> servers, std::shared_ptr<bool> done,
                               std::shared_ptr<Wakeup> ended) {
    // Every cancelAll starts before any is awaited, so all servers cancel at the same time.
    std::vector<QCoro::Task<>> endings;
    for (TransferServer* server : servers)
        endings.push_back(server->cancelAll());
    for (QCoro::Task<>& ending : endings)
        co_await std::move(ending);
    *done = true;
    ended->notify();
}

} // namespace

QCoro::Task<> AppModel::endReceptions(std::chrono::milliseconds limit) {
    const QList<TransferServer*> servers = receivingServers();
    if (servers.isEmpty())
        co_return;
    // The current server stops first, so no new reception starts; the retired ones are already
    // stopped.
    if (_server)
        co_await _server->stop();
    const auto done = std::make_shared<bool>(false);
    const auto ended = std::make_shared<Wakeup>();
    // Left running when the limit passes: quitting must not hang on a stuck disk.
    startDetached(cancelEverywhere(servers, done, ended));
    // If the cancellations already finished inside startDetached, there is no wait at all.
    if (!*done)
        co_await ended->wait(limit);
}

QCoro::Task<bool> AppModel::onRequest(FileHeader header, std::optional<QString> key) {
    // The mode as it is now: it may have changed since the server was started.
    const ReceiveMode mode = _receiveMode;
    if (mode == ReceiveMode::off)
        co_return false;
    // A pairing request needs the sender's key.
    if (header.pair && !key)
        co_return false;
    // In "known" mode, unknown senders are refused, and a sender whose key is pinned is accepted
    // without asking. A sender known only by name is still asked.
    if (mode == ReceiveMode::known && !header.pair) {
        if (!isKnownSender(header.from, key))
            co_return false;
        if (key && _knownKeys.values().contains(*key))
            co_return true;
    }
    // With three requests waiting, a fourth is refused without asking.
    if (_requests.size() >= pendingLimit)
        co_return false;

    IncomingRequest request;
    request.id = newId();
    request.from = header.from;
    request.key = key;
    request.name = header.name;
    request.fileCount = header.fileCount();
    request.size = header.size;
    request.pair = header.pair;
    co_return co_await ask(std::move(request));
}

QCoro::Task<bool> AppModel::ask(IncomingRequest request) {
    const QPointer<AppModel> self(this);
    const std::shared_ptr<RequestAnswer> answer = request.answer;
    Wakeup answered;
    // Connected before the request is shown, so an answer given during notify() is not lost.
    QObject::connect(answer.get(), &RequestAnswer::answered, &answered, &Wakeup::notify);
    _requests.append(request);
    // A desktop has no haptic feedback to give here.
    notify();

    // A listener may already have answered inside notify().
    const QDeadlineTimer deadline(_setup.timings.requestLimit);
    while (!answer->isCompleted() && !deadline.hasExpired())
        co_await answered.wait(
            std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)));
    // Unanswered in time counts as no, and later answers change nothing.
    answer->complete(false);
    if (!self)
        co_return false;
    // respond() may already have removed it; removing again does nothing.
    removeRequest(request.id);
    notify();
    co_return answer->value();
}

void AppModel::removeRequest(const QString& id) {
    _requests.removeIf([&id](const IncomingRequest& request) { return request.id == id; });
}

void AppModel::respond(const QString& requestId, bool accept) {
    // An unknown or already handled id is ignored, so a second answer does nothing.
    const auto found = std::find_if(_requests.cbegin(), _requests.cend(),
                                    [&](const IncomingRequest& r) { return r.id == requestId; });
    if (found == _requests.cend())
        return;
    const IncomingRequest request = *found;
    // An accepted keyed request pins the sender's name to its key; a pairing request also saves
    // the device by key. A non-pairing pin is rewritten only when it differs.
    if (accept && request.key) {
        if (request.pair) {
            pin(request.from, *request.key);
            startDetached(addDevice(*request.key, request.from));
        } else if (_knownKeys.value(request.from) != *request.key) {
            pin(request.from, *request.key);
        }
    }
    // This wakes ask(), which then returns the answer to the server.
    request.answer->complete(accept);
    removeRequest(request.id);
    notify();
}

void AppModel::onStart(const QString& id, const FileHeader& header) {
    // Links the reception id to the sender, for cancelJob and for the inbox entry in onDone.
    _incomingFrom.insert(id, header.from);
    TransferJob row;
    row.id = id;
    row.title = header.name;
    row.peerName = header.from;
    row.totalBytes = header.dataBytes();
    addJob(std::move(row));
}

void AppModel::onProgress(const QString& id, double fraction) {
    if (TransferJob* row = job(id)) {
        row->progress = fraction;
        notify();
    }
}

QCoro::Task<> AppModel::onDone(QString id, std::optional<QStringList> paths,
                               std::optional<TransferError> error) {
    // take() removes the link, so a later cancelJob on this id returns false.
    const auto sender =
        _incomingFrom.contains(id) ? std::optional(_incomingFrom.take(id)) : std::nullopt;
    // Called after the link is removed, so the last reception to end frees the retired servers.
    dropIdleServers();
    if (!paths) {
        // Failed with the error's message, or with an empty text when none is given.
        setState(id, JobState::failed, error ? error->message : QString());
        notify();
        co_return;
    }
    setState(id, JobState::done);
    // Walked backwards while inserting at the front: the items keep the server's order.
    for (auto path = paths->crbegin(); path != paths->crend(); ++path) {
        const QFileInfo info(*path);
        // An item gone meanwhile has no size to read: the rest is not added.
        if (!info.exists())
            co_return;
        InboxItem item;
        item.path = *path;
        item.from = sender.value_or(QStringLiteral("?"));
        item.time = QDateTime::currentDateTime();
        item.isDir = info.isDir();
        item.size = item.isDir ? 0 : info.size();
        // An item received again under the same path is moved to the top, not listed twice.
        _inbox.removeIf([&](const InboxItem& old) { return old.path == item.path; });
        _inbox.prepend(item);
        Q_EMIT received(item);
    }
    // The oldest entries beyond 40 are dropped.
    if (_inbox.size() > inboxLimit)
        _inbox.resize(inboxLimit);
    notify();
}

QCoro::Task<> AppModel::refreshInbox() {
    // Listed on a worker thread: the receive folder may be large.
    const Listing listing = co_await QtConcurrent::run(listInbox, _saveDir);
    // The error makes startNetwork, and with it start(), fail.
    if (listing.error)
        throw std::runtime_error(listing.error->toStdString());
    _inbox = listing.items;
}

QCoro::Task<> AppModel::deleteItem(InboxItem item) {
    const QPointer<AppModel> self(this);
    // Removed on a worker thread. The inbox entry goes only afterwards, and only if the model
    // still exists.
    co_await QtConcurrent::run(removeItem, item);
    if (!self)
        co_return;
    _inbox.removeIf([&](const InboxItem& old) { return old.path == item.path; });
    notify();
}
