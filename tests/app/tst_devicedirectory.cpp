// Saved devices, their names, their match with discovered peers, pins and
// pairing with older devices, against the in-process DNS-SD service.
#include "app/stringMap.h"
#include "modelFixture.h"
#include "platform/applicationNames.h"
#include "throwawayProfile.h"
#include "ui/L.h"

#include <QGuiApplication>

using StringMap = QMap<QString, QString>;

namespace {

// Three distinct 64-character keys. The tests rely only on their differing from one another and
// from every name used.
const QString keyP = QString(64, QLatin1Char('a'));
const QString keyQ = QString(64, QLatin1Char('b'));
const QString keyR = QString(64, QLatin1Char('c'));

// One fake peer to advertise. It has its service name and the name it carries. Its key is absent
// for a peer that advertises none.
struct Visible {
    QString serviceName;
    QString name;
    std::optional<QString> key;
};

// Writes the three stored lists the model reads at start-up, then syncs them, so a model built
// afterwards in the same profile finds them.
void store(const StringMap& knownKeys, const StringMap& deviceNames, const QStringList& myDevices) {
    QSettings settings;
    settings.setValue("knownKeys", encodeStringMap(knownKeys));
    settings.setValue("deviceNames", encodeStringMap(deviceNames));
    settings.setValue("myDevices", myDevices);
    settings.sync();
}

// Reads a stored map back. Yields an empty map when the setting is missing or its text does not
// decode.
StringMap storedMap(const QString& key) {
    return decodeStringMap(QSettings().value(key).toString()).value_or(StringMap{});
}

// Devices on the network, and a started model that sees all of them.
struct Scene {
    // The fakes are created before the model starts, so its discovery finds them. Keyed fakes get
    // 5 as their third argument and keyless ones get 3, the slot the version-four test fills with
    // 4. The constructor waits until the model sees every service name.
    explicit Scene(const QList<Visible>& visible) {
        QStringList names;
        for (const Visible& v : visible) {
            devices.push_back(
                std::make_unique<FakeDevice>(v.serviceName, v.name, v.key ? 5 : 3, v.key));
            names.append(v.serviceName);
        }
        started = std::make_unique<StartedModel>();
        QTRY_VERIFY(sees(started->model, names));
    }
    AppModel& model() { return started->model; }

    // Declared before started, so the model is destroyed before the fakes it watches.
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::unique_ptr<StartedModel> started;
};

} // namespace

// Lets QTest data columns hold these types.
Q_DECLARE_METATYPE(QList<Visible>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDeviceDirectory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each test starts from an empty profile in English. Stored values cannot leak between tests,
    // and the texts compared later are the English ones.
    void init() {
        freshProfile();
        L::setCurrent(QStringLiteral("en"));
    }

    void onlinePeerRaw_data() {
        QTest::addColumn<QList<Visible>>("visible");
        QTest::addColumn<StringMap>("knownKeys");
        QTest::addColumn<StringMap>("deviceNames");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected"); // service name, "" for none

        const Visible attic{"Attic", "Attic", keyP};
        // The recorded name "Den" is also carried by Impostor, but Attic advertises keyP itself,
        // so the key decides.
        QTest::newRow("by key, although another peer carries the recorded name")
            << QList<Visible>{{"Impostor", "Den", keyQ}, attic} << StringMap{}
            << StringMap{{keyP, "Den"}} << keyP << "Attic";
        QTest::newRow("by name") << QList<Visible>{{"Old", "Old", std::nullopt}} << StringMap{}
                                 << StringMap{} << "Old"
                                 << "Old";
        // "Old (2)" is matched as a service name, even though that peer's name is "Old".
        QTest::newRow("by service name") << QList<Visible>{{"Old (2)", "Old", std::nullopt}}
                                         << StringMap{} << StringMap{} << "Old (2)"
                                         << "Old (2)";
        // Nothing called "Study" is on the network. The pin under that name holds keyQ, which Den
        // now advertises, so Den is returned.
        QTest::newRow("renamed, found by the key pinned under the old name")
            << QList<Visible>{{"Den", "Den", keyQ}} << StringMap{{"Study", keyQ}} << StringMap{}
            << "Study"
            << "Den";
        // Attic advertises no key, so only the recorded name "Attic" for keyP can match it.
        QTest::newRow("saved by key, advertising no key now")
            << QList<Visible>{{"Attic", "Attic", std::nullopt}} << StringMap{}
            << StringMap{{keyP, "Attic"}} << keyP << "Attic";
        // Nothing advertises keyR or the name "Cellar". The Study pin is for keyQ, which Attic
        // does not carry.
        QTest::newRow("no match") << QList<Visible>{attic} << StringMap{{"Study", keyQ}}
                                  << StringMap{{keyR, "Cellar"}} << keyR << "";
    }

    void onlinePeerRaw() {
        QFETCH(QList<Visible>, visible);
        QFETCH(StringMap, knownKeys);
        QFETCH(StringMap, deviceNames);
        QFETCH(QString, id);
        QFETCH(QString, expected);
        // The id is also stored as the only saved device.
        store(knownKeys, deviceNames, {id});
        Scene scene(visible);
        const auto peer = scene.model().onlinePeerRaw(id);
        QCOMPARE(peer ? peer->serviceName : QString(), expected);
        // Unprobed peers count as online; the name shown is the discovered one.
        QCOMPARE(scene.model().isOnline(id), !expected.isEmpty());
        // In the first row this gives "Attic", not the recorded "Den".
        if (peer)
            QCOMPARE(scene.model().displayName(id), peer->name);
    }

    // keyP has a recorded name, so that is shown. keyQ has none, so its id is shown. With nothing
    // on the network, neither is online.
    void displayNameFallsBackToRecordedNameThenId() {
        store({}, {{keyP, "Attic"}}, {keyP, keyQ});
        StartedModel started;
        QCOMPARE(started.model.displayName(keyP), QString("Attic"));
        QCOMPARE(started.model.displayName(keyQ), keyQ);
        QVERIFY(!started.model.isOnline(keyP));
    }

    void listedDevicesHideThisDevice() {
        StartedModel started;
        // The first model creates this device's key in the profile. The second model, started
        // after the lists are stored, reads the same key.
        const QString own = *started.model.deviceKey();
        store({}, {}, {"Attic", "Studio PC", own, keyP});
        StartedModel again;
        // Both this device's key and "Studio PC", this device's own name, are left out.
        QCOMPARE(again.model.listedDevices(), (QStringList{"Attic", keyP}));
        QCoro::waitFor(again.model.setDeviceName("Lab"));
        // Once this device is named "Lab", the saved "Studio PC" is another device and is listed
        // again.
        QCOMPARE(again.model.listedDevices(), (QStringList{"Attic", "Studio PC", keyP}));
    }

    void nearbyPeersLeaveOutSavedAndPinned() {
        // Plain is saved by name and keyP by key; keyQ is pinned under "Somewhere".
        store({{"Somewhere", keyQ}}, {}, {"Plain", keyP});
        Scene scene({{"Plain", "Plain", std::nullopt},
                     {"Keyed", "Keyed", keyP},
                     {"Pinned", "Pinned", keyQ},
                     {"Named", "Plain", keyR},
                     {"New", "New", std::nullopt},
                     {"Fresh", "Fresh", keyR}});
        QStringList nearby;
        for (const Peer& peer : scene.model().nearbyPeers())
            nearby.append(peer.serviceName);
        // Keyed, Pinned and Plain are known. Named carries the saved name "Plain" and drops out
        // too. Fresh shares keyR with Named but stays. The expected order is not the order of
        // creation.
        QCOMPARE(nearby, (QStringList{"Fresh", "New"}));
    }

    void addDeviceRefusesOwnAndKnown() {
        StartedModel started;
        AppModel& model = started.model;
        // Neither this device's key nor its own name can be added.
        for (const QString& id : {*model.deviceKey(), QString("Studio PC")})
            QCoro::waitFor(model.addDevice(id, "Me"));
        QCOMPARE(started.notified, 0);
        QVERIFY(!QSettings().contains("myDevices"));

        // A second add of the same key changes nothing: one notification only, and the first name
        // is kept.
        QCoro::waitFor(model.addDevice(keyP, "Attic"));
        QCoro::waitFor(model.addDevice(keyP, "Other"));
        QCOMPARE(started.notified, 1);
        QCOMPARE(QSettings().value("myDevices").toStringList(), QStringList{keyP});
        QCOMPARE(storedMap("deviceNames"), (StringMap{{keyP, "Attic"}}));
    }

    // kept is knownKeys after the removal. written says whether the stored knownKeys text was
    // rewritten.
    void removeDeviceClearsItsPins_data() {
        QTest::addColumn<StringMap>("knownKeys");
        QTest::addColumn<StringMap>("kept");
        QTest::addColumn<bool>("written");
        QTest::newRow("pinned under its recorded name")
            << StringMap{{"Attic", keyP}, {"Den", keyQ}} << StringMap{{"Den", keyQ}} << true;
        // Both pins hold keyP, so both go, whatever name they sit under.
        QTest::newRow("pinned under other names")
            << StringMap{{"Old", keyP}, {"Older", keyP}} << StringMap{} << true;
        // Nothing refers to keyP, so nothing should be written back.
        QTest::newRow("no pins") << StringMap{{"Den", keyQ}} << StringMap{{"Den", keyQ}} << false;
    }

    void removeDeviceClearsItsPins() {
        QFETCH(StringMap, knownKeys);
        QFETCH(StringMap, kept);
        QFETCH(bool, written);
        store(knownKeys, {{keyP, "Attic"}, {keyQ, "Den"}}, {keyP, keyQ});
        // Stored indented: a write by the model turns it into compact JSON.
        const QString indented = " " + encodeStringMap(knownKeys);
        // The model must still read this value: in the row with no pins, its knownKeys come back
        // intact.
        QSettings().setValue("knownKeys", indented);
        StartedModel started;
        QCoro::waitFor(started.model.removeDevice(keyP));
        QCOMPARE(started.model.myDevices(), QStringList{keyQ});
        QCOMPARE(started.model.deviceNames(), (StringMap{{keyQ, "Den"}}));
        QCOMPARE(QSettings().value("myDevices").toStringList(), QStringList{keyQ});
        QCOMPARE(storedMap("deviceNames"), (StringMap{{keyQ, "Den"}}));
        QCOMPARE(QSettings().value("knownKeys").toString() != indented, written);
        QCOMPARE(started.model.knownKeys(), kept);
        // A removal notifies exactly once.
        QCOMPARE(started.notified, 1);
    }

    void removeDeviceByNameClearsPinsOfThatName() {
        // Both saved entries are names that have pins, so start-up migrates each to its key.
        store({{"Old", keyP}, {"Den", keyQ}}, {}, {"Old", "Den"});
        StartedModel started;
        // The migration turned "Old" into keyP with its name recorded.
        QCOMPARE(started.model.myDevices(), (QStringList{keyP, keyQ}));
        QCoro::waitFor(started.model.removeDevice(keyP));
        // The pin under "Old" held keyP and is cleared with it. The Den pin stays.
        QCOMPARE(started.model.knownKeys(), (StringMap{{"Den", keyQ}}));
        QCOMPARE(storedMap("knownKeys"), (StringMap{{"Den", keyQ}}));
    }

    void pairingAnOlderDeviceSavesItByName() {
        // A keyless fake, so no key can be saved.
        Scene scene({{"Attic", "Attic", std::nullopt}});
        QCoro::waitFor(scene.model().pairDevice(scene.model().peers().first()));
        QCOMPARE(scene.model().myDevices(), QStringList{"Attic"});
        QCOMPARE(scene.model().deviceNames(), (StringMap{{"Attic", "Attic"}}));
        // Pairing leaves no job row, and once saved the device is no longer offered as nearby.
        QVERIFY(scene.model().jobs().isEmpty());
        QVERIFY(scene.model().nearbyPeers().isEmpty());
    }

    // Built directly, since Scene makes only 3 or 5. Although this fake has a key, it is still
    // saved by service name.
    void pairingAVersionFourDeviceSavesItByName() {
        FakeDevice device("Den", "Den", 4, keyQ);
        StartedModel started;
        QTRY_VERIFY(sees(started.model, {"Den"}));
        QCoro::waitFor(started.model.pairDevice(started.model.peers().first()));
        QCOMPARE(started.model.myDevices(), QStringList{"Den"});
        QVERIFY(started.model.jobs().isEmpty());
    }

    // "Attic" is pinned to keyQ, but the peer called Attic advertises keyP.
    void pairingADeviceWithAnotherPinnedKeyFailsAtOnce() {
        store({{"Attic", keyQ}}, {}, {});
        Scene scene({{"Attic", "Attic", keyP}});
        QCoro::waitFor(scene.model().pairDevice(scene.model().peers().first()));
        QCOMPARE(scene.model().jobs().size(), 1);
        const TransferJob job = scene.model().jobs().first();
        QVERIFY(job.isPair && job.outgoing);
        QCOMPARE(job.title, QString("Waiting for Attic to accept…"));
        // The row is marked failed with the changed-identity text. The last check waits for the
        // failed row to leave the list.
        QCOMPARE(job.state, JobState::failed);
        QCOMPARE(*job.error, L::t("err.identityChanged"));
        QVERIFY(scene.model().myDevices().isEmpty());
        QTRY_VERIFY(scene.model().jobs().isEmpty());
    }

    void pairingSkipsThisDeviceAndSavedOnes() {
        // keyP is already saved, and "Studio PC" is this device's own name.
        store({}, {}, {keyP});
        Scene scene({{"Attic", "Attic", keyP}, {"Studio PC", "Studio PC", std::nullopt}});
        for (const Peer& peer : scene.model().peers())
            QCoro::waitFor(scene.model().pairDevice(peer));
        QCOMPARE(scene.model().myDevices(), QStringList{keyP});
        QVERIFY(scene.model().jobs().isEmpty());
    }

    // Each row runs against the same store: keyP and "Old" saved, and keyQ pinned under
    // "Elsewhere".
    void isKnownSender_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<bool>("known");
        QTest::newRow("saved key") << "Anyone" << std::optional(keyP) << true;
        QTest::newRow("saved name, no key") << "Old" << std::optional<QString>() << true;
        // A saved name is enough, even when the key it sends is unknown.
        QTest::newRow("saved name, unknown key") << "Old" << std::optional(keyR) << true;
        // A pinned key counts, whatever name the sender gives.
        QTest::newRow("key pinned for any name") << "Other" << std::optional(keyQ) << true;
        QTest::newRow("unknown name, no key") << "Other" << std::optional<QString>() << false;
        QTest::newRow("unknown key") << "Other" << std::optional(keyR) << false;
    }

    void isKnownSender() {
        QFETCH(QString, from);
        QFETCH(std::optional<QString>, key);
        QFETCH(bool, known);
        store({{"Elsewhere", keyQ}}, {}, {keyP, "Old"});
        StartedModel started;
        QCOMPARE(started.model.isKnownSender(from, key), known);
    }
};

int main(int argc, char* argv[]) {
    // Declared before the application, so the profile is set up first and outlives it.
    const ThrowawayProfile profile;
    QGuiApplication app(argc, argv);
    // Application names are set before any test opens QSettings.
    setApplicationNames();
    TestDeviceDirectory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicedirectory.moc"
