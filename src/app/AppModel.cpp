#include "app/AppModel.h"

#include "platform/knownFolders.h"
#include "platform/startDetached.h"
#include "ui/L.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A map stored as a compact JSON object of strings; none when the text is not one.
std::optional<QMap<QString, QString>> decodeStringMap(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QString encodeStringMap(const QMap<QString, QString>& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

AppModel::AppModel(ComputerNameSource names, QObject* parent)
    : QObject(parent)
    , _names(std::move(names)) {}

QCoro::Task<> AppModel::start() {
    _prefs = std::make_unique<QSettings>();

    const QString lang = QStringLiteral("lang");
    L::setCurrent(_prefs->contains(lang) ? _prefs->value(lang).toString() : L::systemDefault());

    QString base = downloadsFolder();
    if (base.isEmpty())
        base = applicationDocumentsFolder();
    _saveDir = base + QStringLiteral("/Marshlight");
    if (!QDir().mkpath(_saveDir))
        throw std::runtime_error("cannot create the receive folder " + _saveDir.toStdString());

    // A blank stored name is as good as none: the device must show some name.
    const QString storedName = _prefs->value(QStringLiteral("deviceName")).toString();
    if (!storedName.trimmed().isEmpty())
        _deviceName = storedName;
    else
        _deviceName = co_await defaultName();

    _receiveMode = receiveModeFromName(_prefs->value(QStringLiteral("receiveMode")).toString());

    _knownKeys =
        decodeStringMap(_prefs->value(QStringLiteral("knownKeys"), QStringLiteral("{}")).toString())
            .value_or(QMap<QString, QString>{});

    const QString myDevicesKey = QStringLiteral("myDevices");
    // QMap keeps its keys in code-unit order, which is the order wanted here.
    _myDevices = _prefs->contains(myDevicesKey) ? _prefs->value(myDevicesKey).toStringList()
                                                : QStringList(_knownKeys.keys());

    _deviceNames =
        decodeStringMap(
            _prefs->value(QStringLiteral("deviceNames"), QStringLiteral("{}")).toString())
            .value_or(QMap<QString, QString>{});

    migrateSavedDevices();

    co_await startNetwork();

    notify();
}

// Older versions saved devices by name with the key pinned in knownKeys; devices
// are now saved by key with their name kept in deviceNames.
void AppModel::migrateSavedDevices() {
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
    if (changed) {
        write(QStringLiteral("myDevices"), _myDevices);
        write(QStringLiteral("deviceNames"), encodeStringMap(_deviceNames));
    }
}

QCoro::Task<> AppModel::startNetwork() {
    // Nothing to bring up yet: identity, inbox, discovery, receiver and browsing come here.
    co_return;
}

QCoro::Task<> AppModel::switchReceiving(ReceiveMode mode) {
    // Nothing to switch yet: the receiver and the advertisement will follow mode here.
    Q_UNUSED(mode);
    co_return;
}

QCoro::Task<> AppModel::readvertise() {
    // Nothing to re-advertise yet: the advertisement will take the new name here.
    co_return;
}

QCoro::Task<QString> AppModel::defaultName() {
    co_return defaultDeviceName(_names);
}

QCoro::Task<> AppModel::setLang(QString lang) {
    L::setCurrent(lang);
    write(QStringLiteral("lang"), lang);
    notify();
    co_return;
}

QCoro::Task<> AppModel::setDeviceName(QString name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == _deviceName)
        co_return;
    _deviceName = trimmed;
    write(QStringLiteral("deviceName"), _deviceName);
    if (_receiveMode != ReceiveMode::off)
        co_await readvertise();
    notify();
}

QCoro::Task<> AppModel::setReceiveMode(ReceiveMode mode) {
    _receiveMode = mode;
    write(QStringLiteral("receiveMode"), receiveModeName(mode));
    co_await switchReceiving(mode);
    notify();
}

void AppModel::write(const QString& key, const QVariant& value) {
    if (!_prefs)
        return;
    _prefs->setValue(key, value);
    _prefs->sync();
}

AppModel::ListenerId AppModel::addListener(std::function<void()> listener) {
    const ListenerId id = _nextListener++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void AppModel::removeListener(ListenerId id) {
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
    if (state == JobState::done)
        row->progress = 1.0;
    notify();
    startDetached(removeJobAfter(id, state == JobState::done ? 3000ms : 8000ms));
}

QCoro::Task<> AppModel::removeJobAfter(QString id, std::chrono::milliseconds delay) {
    const QPointer<AppModel> self(this);
    co_await QCoro::sleepFor(delay);
    if (!self)
        co_return;
    _jobs.removeIf([&id](const TransferJob& row) { return row.id == id; });
    notify();
}

void AppModel::setAdvertisedName(QString name) {
    _advertisedName = std::move(name);
    notify();
}

QString AppModel::t(const QString& key) const {
    return L::t(key);
}

QString AppModel::f(const QString& key, const QStringList& args) const {
    return L::f(key, args);
}

QString AppModel::lang() const {
    return L::current();
}
