// The model's start-up from the settings store, the migration of old saved
// devices, the setters and the listeners, in a throwaway profile.
#include "app/AppModel.h"
#include "discovery/InProcessDnsSd.h"
#include "platform/applicationNames.h"
#include "throwawayProfile.h"
#include "ui/L.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using StringMap = QMap<QString, QString>;

namespace {

// The computer name most tests supply, and so the device name a fresh model is expected to take.
const QString computer = QStringLiteral("Studio PC");

// Each model gets its own InProcessDnsSd; the first lambda gives the computer name (none stands
// for a failed query), the second the host name.
AppModelSetup fixedNames(std::optional<QString> computerName, QString host) {
    AppModelSetup setup;
    setup.dnsSd = std::make_shared<InProcessDnsSd>();
    setup.names = {[computerName] { return computerName; }, [host] { return host; }};
    // Start-up without a receiver: these tests run outside the test namespace.
    setup.receiving = false;
    return setup;
}

// Reads a map stored as JSON text; a missing or unreadable value gives an empty map, and a
// non-string member becomes an empty string.
StringMap mapFromStore(const QString& key) {
    const QJsonObject object =
        QJsonDocument::fromJson(QSettings().value(key).toString().toUtf8()).object();
    StringMap map;
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), it.value().toString());
    return map;
}

// Empty means no keys, and the settings file is either absent or of zero bytes.
bool storeIsEmpty() {
    QSettings settings;
    QFile file(settings.fileName());
    return settings.allKeys().isEmpty() && (!file.exists() || file.size() == 0);
}

// A started model whose computer name is "Studio PC", with a listener that counts.
struct StartedModel {
    AppModel model{fixedNames(computer, QStringLiteral("studio"))};
    int notified = 0;
    StartedModel() {
        QCoro::waitFor(model.start());
        // The listener is added after start, so notified counts only what the test itself does.
        model.addListener([this] { ++notified; });
    }
};

// Awaits task and tells whether it failed with std::runtime_error. (Waiting on a
// task that throws before its first suspension directly would never return.)
QCoro::Task<bool> failsWithRuntimeError(QCoro::Task<> task) {
    try {
        // Awaiting inside a coroutine lets a throw from start land in the catch below rather than
        // escape waitFor.
        co_await std::move(task);
    } catch (const std::runtime_error&) {
        co_return true;
    }
    co_return false;
}

} // namespace

// Lets std::optional<QString> serve as a test-data column type.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestAppModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test: empties the store and deletes its file, and resets the language,
    // because L's current language is shared by the whole process and tests change it.
    void init() {
        QSettings settings;
        settings.clear();
        settings.sync();
        QFile::remove(settings.fileName());
        L::setCurrent(QStringLiteral("en"));
    }

    void firstRunUsesDefaultsAndWritesNothing() {
        AppModel model(fixedNames(computer, QStringLiteral("studio")));
        int notified = 0;
        model.addListener([&] { ++notified; });
        QSignalSpy changed(&model, &AppModel::changed);

        QCoro::waitFor(model.start());

        QCOMPARE(L::current(), L::systemDefault());
        QCOMPARE(model.deviceName(), computer);
        QCOMPARE(model.receiveMode(), ReceiveMode::everyone);
        QVERIFY(model.myDevices().isEmpty());
        QVERIFY(model.knownKeys().isEmpty());
        QVERIFY(model.deviceNames().isEmpty());
        QVERIFY(model.hasPrefs());
        // The save folder lies under HOME, which ThrowawayProfile points at a temporary folder.
        QCOMPARE(model.saveDir(), QDir::homePath() + QStringLiteral("/Downloads/Marshlight"));
        QVERIFY(QFileInfo(model.saveDir()).isDir());
        // Start-up notifies once, seen both by the listener and by the changed signal.
        QCOMPARE(notified, 1);
        QCOMPARE(changed.count(), 1);
        // Defaults are used but never written back to the store.
        QVERIFY(storeIsEmpty());
    }

    // A receive folder that cannot be made stops start-up at that step: the store
    // is open and the language chosen, but no name is loaded and nothing notifies.
    void receiveFolderFailureStopsStart() {
        // Downloads is replaced by a plain file, so the receive folder beneath it cannot be
        // created.
        const QString downloads = QDir::homePath() + QStringLiteral("/Downloads");
        QVERIFY(QDir(downloads).removeRecursively());
        QFile blocker(downloads);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppModel model(fixedNames(computer, QString()));
        int notified = 0;
        model.addListener([&] { ++notified; });

        // start is wrapped rather than awaited directly, since it may throw before its first
        // suspension.
        QVERIFY(QCoro::waitFor(failsWithRuntimeError(model.start())));

        // The blocker is removed at once so later tests can make their receive folder.
        QVERIFY(QFile::remove(downloads));
        QVERIFY(model.hasPrefs());
        QCOMPARE(L::current(), L::systemDefault());
        // Start stopped before loading a name, so it is empty although a computer name was
        // available.
        QCOMPARE(model.deviceName(), QString());
        QCOMPARE(notified, 0);
    }

    void storedValuesAreLoaded() {
        QSettings seed;
        seed.setValue("lang", "fr");
        seed.setValue("deviceName", "Attic");
        seed.setValue("receiveMode", "known");
        // knownKeys and deviceNames are stored as JSON text, myDevices as a string list.
        seed.setValue("knownKeys", R"({"Bob":"kb","Amy, Jr.":"ka"})");
        seed.setValue("myDevices", QStringList{"ka"});
        seed.setValue("deviceNames", R"({"ka":"Amy, Jr."})");
        seed.sync();

        AppModel model(fixedNames(computer, QString()));
        QCoro::waitFor(model.start());

        QCOMPARE(L::current(), QStringLiteral("fr"));
        QCOMPARE(model.deviceName(), QStringLiteral("Attic"));
        QCOMPARE(model.receiveMode(), ReceiveMode::known);
        QCOMPARE(model.knownKeys(), (StringMap{{"Bob", "kb"}, {"Amy, Jr.", "ka"}}));
        QCOMPARE(model.myDevices(), QStringList{"ka"});
        QCOMPARE(model.deviceNames(), (StringMap{{"ka", "Amy, Jr."}}));
    }

    void receiveModeFromStore_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ReceiveMode>("expected");
        QTest::newRow("everyone") << "everyone" << ReceiveMode::everyone;
        QTest::newRow("known") << "known" << ReceiveMode::known;
        QTest::newRow("off") << "off" << ReceiveMode::off;
        // Only the exact lower-case names are read; anything else, a number included, falls back
        // to everyone.
        QTest::newRow("capitalised") << "Known" << ReceiveMode::everyone;
        QTest::newRow("padded") << " off" << ReceiveMode::everyone;
        QTest::newRow("ordinal") << "2" << ReceiveMode::everyone;
        QTest::newRow("empty") << "" << ReceiveMode::everyone;
    }
    // Each row seeds only receiveMode in an emptied store and starts a fresh model.
    void receiveModeFromStore() {
        QFETCH(QString, stored);
        QFETCH(ReceiveMode, expected);
        QSettings seed;
        seed.setValue("receiveMode", stored);
        seed.sync();

        AppModel model(fixedNames(computer, QString()));
        QCoro::waitFor(model.start());
        QCOMPARE(model.receiveMode(), expected);
    }

    // Stored maps that cannot be read leave the map empty, silently, and write nothing.
    void damagedMapsGiveEmptyMaps_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        // Every damaged form is tried under both map keys.
        for (const char* key : {"knownKeys", "deviceNames"}) {
            const QByteArray k(key);
            QTest::newRow(k + " not JSON") << key << QVariant("{\"Bob\":");
            QTest::newRow(k + " array") << key << QVariant(R"(["Bob","kb"])");
            // One member that is not a string empties the whole map, not just that entry.
            QTest::newRow(k + " number member") << key << QVariant(R"({"Bob":"kb","Amy":7})");
            QTest::newRow(k + " null member") << key << QVariant(R"({"Bob":null})");
            QTest::newRow(k + " nested member") << key << QVariant(R"({"Bob":{"k":"kb"}})");
            QTest::newRow(k + " string") << key << QVariant(R"("Bob")");
            QTest::newRow(k + " empty") << key << QVariant("");
            // A list of strings where a single string belongs.
            QTest::newRow(k + " list") << key << QVariant(QStringList{"{}", "{}"});
        }
    }
    void damagedMapsGiveEmptyMaps() {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QSettings seed;
        seed.setValue(key, stored);
        seed.sync();

        AppModel model(fixedNames(computer, QString()));
        QCoro::waitFor(model.start());
        QVERIFY(model.knownKeys().isEmpty());
        QVERIFY(model.deviceNames().isEmpty());
        QVERIFY(model.myDevices().isEmpty());
        // The damaged value stays in the store untouched and no other key is written.
        QCOMPARE(QSettings().allKeys(), QStringList{key});
    }

    void migration_data() {
        QTest::addColumn<QString>("knownKeys");
        QTest::addColumn<std::optional<QStringList>>("myDevices");
        QTest::addColumn<QString>("deviceNames");
        QTest::addColumn<QStringList>("expectedDevices");
        QTest::addColumn<StringMap>("expectedNames");
        // Whether the migration is expected to rewrite myDevices and deviceNames in the store.
        QTest::addColumn<bool>("written");

        // With no stored list, every pinned key is adopted, ordered by its pinned name: Alice
        // before Bob gives P, Q.
        QTest::newRow("missing list adopts pinned devices, sorted by name")
            << R"({"Bob":"Q","Alice":"P"})" << std::optional<QStringList>() << QString()
            << QStringList{"P", "Q"} << StringMap{{"P", "Alice"}, {"Q", "Bob"}} << true;
        // Names compare by code unit, so "Zed" with its capital sorts before "bob" and P leads.
        QTest::newRow("code-unit order puts capitals first")
            << R"({"bob":"Q","Zed":"P"})" << std::optional<QStringList>() << QString()
            << QStringList{"P", "Q"} << StringMap{{"P", "Zed"}, {"Q", "bob"}} << true;
        // A list entry matching a pinned name ("Alice") becomes its key P and keeps the name; "R"
        // matches no name and stays as it is.
        QTest::newRow("name entries become keys, others stay")
            << R"({"Alice":"P"})" << std::optional(QStringList{"Alice", "R"}) << QString()
            << QStringList{"P", "R"} << StringMap{{"P", "Alice"}} << true;
        // Converting "Alice" to P overwrites the stored name "Old" for P.
        QTest::newRow("the new name replaces an earlier one")
            << R"({"Alice":"P"})" << std::optional(QStringList{"Alice"}) << R"({"P":"Old"})"
            << QStringList{"P"} << StringMap{{"P", "Alice"}} << true;
        // Entries already keyed need no migration, so nothing is written.
        QTest::newRow("entries saved by key are kept")
            << R"({"Alice":"P"})" << std::optional(QStringList{"P"}) << R"({"P":"Alice"})"
            << QStringList{"P"} << StringMap{{"P", "Alice"}} << false;
        // "P" is both a pinned name and the key it maps to; the entry stays and gets no name
        // entry.
        QTest::newRow("a name pinned to itself is kept")
            << R"({"P":"P"})" << std::optional(QStringList{"P"}) << QString() << QStringList{"P"}
            << StringMap{} << false;
        // An existing empty list is not refilled from the pinned devices.
        QTest::newRow("an empty stored list stays empty")
            << R"({"Alice":"P"})" << std::optional(QStringList{}) << QString() << QStringList{}
            << StringMap{} << false;
        QTest::newRow("nothing pinned, nothing saved")
            << QString() << std::optional<QStringList>() << QString() << QStringList{}
            << StringMap{} << false;
    }
    void migration() {
        QFETCH(QString, knownKeys);
        QFETCH(std::optional<QStringList>, myDevices);
        QFETCH(QString, deviceNames);
        QFETCH(QStringList, expectedDevices);
        QFETCH(StringMap, expectedNames);
        QFETCH(bool, written);
        {
            // Scoped so the QSettings destructor writes the seed out before the model reads the
            // store.
            QSettings seed;
            // Only non-empty inputs are seeded, so an empty string in a row means the key is
            // absent.
            if (!knownKeys.isEmpty())
                seed.setValue("knownKeys", knownKeys);
            if (myDevices)
                seed.setValue("myDevices", *myDevices);
            if (!deviceNames.isEmpty())
                seed.setValue("deviceNames", deviceNames);
        }

        AppModel model(fixedNames(computer, QString()));
        QCoro::waitFor(model.start());

        QCOMPARE(model.myDevices(), expectedDevices);
        QCOMPARE(model.deviceNames(), expectedNames);
        QSettings store;
        if (written) {
            QCOMPARE(store.value("myDevices").toStringList(), expectedDevices);
            QCOMPARE(mapFromStore("deviceNames"), expectedNames);
        } else {
            // When nothing is written, each key is present exactly when the row seeded it.
            QCOMPARE(store.contains("myDevices"), myDevices.has_value());
            QCOMPARE(store.contains("deviceNames"), !deviceNames.isEmpty());
        }
        // Pinned keys are never rewritten by the migration.
        QCOMPARE(store.value("knownKeys").toString(), knownKeys);
    }

    void defaultName_data() {
        QTest::addColumn<std::optional<QString>>("computerName");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("computer name") << std::optional<QString>("Lab Mac") << "other"
                                       << "Lab Mac";
        // An empty computer name gives fallbackComputerName, not the host name.
        QTest::newRow("empty computer name")
            << std::optional<QString>("") << "other" << fallbackComputerName();
        // Without a computer name the host is used, with every ".local" removed and hyphens turned
        // into spaces: "a.local-b.local" becomes "a-b", then "a b".
        QTest::newRow("failed query, mDNS host") << std::optional<QString>() << "lab-mac.local"
                                                 << "lab mac";
        QTest::newRow("failed query, every .local") << std::optional<QString>() << "a.local-b.local"
                                                    << "a b";
        QTest::newRow("failed query, plain host") << std::optional<QString>() << "studio"
                                                  << "studio";
    }
    void defaultName() {
        QFETCH(std::optional<QString>, computerName);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        AppModel model(fixedNames(computerName, host));
        // defaultName works before start and gives the same name that start then adopts.
        QCOMPARE(QCoro::waitFor(model.defaultName()), expected);
        QCoro::waitFor(model.start());
        QCOMPARE(model.deviceName(), expected);
        // A default name is used but never stored.
        QVERIFY(!QSettings().contains("deviceName"));
    }

    void setDeviceName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new name") << "Attic"
                                  << "Attic";
        // Blanks, tabs included, are trimmed before the name is compared.
        QTest::newRow("blanks around") << "  Attic \t"
                                       << "Attic";
        // A name that is blank after trimming is ignored and the old name kept.
        QTest::newRow("blanks only") << "   " << computer;
        QTest::newRow("empty") << "" << computer;
        QTest::newRow("current name") << computer << computer;
        QTest::newRow("current name with blanks") << " " + computer + " " << computer;
    }
    void setDeviceName() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        StartedModel started;
        // Only a real change notifies and writes; setting the current name again does neither.
        const bool changes = expected != computer;

        QCoro::waitFor(started.model.setDeviceName(name));

        QCOMPARE(started.model.deviceName(), expected);
        QCOMPARE(started.notified, changes ? 1 : 0);
        QSettings store;
        QCOMPARE(store.contains("deviceName"), changes);
        if (changes)
            QCOMPARE(store.value("deviceName").toString(), expected);
    }

    void setReceiveModeStoresItsName_data() {
        QTest::addColumn<ReceiveMode>("mode");
        QTest::addColumn<QString>("stored");
        QTest::newRow("known") << ReceiveMode::known << "known";
        QTest::newRow("off") << ReceiveMode::off << "off";
        QTest::newRow("everyone") << ReceiveMode::everyone << "everyone";
    }
    void setReceiveModeStoresItsName() {
        QFETCH(ReceiveMode, mode);
        QFETCH(QString, stored);
        StartedModel started;
        QCoro::waitFor(started.model.setReceiveMode(mode));
        QCOMPARE(started.model.receiveMode(), mode);
        // Stored as its lower-case name, the only form the store is read back in.
        QCOMPARE(QSettings().value("receiveMode").toString(), stored);
        QCOMPARE(started.notified, 1);

        // What was stored is what the next start reads.
        AppModel next(fixedNames(computer, QString()));
        QCoro::waitFor(next.start());
        QCOMPARE(next.receiveMode(), mode);
    }

    void setLangSwitchesAtOnceAndPersists() {
        StartedModel started;
        QCoro::waitFor(started.model.setLang(QStringLiteral("de")));
        QCOMPARE(L::current(), QStringLiteral("de"));
        QCOMPARE(started.model.lang(), QStringLiteral("de"));
        QCOMPARE(QSettings().value("lang").toString(), QStringLiteral("de"));
        QCOMPARE(started.notified, 1);
    }

    // Before start-up has opened the store, setters change the model only.
    void settersBeforeStartWriteNothing() {
        // Not started, so no store is open; setters still change values and notify once each.
        AppModel model(fixedNames(computer, QString()));
        int notified = 0;
        model.addListener([&] { ++notified; });
        QCoro::waitFor(model.setDeviceName(QStringLiteral("Attic")));
        QCoro::waitFor(model.setReceiveMode(ReceiveMode::off));
        QCoro::waitFor(model.setLang(QStringLiteral("ja")));
        QCOMPARE(model.deviceName(), QStringLiteral("Attic"));
        QCOMPARE(model.receiveMode(), ReceiveMode::off);
        QCOMPARE(L::current(), QStringLiteral("ja"));
        QCOMPARE(notified, 3);
        // Nothing reaches the store before start.
        QVERIFY(storeIsEmpty());
    }

    void listenersRunInOrderAndCanBeRemoved() {
        AppModel model(fixedNames(computer, QString()));
        QStringList calls;
        // Captured by reference so the first listener sees the id assigned after it was added.
        AppModel::ListenerId second = 0;
        model.addListener([&] {
            calls << "first";
            model.removeListener(second); // removed during a notification: not called
        });
        second = model.addListener([&] { calls << "second"; });
        model.addListener([&] { calls << "third"; });
        QSignalSpy changed(&model, &AppModel::changed);

        // Listeners run in the order added, and one removed by an earlier listener during the same
        // notification is skipped; changed fires once.
        model.notify();
        QCOMPARE(calls, (QStringList{"first", "third"}));
        QCOMPARE(changed.count(), 1);
    }
};

int main(int argc, char* argv[]) {
    // Created before the application object, so HOME and the XDG folders already point at the
    // temporary folder.
    const ThrowawayProfile profile;
    QGuiApplication app(argc, argv);
    // Set before any test opens a QSettings.
    setApplicationNames();
    TestAppModel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appmodel.moc"
