/*
 * Turns snapshots of the backend's state into plain rows and texts for QML, and forwards the
 * window's actions to the backend. Backend notifications and the age timer both go through
 * onModel, which arms a single-shot timer so that refresh runs at most once per refresh interval
 * and always from the event loop. refresh copies the state, rebuilds the device, job, inbox and
 * nearby rows, signals only the lists that changed, and emits requestArrived once for each request
 * id it has not seen. Per-job progress samples live in _rates between refreshes and are dropped
 * once their job leaves the state. The actions look items up by key in the backend's current
 * state; slow or desktop work runs as detached coroutines.
 */
#include "app/PanelModel.h"

#include "app/formatBytes.h"
#include "platform/Wakeup.h"
#include "platform/desktopIntegration.h"
#include "platform/offLoop.h"
#include "platform/startDetached.h"
#include "protocol/names.h"
#include "ui/L.h"
#include "ui/panelTexts.h"
#include "ui/shortKey.h"

#include <QCoro/QCoroTimer>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Speed and time left come from the progress over this last stretch of time.
constexpr qint64 rateWindowMs = 3000;
// Ages in the received-files list move on even while nothing else changes.
constexpr auto ageRefresh = 30s;

// A URL yields a path only when it is a local file and an empty string otherwise; a "file:" string
// is parsed as a URL; any other text is taken as a path as it stands. send and acceptsDrop both
// treat an empty result as not sendable.
QString localPath(const QVariant& item) {
    if (item.userType() == QMetaType::QUrl)
        return item.toUrl().isLocalFile() ? item.toUrl().toLocalFile() : QString();
    const QString text = item.toString();
    if (text.startsWith(QLatin1String("file:")))
        return QUrl(text).toLocalFile();
    return text;
}

} // namespace

// Uses the default Timings and the real clock; the other constructor lets a caller inject both.
PanelModel::PanelModel(PanelBackend& backend, QObject* parent)
    : PanelModel(
          backend, Timings{}, [] { return QDateTime::currentDateTime(); }, parent) {}

PanelModel::PanelModel(PanelBackend& backend, Timings timings, std::function<QDateTime()> now,
                       QObject* parent)
    : QObject(parent)
    , _backend(backend)
    , _timings(timings)
    , _now(std::move(now)) {
    // The clock must run before the first refresh, which records _clock.elapsed() as the last
    // refresh time.
    _clock.start();
    _refreshTimer.setSingleShot(true);
    connect(&_refreshTimer, &QTimer::timeout, this, &PanelModel::refresh);
    _ageTimer.setInterval(ageRefresh);
    connect(&_ageTimer, &QTimer::timeout, this, &PanelModel::onModel);
    _ageTimer.start();
    // The id is kept so the destructor can detach this object, and the backend no longer calls
    // onModel on it after destruction.
    _listener = _backend.addListener([this] { onModel(); });
    // Fills the properties at once, so QML reads real state before the first notification arrives.
    refresh();
}

PanelModel::~PanelModel() {
    _backend.removeListener(_listener);
}

void PanelModel::onModel() {
    // A pending timer already covers this notification, so bursts of notifications collapse into
    // one refresh.
    if (_refreshTimer.isActive())
        return;
    // The delay is the rest of the interval since the last refresh, never below zero. With refresh
    // at 80 ms and the last refresh 30 ms ago, the timer fires in 50 ms; if it was 200 ms ago, it
    // fires with 0 ms on the next pass of the event loop.
    const qint64 since = _clock.elapsed() - _lastRefresh;
    _refreshTimer.start(std::max<qint64>(0, _timings.refresh.count() - since));
}

void PanelModel::refresh() {
    _lastRefresh = _clock.elapsed();
    _state = _backend.state();
    const QDateTime now = _now();

    QVariantList devices;
    for (const SavedDevice& device : std::as_const(_state.devices)) {
        // A device is online when it has a live peer. The live peer's name then replaces the saved
        // display name, and it counts as locked only if that peer has a key.
        const bool online = device.peer.has_value();
        devices << QVariantMap{
            {QStringLiteral("id"), device.id},
            {QStringLiteral("name"), online ? device.peer->name : device.displayName},
            {QStringLiteral("online"), online},
            {QStringLiteral("locked"), online && device.peer->key.has_value()},
            {QStringLiteral("hint"),
             online ? peerHint(*device.peer) : L::t(QStringLiteral("peer.offline"))},
        };
    }

    // jobRow may create a rate entry for any running job; the loop below erases entries whose job
    // no longer appears in the state, so _rates stays as large as the job list.
    QSet<QString> liveJobs;
    QVariantList jobs;
    for (const TransferJob& job : std::as_const(_state.jobs)) {
        liveJobs.insert(job.id);
        jobs << jobRow(job, _lastRefresh);
    }
    for (auto it = _rates.begin(); it != _rates.end();)
        it = liveJobs.contains(it.key()) ? std::next(it) : _rates.erase(it);

    QVariantList inbox;
    for (const InboxItem& item : std::as_const(_state.inbox)) {
        const QString name = base(item.path);
        inbox << QVariantMap{
            {QStringLiteral("path"), item.path},
            {QStringLiteral("name"), name},
            {QStringLiteral("isDir"), item.isDir},
            {QStringLiteral("symbol"), item.isDir ? QStringLiteral("folder") : fileSymbol(name)},
            {QStringLiteral("subtitle"), inboxSubtitle(item, now)},
        };
    }

    QVariantList nearby;
    for (const Peer& peer : std::as_const(_state.nearby)) {
        nearby << QVariantMap{
            {QStringLiteral("serviceName"), peer.serviceName},
            {QStringLiteral("name"), peer.name},
            {QStringLiteral("keyLine"),
             peer.key ? L::f(QStringLiteral("req.key"), {shortKey(*peer.key)}) : QString()},
        };
    }
    // changed covers the scalar properties and is emitted on every refresh; the four lists go
    // through replace and are signalled only when they differ.
    Q_EMIT changed();
    replace(_devices, std::move(devices), &PanelModel::devicesChanged);
    replace(_jobs, std::move(jobs), &PanelModel::jobsChanged);
    replace(_inbox, std::move(inbox), &PanelModel::inboxChanged);
    replace(_nearby, std::move(nearby), &PanelModel::nearbyChanged);

    // Nothing in this file removes ids from _shownRequests, so each request is announced once,
    // even if it stays in the state across many refreshes.
    for (const IncomingRequest& request : std::as_const(_state.requests)) {
        if (_shownRequests.contains(request.id))
            continue;
        _shownRequests.insert(request.id);
        Q_EMIT requestArrived(QVariantMap{
            {QStringLiteral("id"), request.id},
            {QStringLiteral("pair"), request.pair},
            {QStringLiteral("from"), request.from},
            {QStringLiteral("name"), request.name},
            {QStringLiteral("fileCount"), request.fileCount},
            {QStringLiteral("size"), request.size},
            {QStringLiteral("sizeText"), formatBytes(request.size)},
            {QStringLiteral("shortKey"), shortKey(request.key.value_or(QString()))},
            {QStringLiteral("hasKey"), request.key.has_value()},
        });
    }
}

void PanelModel::replace(QVariantList& list, QVariantList rows, void (PanelModel::*changed)()) {
    // QVariantList equality compares the rows value by value; an unchanged list emits nothing, so
    // QML keeps its bindings.
    if (rows == list)
        return;
    list = std::move(rows);
    Q_EMIT(this->*changed)();
}

QVariantMap PanelModel::jobRow(const TransferJob& job, qint64 nowMs) {
    const bool running = job.state == JobState::running;
    const bool finishing = isFinishing(job);
    QString rate;
    // Pairings and jobs that are finishing get no speed; their rate text stays empty.
    if (running && !job.isPair && !finishing) {
        Rate& r = _rates[job.id];
        // A sample is added only when progress has moved, so a stalled job keeps its old last
        // sample while nowMs grows, and the computed speed falls.
        if (r.samples.empty() || r.samples.back().progress != job.progress)
            r.samples.push_back({nowMs, job.progress});
        // Drops the oldest sample while the next one is still at least rateWindowMs old, leaving
        // the newest sample that is that old or older as the start of the window. At least two
        // samples always remain.
        while (r.samples.size() > 2 && nowMs - r.samples[1].ms >= rateWindowMs)
            r.samples.pop_front();
        const Sample& first = r.samples.front();
        const Sample& last = r.samples.back();
        // The span runs from the first sample to now, not to the last sample. Example: first
        // sample at 0 ms with progress 0.2, now 2000 ms with progress 0.4, and 1,000,000 total
        // bytes. That gives 2 s and 0.2 done, 0.1 per second, 100,000 bytes per second, and (1 −
        // 0.4) / 0.1 = 6 s left.
        const double seconds = double(nowMs - first.ms) / 1000.0;
        const double done = last.progress - first.progress;
        // Under half a second of history, or with no progress yet, no rate is shown instead of a
        // wild estimate.
        if (seconds >= 0.5 && done > 0) {
            const double perSecond = done / seconds;
            std::optional<double> bytes;
            if (job.totalBytes && *job.totalBytes > 0)
                bytes = perSecond * double(*job.totalBytes);
            rate = rateText(bytes, (1.0 - last.progress) / perSecond);
        }
    }
    QString color = QStringLiteral("running");
    // Done takes precedence, and cancelled is checked before failed, so a job failed by this
    // side's cancel shows as cancelled.
    if (job.state == JobState::done)
        color = QStringLiteral("done");
    else if (job.cancelled)
        color = QStringLiteral("cancelled");
    else if (job.state == JobState::failed)
        color = QStringLiteral("failed");
    return QVariantMap{
        {QStringLiteral("id"), job.id},
        {QStringLiteral("title"), job.title},
        {QStringLiteral("outgoing"), job.outgoing},
        {QStringLiteral("running"), running},
        {QStringLiteral("finishing"), finishing},
        {QStringLiteral("progress"), job.progress},
        {QStringLiteral("percent"), QString::number(progressPercent(job.progress)) + u'%'},
        {QStringLiteral("status"), jobStatus(job)},
        {QStringLiteral("color"), color},
        {QStringLiteral("rate"), rate},
        // A reception cannot be stopped once it is making its data safe.
        {QStringLiteral("cancellable"),
         running && !job.isPair && !(finishing && !job.outgoing) && _backend.canCancel()},
    };
}

QString PanelModel::lang() const {
    return L::current();
}

QString PanelModel::statusLine() const {
    // The header reads "starting" until a name is advertised; after that it shows deviceName, not
    // the advertised name.
    return _state.advertisedName.isEmpty()
               ? L::t(QStringLiteral("header.starting"))
               : L::f(QStringLiteral("header.thisDevice"), {_state.deviceName});
}

QString PanelModel::receiveMode() const {
    return receiveModeName(_state.receiveMode);
}

QString PanelModel::languageName() const {
    return nativeName(L::current());
}

QString PanelModel::inboxHint() const {
    // The global qualifier calls the free inboxHint helper instead of this member of the same
    // name.
    return ::inboxHint(_state.inbox.size());
}

QVariantList PanelModel::languages() const {
    QVariantList list;
    for (const auto& language : L::languages())
        list << QVariantMap{{QStringLiteral("code"), language.code},
                            {QStringLiteral("name"), language.nativeName}};
    return list;
}

QString PanelModel::version() const {
    return QStringLiteral(MARSHLIGHT_VERSION);
}

QString PanelModel::build() const {
    return QStringLiteral(MARSHLIGHT_BUILD);
}

QString PanelModel::serviceType() const {
    return QStringLiteral("_marshlight._tcp");
}

QString PanelModel::t(const QString& key) const {
    return L::t(key);
}

QString PanelModel::f(const QString& key, const QStringList& args) const {
    return L::f(key, args);
}

// An unknown code is returned as is, so the UI shows the raw code rather than nothing.
QString PanelModel::nativeName(const QString& code) const {
    for (const auto& language : L::languages()) {
        if (language.code == code)
            return language.nativeName;
    }
    return code;
}

// Reads the backend's current state rather than _state, which may lag by up to one refresh
// interval. Only a device with a live peer is returned.
std::optional<SavedDevice> PanelModel::onlineDevice(const QString& id) const {
    for (const SavedDevice& device : _backend.state().devices) {
        if (device.id == id && device.peer)
            return device;
    }
    return std::nullopt;
}

// Items that do not map to a local path are dropped. Nothing is sent when no path remains, or when
// the device is unknown or offline.
void PanelModel::send(const QString& deviceId, const QVariantList& items) {
    QStringList paths;
    for (const QVariant& item : items) {
        const QString path = localPath(item);
        if (!path.isEmpty())
            paths << path;
    }
    const auto device = onlineDevice(deviceId);
    if (paths.isEmpty() || !device)
        return;
    _backend.sendPaths(paths, *device->peer);
}

void PanelModel::respond(const QString& requestId, bool accept) {
    // A request that is no longer in the backend's state is silently ignored; pair and deleteItem
    // behave the same way for unknown keys.
    for (const IncomingRequest& request : _backend.state().requests) {
        if (request.id == requestId) {
            _backend.respond(request, accept);
            return;
        }
    }
}

void PanelModel::pair(const QString& serviceName) {
    for (const Peer& peer : _backend.state().nearby) {
        if (peer.serviceName == serviceName) {
            _backend.pairDevice(peer);
            return;
        }
    }
}

void PanelModel::removeDevice(const QString& id) {
    _backend.removeDevice(id);
}

void PanelModel::deleteItem(const QString& path) {
    for (const InboxItem& item : _backend.state().inbox) {
        if (item.path == path) {
            _backend.deleteItem(item);
            return;
        }
    }
}

void PanelModel::openItem(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// An existing non-folder is returned by itself, and a missing path gives an empty list. A folder
// is walked recursively, including hidden files and skipping symbolic links. The function is
// static and touches no members, so it can run off the event loop.
QStringList PanelModel::shareFiles(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir())
        return info.exists() ? QStringList{path} : QStringList{};
    QStringList files;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

namespace {

// A large folder takes a while to list; the window keeps drawing meanwhile.
QCoro::Task<> shareInFileManager(QString path) {
    // The list is shared, so the lambda that runs off the loop and this coroutine both see the
    // same result.
    const auto files = std::make_shared<QStringList>();
    // Named: a temporary passed inside an awaited call may be destroyed twice by g++ 12.
    const std::function<void()> list = [files, path] { *files = PanelModel::shareFiles(path); };
    co_await offLoop(list);
    // An empty folder, or a path that has gone, opens nothing.
    if (!files->isEmpty())
        co_await showInFileManager(*files);
}

} // namespace

void PanelModel::share(const QString& path) {
    // Detached, so the QML call returns at once while the folder is listed.
    startDetached(shareInFileManager(path));
}

void PanelModel::openDocument(const QString& name) {
    // Any name other than "privacy" opens the about document.
    const QString file = name == QLatin1String("privacy") ? QStringLiteral("PRIVACY.md")
                                                          : QStringLiteral("ABOUT.md");
    // The desktop opens files, not resources: the document is copied out once.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString target = dir + u'/' + file;
    QDir().mkpath(dir);
    // QFile::copy does not overwrite, so the old copy is removed first; each open thus writes a
    // fresh copy.
    QFile::remove(target);
    if (QFile::copy(QStringLiteral(":/docs/") + file, target)) {
        // Replaces the permissions carried over from the read-only resource with owner read and
        // write, so the copy can be removed next time.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        QDesktopServices::openUrl(QUrl::fromLocalFile(target));
    }
}

void PanelModel::notifyDesktop(const QString& title, const QString& body) {
    startDetached(showDesktopNotification(title, body));
}

// Returns the backend's answer, which the window can use to tell whether the cancel was taken.
bool PanelModel::cancel(const QString& jobId) {
    return _backend.cancelJob(jobId);
}

void PanelModel::rescan() {
    startDetached(_backend.rescan());
}

void PanelModel::pullRescan() {
    // While a pull rescan is in progress, further pulls are ignored, so refreshing goes on and off
    // only once per pull.
    if (_refreshing)
        return;
    _refreshing = true;
    Q_EMIT refreshingChanged();
    startDetached(pullRescanTask());
}

// The rescan runs in its own detached task, which signals the shared Wakeup when it ends. This
// task waits at most rescanLimit and then lingers rescanLinger, so with the defaults refreshing
// stays true for between 500 ms and 3500 ms. The Wakeup is shared because the rescan may finish
// after this wait has already timed out.
QCoro::Task<> PanelModel::pullRescanTask() {
    auto finished = std::make_shared<Wakeup>();
    // The coroutine lambda captures nothing and takes the backend and the Wakeup as parameters,
    // which are copied into its frame; a capture would dangle once the lambda object is gone.
    startDetached([](PanelBackend* backend, std::shared_ptr<Wakeup> wakeup) -> QCoro::Task<> {
        try {
            co_await backend->rescan();
        } catch (...) {
            // A failed rescan only ends the wait early.
        }
        // Runs whether the rescan succeeded or threw, so an error only shortens the wait.
        wakeup->notify();
    }(&_backend, finished));
    co_await finished->wait(_timings.rescanLimit);
    co_await QCoro::sleepFor(_timings.rescanLinger);
    _refreshing = false;
    Q_EMIT refreshingChanged();
}

void PanelModel::setDeviceName(const QString& name) {
    _backend.setDeviceName(name);
}

void PanelModel::setReceiveMode(const QString& mode) {
    _backend.setReceiveMode(receiveModeFromName(mode));
}

void PanelModel::setLang(const QString& code) {
    _backend.setLang(code);
}

bool PanelModel::acceptsDrop(const QVariantList& urls) const {
    // A drop is accepted only if it is non-empty and every URL maps to a local path; a single
    // remote URL rejects the whole drop, whereas send merely skips it.
    if (urls.isEmpty())
        return false;
    for (const QVariant& url : urls) {
        if (localPath(url).isEmpty())
            return false;
    }
    return true;
}
