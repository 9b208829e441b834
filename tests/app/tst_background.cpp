// Receiving with the window closed, through the real programs: the window runs
// on an X server of its own and is closed the way a window manager passes on the
// user's close button (WM_DELETE_WINDOW); a second device is marshlight-cli
// with a profile of its own. The desktop's notification and tray services are
// stand-ins on a session bus of the test's own.
#include "avahiTools.h"
#include "cliProcess.h"
#include "ui/L.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace {

const QString appName = QStringLiteral("Desk");
const QString cliName = QStringLiteral("Laptop");

// What a desktop shows notifications with: it keeps every Notify call.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;
    static constexpr uint firstId = 41;

public Q_SLOTS:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        shown.append({app, summary, body, actions});
        return firstId + uint(shown.size()) - 1;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}

Q_SIGNALS:
    // Sent to every client, as some servers do: the user chose an action.
    void ActionInvoked(uint id, const QString& action);
};

// What a desktop's tray listens with: a host is there, items register here.
class FakeTrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }
    QStringList items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        items.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
};

// A helper process that reports how to reach it on its first output line.
std::optional<QString> firstLine(QProcess& process, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine() && !deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning)
            return std::nullopt;
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    if (!process.canReadLine())
        return std::nullopt;
    return QString::fromUtf8(process.readLine()).trimmed();
}

// The X server seen as a window manager sees it.
class XDisplay {
public:
    explicit XDisplay(const QString& display)
        : _connection(xcb_connect(display.toLocal8Bit().constData(), nullptr)) {
        if (xcb_connection_has_error(_connection))
            return;
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        _pid = atom("_NET_WM_PID");
        _protocols = atom("WM_PROTOCOLS");
        _delete = atom("WM_DELETE_WINDOW");
    }
    ~XDisplay() { xcb_disconnect(_connection); }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool isOpen() const { return _root != 0; }

    // The shown top-level window of the process, if any.
    std::optional<xcb_window_t> shownWindowOf(qint64 pid) {
        using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)>;
        Tree tree(xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr),
                  &free);
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (isShown(children[i]) && pidOf(children[i]) == pid)
                return children[i];
        }
        return std::nullopt;
    }

    // What a window manager sends when the user clicks the close button.
    void askToClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = _protocols;
        event.data.data32[0] = _delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(_connection, false, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(_connection);
    }

private:
    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(_connection,
                                  xcb_intern_atom(_connection, false, uint16_t(strlen(name)), name),
                                  nullptr),
            &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    bool isShown(xcb_window_t window) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
            xcb_get_window_attributes_reply(
                _connection, xcb_get_window_attributes(_connection, window), nullptr),
            &free);
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    qint64 pidOf(xcb_window_t window) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(
                _connection,
                xcb_get_property(_connection, false, window, _pid, XCB_ATOM_CARDINAL, 0, 1),
                nullptr),
            &free);
        if (!reply || xcb_get_property_value_length(reply.get()) != 4)
            return -1;
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    }

    xcb_connection_t* _connection;
    xcb_window_t _root = 0;
    xcb_atom_t _pid = XCB_ATOM_NONE;
    xcb_atom_t _protocols = XCB_ATOM_NONE;
    xcb_atom_t _delete = XCB_ATOM_NONE;
};

QString settingsFile(const QTemporaryDir& home) {
    return home.filePath(".config/Marshlight/Marshlight.conf");
}

QString keyOf(const QTemporaryDir& home) {
    const CliResult id = runCli(home.path(), {"id"});
    return id.code == 0 && id.lines.size() == 1 ? id.lines.first() : QString();
}

// What pairing leaves in a profile: the other device saved under its key with
// its name, and its key pinned for that name.
void rememberPaired(const QTemporaryDir& home, const QString& name, const QString& key) {
    QSettings settings(settingsFile(home), QSettings::IniFormat);
    settings.setValue("knownKeys", QString("{\"%1\":\"%2\"}").arg(name, key));
    settings.setValue("myDevices", QStringList{key});
    settings.setValue("deviceNames", QString("{\"%1\":\"%2\"}").arg(key, name));
}

} // namespace

class TestBackground : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!insideTestNamespace())
            QSKIP("needs the isolated namespace of scripts/netns-run");
        L::setCurrent("en");

        // A session bus of our own, with the desktop's stand-ins on it before
        // the window starts (Qt looks for a tray host once, at start).
        sessionBus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                         "--address=unix:path=" + busDir.filePath("bus")});
        const auto address = firstLine(sessionBus, 10000);
        QVERIFY2(address, "dbus-daemon did not start");
        QDBusConnection bus = QDBusConnection::connectToBus(*address, "test-session");
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &notifications,
                                   QDBusConnection::ExportAllSlots |
                                       QDBusConnection::ExportAllSignals));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        QVERIFY(bus.registerObject("/StatusNotifierWatcher", &trayWatcher,
                                   QDBusConnection::ExportAllContents));
        QVERIFY(bus.registerService("org.kde.StatusNotifierWatcher"));

        xServer.start("Xvfb",
                      {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        const auto display = firstLine(xServer, 20000);
        QVERIFY2(display, "Xvfb did not start");
        x = std::make_unique<XDisplay>(":" + *display);
        QVERIFY(x->isOpen());

        // The programs started from here on find both (and a private runtime folder).
        qputenv("DBUS_SESSION_BUS_ADDRESS", address->toUtf8());
        qputenv("DISPLAY", ":" + display->toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_RUNTIME_DIR", busDir.path().toUtf8());

        for (const auto& [home, name] : {std::pair{&appHome, appName}, {&cliHome, cliName}}) {
            QCOMPARE(runCli(home->path(), {"set", "name", name}).code, 0);
            QCOMPARE(runCli(home->path(), {"set", "lang", "en"}).code, 0);
        }
        const QString appKey = keyOf(appHome);
        const QString cliKey = keyOf(cliHome);
        QVERIFY(!appKey.isEmpty() && !cliKey.isEmpty());
        // As an earlier pairing would have left both profiles.
        rememberPaired(appHome, cliName, cliKey);
        rememberPaired(cliHome, appName, appKey);
        QCOMPARE(runCli(appHome.path(), {"set", "mode", "known"}).code, 0);
        QSettings(settingsFile(appHome), QSettings::IniFormat).setValue("keepReceiving", "true");
    }

    void cleanupTestCase() {
        app.reset();
        for (QProcess* helper : {&xServer, &sessionBus}) {
            helper->terminate();
            helper->waitForFinished(5000);
        }
    }

    // Closed the way a user closes it, the window goes away and the app stays,
    // with its icon in the tray and its device still on the network.
    void closingTheWindowKeepsTheAppRunning() {
        AvahiBrowse avahi;
        app = std::make_unique<Cli>(appHome.path(), QStringList{}, QStringLiteral(MARSHLIGHT_APP));
        const qint64 pid = app->process().processId();
        std::optional<xcb_window_t> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = x->shownWindowOf(pid)).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(avahi.listed(appName), 30000);

        x->askToClose(*window);
        QTRY_VERIFY_WITH_TIMEOUT(!x->shownWindowOf(pid), 10000);
        QTest::qWait(1000);
        QVERIFY2(app->process().state() == QProcess::Running, qPrintable(app->errors()));
        QVERIFY(avahi.listed(appName));
        QTRY_COMPARE_WITH_TIMEOUT(trayWatcher.items.size(), 1, 10000);
        const QDBusConnection bus = QDBusConnection::connectToBus(QString(), "test-session");
        QCOMPARE(bus.interface()->servicePid(trayWatcher.items.first().section('/', 0, 0)).value(),
                 uint(pid));
    }

    // A paired device's file is taken without asking and arrives whole.
    void knownSenderArrives() {
        QVERIFY(app && app->process().state() == QProcess::Running);
        const QString source = cliHome.filePath("photo.raw");
        QByteArray bytes(700 * 1024 + 3, Qt::Uninitialized);
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        const CliResult send = runCli(cliHome.path(), {"send", "--to", appName, source}, 60000);
        QVERIFY2(send.code == 0, qPrintable(send.errors));
        QFile received(appHome.filePath("Downloads/Marshlight/photo.raw"));
        QVERIFY(received.open(QIODevice::ReadOnly));
        QVERIFY(received.readAll() == bytes);
        QVERIFY(notifications.shown.isEmpty());
        QVERIFY(x->shownWindowOf(app->process().processId()) == std::nullopt);
    }

    // With every sender asked, a request while the window is closed reaches the
    // user as a desktop notification naming the sender; clicking it (and not
    // another app's) brings the window back. Nothing arrives unanswered.
    void askedRequestNotifies() {
        QVERIFY(app && app->process().state() == QProcess::Running);
        // Goes to the running window's instance, as the settings page would.
        QCOMPARE(runCli(appHome.path(), {"set", "mode", "everyone"}).code, 0);
        const QString source = cliHome.filePath("notes.txt");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("asked first\n");
        }
        Cli sender(cliHome.path(), {"send", "--to", appName, source});
        QTRY_COMPARE_WITH_TIMEOUT(notifications.shown.size(), 1, 30000);
        const FakeNotifications::Shown& shown = notifications.shown.first();
        QCOMPARE(shown.app, QStringLiteral("Marshlight"));
        QCOMPARE(shown.summary, L::f("req.title", {cliName}));
        QCOMPARE(shown.body, QStringLiteral("notes.txt"));
        QVERIFY(shown.actions.contains("default"));
        QVERIFY(sender.process().state() == QProcess::Running);

        const qint64 pid = app->process().processId();
        emit notifications.ActionInvoked(FakeNotifications::firstId + 1, "default");
        QTest::qWait(1000);
        QVERIFY(!x->shownWindowOf(pid));
        emit notifications.ActionInvoked(FakeNotifications::firstId, "default");
        QTRY_VERIFY_WITH_TIMEOUT(x->shownWindowOf(pid).has_value(), 10000);

        QVERIFY(sender.process().state() == QProcess::Running);
        sender.stop();
        QVERIFY(!QFile::exists(appHome.filePath("Downloads/Marshlight/notes.txt")));
        QVERIFY(app->process().state() == QProcess::Running);
    }

private:
    QTemporaryDir busDir;
    QTemporaryDir appHome;
    QTemporaryDir cliHome;
    QProcess sessionBus;
    QProcess xServer;
    std::unique_ptr<XDisplay> x;
    FakeNotifications notifications;
    FakeTrayWatcher trayWatcher;
    std::unique_ptr<Cli> app;
};

QTEST_GUILESS_MAIN(TestBackground)
#include "tst_background.moc"
