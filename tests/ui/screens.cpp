// Saves a PNG of every screen of the window: the panel with online and offline
// devices, running, finished and failed transfers and received files; each dialog
// and sheet; the settings and language pages; the panel in German and Japanese.
// usage: marshlight-screens OUTPUT_DIR   (QT_QUICK_CONTROLS_MATERIAL_THEME picks the scheme)
#include "ScriptedBackend.h"
#include "app/PanelModel.h"
#include "app/exposeToQml.h"
#include "jobRow.h"
#include "platform/SystemColorScheme.h"
#include "platform/applicationNames.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Both leading fields take the display name; passing nullopt leaves the key empty, which the
// add-device shots use to show a peer without a key.
Peer peer(const QString& name, std::optional<QString> key) {
    return Peer{name, name, QStringLiteral("192.168.1.20"), 40123, 5, std::move(key)};
}

// Three devices (one with a keyed peer, one with a keyless peer, one with no peer), a running, a
// done and a failed transfer, and five inbox entries dated from 20 seconds to 40 days before now,
// so each row gets a different relative time.
PanelState busyPanel() {
    const QDateTime now = QDateTime::currentDateTime();
    PanelState s;
    s.deviceName = QStringLiteral("Studio PC");
    s.advertisedName = QStringLiteral("Studio PC");
    s.port = 40411;
    s.devices = {
        {QStringLiteral("k1"), QStringLiteral("Attic laptop"),
         peer(QStringLiteral("Attic laptop"), QStringLiteral("5e2a91c07d4b33f0"))},
        {QStringLiteral("Kitchen"), QStringLiteral("Kitchen"),
         peer(QStringLiteral("Kitchen"), std::nullopt)},
        {QStringLiteral("k3"), QStringLiteral("Cellar NAS"), std::nullopt},
    };
    s.jobs = {
        jobRow(QStringLiteral("1"), QStringLiteral("Holiday 2026.mov"),
               QStringLiteral("Attic laptop"), true, 0.42, JobState::running, std::nullopt, false,
               qint64(1'843'000'000)),
        jobRow(QStringLiteral("2"), QStringLiteral("3 items"), QStringLiteral("Kitchen"), false,
               1.0, JobState::done, std::nullopt, false, qint64(5'200'000)),
        jobRow(QStringLiteral("3"), QStringLiteral("report.pdf"), QStringLiteral("Attic laptop"),
               true, 0.7, JobState::failed,
               QStringLiteral("Connection closed before the transfer finished"), false,
               qint64(2'400'000)),
    };
    s.inbox = {
        {QStringLiteral("/home/a/Downloads/Marshlight/IMG_0412.HEIC"), QStringLiteral("Kitchen"),
         now.addSecs(-20), 2400000, false},
        {QStringLiteral("/home/a/Downloads/Marshlight/Tax documents"),
         QStringLiteral("Attic laptop"), now.addSecs(-3 * 60), 0, true},
        {QStringLiteral("/home/a/Downloads/Marshlight/minutes.pdf"), QString(),
         now.addSecs(-5 * 3600), 184000, false},
        {QStringLiteral("/home/a/Downloads/Marshlight/site-backup.zip"), QString(), now.addDays(-3),
         912000000, false},
        {QStringLiteral("/home/a/Downloads/Marshlight/notes"), QString(), now.addDays(-40), 1200,
         false},
    };
    return s;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    setApplicationNames();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Exit code 2 marks a usage error, apart from 1, which main returns when the QML fails to
    // load, the window is never exposed, or any screenshot fails to save.
    if (argc < 2) {
        std::fprintf(stderr, "usage: marshlight-screens OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Reads the same variable the Material style uses, defaulting to Light, only to suffix file
    // names: with Dark, the panel shot is panel-dark.png.
    const QString scheme =
        qEnvironmentVariable("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light").toLower();

    L::setCurrent(QStringLiteral("en"));
    ScriptedBackend backend;
    PanelModel panel(backend, PanelModel::Timings{1ms, 3000ms, 500ms},
                     [] { return QDateTime::currentDateTime(); });
    SystemColorScheme colors;
    exposeToQml(panel, colors);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    window->resize(520, 860);
    if (!QTest::qWaitForWindowExposed(window))
        return 1;

    int failures = 0;
    // Waits 700 ms, saves to OUTPUT_DIR as NAME-SCHEME.png, counts a failed save instead of
    // stopping, and prints the path either way, so the output lists every file the run meant to
    // write.
    const auto shoot = [&](const QString& name) {
        QTest::qWait(700); // transitions end, layouts settle
        const QString file = QStringLiteral("%1/%2-%3.png").arg(out, name, scheme);
        if (!window->grabWindow().save(file))
            ++failures;
        std::printf("%s\n", qPrintable(file));
    };
    // Backs out of nested pages or sheets before the next step; the language page, for one, is
    // opened from inside settings.
    const auto escape = [&] {
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(window, Qt::Key_Escape);
            QTest::qWait(250);
        }
    };
    // Calls a QML function on the root window by name; a default-constructed QVariant is invalid,
    // so leaving out the argument selects the call without one.
    const auto call = [&](const char* function, const QVariant& argument = {}) {
        if (argument.isValid())
            QMetaObject::invokeMethod(window, function, Q_ARG(QVariant, argument));
        else
            QMetaObject::invokeMethod(window, function);
    };

    // Taken while the backend still returns a default PanelState.
    shoot(QStringLiteral("panel-empty"));

    // Listeners learn of the new state only through notify(), so it must follow every edit of
    // current.
    backend.current = busyPanel();
    backend.notify();
    // Progress over a few seconds, so the running row shows its speed.
    for (int i = 0; i < 12; ++i) {
        QTest::qWait(100);
        backend.current.jobs[0].progress += 0.01;
        backend.notify();
    }
    shoot(QStringLiteral("panel"));

    const QVariantMap attic{{QStringLiteral("id"), QStringLiteral("k1")},
                            {QStringLiteral("name"), QStringLiteral("Attic laptop")}};
    call("pickAndSend", attic);
    shoot(QStringLiteral("sheet-send"));
    escape();
    call("confirmRemove", attic);
    shoot(QStringLiteral("dialog-remove"));
    escape();
    call("itemMenu", QVariantMap{{QStringLiteral("path"), QStringLiteral("/x/minutes.pdf")},
                                 {QStringLiteral("name"), QStringLiteral("minutes.pdf")}});
    shoot(QStringLiteral("sheet-item"));
    escape();

    // The nearby list is emptied before the sheet opens and filled with two peers, one without a
    // key, after the first shot.
    backend.current.nearby = {};
    call("showAddDevice");
    shoot(QStringLiteral("sheet-add-scanning"));
    backend.current.nearby = {
        peer(QStringLiteral("Living room TV box"), QStringLiteral("9f00c3e1aa")),
        peer(QStringLiteral("Old netbook"), std::nullopt)};
    backend.notify();
    shoot(QStringLiteral("sheet-add"));
    escape();

    IncomingRequest transfer;
    transfer.id = QStringLiteral("r1");
    transfer.from = QStringLiteral("Attic laptop");
    transfer.key = QStringLiteral("5e2a91c07d4b33f0");
    transfer.name = QStringLiteral("Holiday photos");
    transfer.fileCount = 128;
    transfer.size = 734000000;
    // Each request dialog is shown by putting a single request in the state and notifying; the
    // list is cleared afterwards so later shots start with no pending request.
    backend.current.requests = {transfer};
    backend.notify();
    shoot(QStringLiteral("dialog-request"));
    escape();
    // plain and pairing copy transfer: plain drops the key and changes sender and payload, while
    // pairing keeps everything but its id and sets pair.
    IncomingRequest plain = transfer;
    plain.id = QStringLiteral("r2");
    plain.key.reset();
    plain.from = QStringLiteral("Old netbook");
    plain.name = QStringLiteral("notes.txt");
    plain.fileCount = 1;
    plain.size = 1200;
    IncomingRequest pairing = transfer;
    pairing.id = QStringLiteral("r3");
    pairing.pair = true;
    backend.current.requests = {plain};
    backend.notify();
    shoot(QStringLiteral("dialog-request-unencrypted"));
    escape();
    backend.current.requests = {pairing};
    backend.notify();
    shoot(QStringLiteral("dialog-pair"));
    escape();
    backend.current.requests.clear();
    backend.notify();

    call("openSettings");
    shoot(QStringLiteral("settings"));
    call("openLanguages");
    shoot(QStringLiteral("language"));
    escape();

    // Each pass goes through backend.setLang, which logs, sets the language and notifies, then
    // shoots panel and settings with the code in the name, such as panel-de-light.png.
    for (const QString& code : {QStringLiteral("de"), QStringLiteral("ja"), QStringLiteral("th")}) {
        backend.setLang(code);
        shoot(QStringLiteral("panel-") + code);
        call("openSettings");
        shoot(QStringLiteral("settings-") + code);
        escape();
    }
    // Every shot is still attempted; any failed save turns the exit code into 1.
    return failures == 0 ? 0 : 1;
}
