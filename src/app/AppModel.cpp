/*
 * Holds the application's settings, saved-device lists, transfer rows and listeners, and loads
 * them from QSettings when start() runs. The constructor builds discovery and presence from the
 * setup, copies their timings and refuses a setup without DNS-SD. start() then reads the language,
 * receive folder, device name, receive mode, pinned keys, saved devices and their names, converts
 * old device entries, starts the network and notifies. Each setter stores its value through
 * write(), which stores nothing until start() has created the settings. notify() calls the
 * listeners and then emits changed(); setState finishes a row and schedules its removal in a
 * detached coroutine.
 */
#include "app/AppModel.h"

#include "app/stringMap.h"
#include "platform/knownFolders.h"
#include "platform/startDetached.h"
#include "ui/L.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QPointer>
#include <stdexcept>

AppModel::AppModel(AppModelSetup setup, QObject* parent)
    : QObject(parent)
    , _setup(std::move(setup))
    , _discovery(new Discovery(_setup.dnsSd, this))
    , _presence(new PresenceMonitor(this)) {
    // Checked after the member initialisers, so Discovery has already been given the pointer; the
    // exception makes the whole construction fail.
    if (!_setup.dnsSd)
        throw std::invalid_argument("the model needs a DNS-SD implementation");
    // Copied here so that the helpers already carry the setup's timings when start() runs them.
    _discovery->retryUnit = _setup.timings.resolveRetryUnit;
    _presence->interval = _setup.timings.presenceInterval;
    _presence->probeTimeout = _setup.timings.presenceProbeTimeout;
}

AppModel::~AppModel() = default;

QCoro::Task<> AppModel::start() {
    // The settings exist only from here on: before this, write() stores nothing and hasPrefs() is
    // false.
    _prefs = std::make_unique<QSettings>();

    const QString lang = QStringLiteral("lang");
    // The system default is used only when no "lang" key exists; a stored value is applied as it
    // is, even if empty.
    L::setCurrent(_prefs->contains(lang) ? _prefs->value(lang).toString() : L::systemDefault());

    // An empty downloads path falls back to the documents folder, and files go to its "Marshlight"
    // subfolder. If mkpath fails, start() throws before the network is started.
    QString base = downloadsFolder();
    if (base.isEmpty())
        base = applicationDocumentsFolder();
    _saveDir = base + QStringLiteral("/Marshlight");
    if (!QDir().mkpath(_saveDir))
        throw std::runtime_error("cannot create the receive folder " + _saveDir.toStdString());

    // A blank stored name is as good as none: the device must show some name.
    const QString storedName = _prefs->value(QStringLiteral("deviceName")).toString();
    // Only the emptiness test trims; a usable stored name is kept exactly as it was stored.
    if (!storedName.trimmed().isEmpty())
        _deviceName = storedName;
    else
        _deviceName = co_await defaultName();

    _receiveMode = receiveModeFromName(_prefs->value(QStringLiteral("receiveMode")).toString());

    // A missing key decodes as "{}"; a value that decodeStringMap cannot read gives an empty map
    // instead of an error.
    _knownKeys =
        decodeStringMap(_prefs->value(QStringLiteral("knownKeys"), QStringLiteral("{}")).toString())
            .value_or(QMap<QString, QString>{});

    // Without a stored list, every name that has a pinned key becomes a saved device, and
    // migrateSavedDevices then converts it.
    const QString myDevicesKey = QStringLiteral("myDevices");
    // QMap keeps its keys in code-unit order, which is the order wanted here.
    _myDevices = _prefs->contains(myDevicesKey) ? _prefs->value(myDevicesKey).toStringList()
                                                : QStringList(_knownKeys.keys());

    _deviceNames =
        decodeStringMap(
            _prefs->value(QStringLiteral("deviceNames"), QStringLiteral("{}")).toString())
            .value_or(QMap<QString, QString>{});

    // Must run after both _myDevices and _deviceNames are loaded, because it rewrites both.
    migrateSavedDevices();

    // The network start relies on _saveDir, _deviceName and _receiveMode, which are all set above.
    co_await startNetwork();

    notify();
}

// Older versions saved devices by name with the key pinned in knownKeys; devices
// are now saved by key with their name kept in deviceNames.
void AppModel::migrateSavedDevices() {
    // Example: _myDevices ["Den"] with _knownKeys {"Den": "K1"} becomes ["K1"], and deviceNames
    // gets {"K1": "Den"}. An entry with no pin, or pinned to itself, stays as it is.
    QStringList migrated;
    bool changed = false;
    for (const QString& entry : std::as_const(_myDevices)) {
        const auto pinned = _knownKeys.constFind(entry);
        if (pinned == _knownKeys.constEnd() || *pinned == entry) {
            migrated.append(entry);
            continue;
        }
        migrated.append(*pinned);
        _deviceNames.insert(*pinned, entry);
        changed = true;
    }
    _myDevices = migrated;
    // Stored only when an entry was converted, so a normal start writes nothing here.
    if (changed) {
        write(QStringLiteral("myDevices"), _myDevices);
        write(QStringLiteral("deviceNames"), encodeStringMap(_deviceNames));
    }
}

// Derived from the setup's name source on each call; the result is not stored.
QCoro::Task<QString> AppModel::defaultName() {
    co_return defaultDeviceName(_setup.names);
}

QCoro::Task<> AppModel::setLang(QString lang) {
    L::setCurrent(lang);
    write(QStringLiteral("lang"), lang);
    notify();
    co_return;
}

QCoro::Task<> AppModel::setDeviceName(QString name) {
    // A blank or unchanged name returns without storing or notifying; the trimmed form is the one
    // stored.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == _deviceName)
        co_return;
    _deviceName = trimmed;
    write(QStringLiteral("deviceName"), _deviceName);
    // readvertise also checks that a server runs, so this is skipped while receiving is off.
    if (_receiveMode != ReceiveMode::off)
        co_await readvertise();
    notify();
}

QCoro::Task<> AppModel::setReceiveMode(ReceiveMode mode) {
    // Set and stored before switching, so onRequest already sees the new mode while the receiver
    // changes.
    _receiveMode = mode;
    write(QStringLiteral("receiveMode"), receiveModeName(mode));
    co_await switchReceiving(mode);
    notify();
}

void AppModel::write(const QString& key, const QVariant& value) {
    // Before start() the change is dropped silently.
    if (!_prefs)
        return;
    _prefs->setValue(key, value);
    // Synced on every call, so each change reaches storage before write() returns.
    _prefs->sync();
}

AppModel::ListenerId AppModel::addListener(std::function<void()> listener) {
    // Ids count up from 0 and are never reused. std::map keeps them sorted, so iteration follows
    // registration order.
    const ListenerId id = _nextListener++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void AppModel::removeListener(ListenerId id) {
    // Erasing an unknown id does nothing.
    _listeners.erase(id);
}

void AppModel::notify() {
    // A listener may add or remove listeners; those removed meanwhile are skipped.
    QList<ListenerId> ids;
    for (const auto& [id, listener] : _listeners)
        ids.append(id);
    for (const ListenerId id : ids) {
        const auto it = _listeners.find(id);
        if (it != _listeners.end())
            it->second();
    }
    Q_EMIT changed();
}

void AppModel::addJob(TransferJob job) {
    // Ids are not checked for duplicates; job() returns the first match.
    _jobs.append(std::move(job));
    notify();
}

TransferJob* AppModel::job(const QString& id) {
    for (TransferJob& row : _jobs) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

void AppModel::setState(QString id, JobState state, std::optional<QString> error) {
    TransferJob* row = job(id);
    if (!row)
        return;
    row->state = state;
    row->error = std::move(error);
    // remove() clears the cancel mark in every case, but the row counts as cancelled only if it
    // also failed. A cancel that races with a successful end leaves cancelled false.
    row->cancelled = _cancelling.remove(id) && state == JobState::failed;
    if (state == JobState::done)
        row->progress = 1.0;
    // Copied before notify(), because a listener may change _jobs and leave row dangling.
    const TransferJob finished = *row;
    notify();
    Q_EMIT jobFinished(finished);
    // A cancelled row has nothing left to read: it goes as soon as a finished one.
    startDetached(removeJobAfter(id, state == JobState::done || finished.cancelled
                                         ? _setup.timings.doneRemoval
                                         : _setup.timings.failedRemoval));
}

QCoro::Task<> AppModel::removeJobAfter(QString id, std::chrono::milliseconds delay) {
    // The model may be destroyed during the sleep; the QPointer then reads null and the coroutine
    // stops.
    const QPointer<AppModel> self(this);
    co_await QCoro::sleepFor(delay);
    if (!self)
        co_return;
    // Removes every row with this id.
    _jobs.removeIf([&id](const TransferJob& row) { return row.id == id; });
    notify();
}

void AppModel::setAdvertisedName(QString name) {
    _advertisedName = std::move(name);
    notify();
}

QString AppModel::newId() {
    // Example: now 1000 and _lastId 1000 give 1001. The ids keep rising even if the clock steps
    // back.
    const qint64 now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Two rows or requests made in the same microsecond must not share an id.
    _lastId = std::max(now, _lastId + 1);
    return QString::number(_lastId);
}

QString AppModel::t(const QString& key) const {
    return L::t(key);
}

QString AppModel::f(const QString& key, const QStringList& args) const {
    return L::f(key, args);
}

// The language is read from L, not from the settings.
QString AppModel::lang() const {
    return L::current();
}
