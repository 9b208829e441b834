// The app's place on the desktop: its menu entry in every language, the login
// start entry, the files a start is given, and what the window does when closed
// with background receiving on or off.
#include "app/desktop/DesktopSession.h"
#include "app/desktop/singleInstance.h"
#include "platform/applicationNames.h"
#include "platform/autostart.h"
#include "platform/notificationClicks.h"
#include "throwawayProfile.h"
#include "ui/L.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

namespace {

// Tests the app's place on the desktop against real files and DesktopSession: the installed menu
// entry, the login entry that setStartAtLogin writes, how command-line arguments become file
// paths, and what closing, activating and notification clicks do to a window. readText and
// entryValue read a desktop entry as plain text and pick one key's value out of it. validate runs
// an external checker only when it is on the PATH. main builds a ThrowawayProfile before the
// QApplication and calls setApplicationNames before the tests run, because the no-argument
// QSettings() used throughout depends on the application names. cleanup clears the settings and
// removes the login entry after each test, so no test sees another's state.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Returns the value from the first line that starts with the key followed by '='. Because '=' must
// come right after the key, "Name" does not match "Name[de]=…". For example, "Exec=marshlight %F"
// gives "marshlight %F". A missing key and an empty value both give an empty string, and lines are
// not trimmed.
QString entryValue(const QString& entry, const QString& key) {
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

// Runs a validator when it is installed; an empty string means it passed.
std::optional<QString> validate(const QString& program, const QStringList& arguments) {
    // A tool that is not installed yields nullopt, so callers skip that check instead of failing
    // it.
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    // Success needs both a normal exit and exit code 0. A crash or a nonzero code returns stdout
    // and stderr together as the failure text.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function and every data row. loginEntry and startAtLoginSwitch rely on
    // this, because they expect no entry and default settings at the start.
    void cleanup() {
        QSettings().clear();
        QFile::remove(autostartEntryPath());
    }

    // Name, generic name and comment in every language the app speaks, each
    // from the app's own tables, and the entry is valid.
    void menuEntry() {
        const QString path = QStringLiteral(DESKTOP_ENTRY);
        const QString entry = readText(path);
        QVERIFY(!entry.isEmpty());
        QCOMPARE(entryValue(entry, "Exec"), QStringLiteral("marshlight %F"));
        QCOMPARE(entryValue(entry, "Icon"), desktopAppId());
        QCOMPARE(QFileInfo(path).fileName(), desktopAppId() + ".desktop");
        QVERIFY(entryValue(entry, "Categories").contains("FileTransfer;"));
        // Maps the app's language codes to desktop-entry locale suffixes where the two differ. Any
        // other code is used unchanged, so "pt-BR" looks up "Name[pt_BR]", "de" looks up
        // "Name[de]" and "en" looks up plain "Name".
        const QMap<QString, QString> locales{
            {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"}, {"pt-BR", "pt_BR"}};
        for (const auto& language : L::languages()) {
            // Switching the current language makes L::t return the text that the entry should hold
            // for that locale.
            L::setCurrent(language.code);
            const QString suffix = language.code == "en"
                                       ? QString()
                                       : "[" + locales.value(language.code, language.code) + "]";
            QCOMPARE(entryValue(entry, "Name" + suffix), QStringLiteral("Marshlight"));
            QCOMPARE(entryValue(entry, "GenericName" + suffix), L::t("desktop.genericName"));
            QCOMPARE(entryValue(entry, "Comment" + suffix), L::t("desktop.comment"));
            QVERIFY(entryValue(entry, "Keywords" + suffix).endsWith(';'));
        }
        // Restores English so that later tests see the language this test started with.
        L::setCurrent("en");

        // nullopt (tool absent) skips the check, and an empty string means the validator passed.
        if (const auto failure = validate("desktop-file-validate", {path}))
            QVERIFY2(failure->isEmpty(), qPrintable(*failure));
        if (const auto failure =
                validate("appstreamcli", {"validate", "--no-net", QStringLiteral(METAINFO)}))
            QVERIFY2(failure->isEmpty(), qPrintable(*failure));
    }

    // The login entry starts exactly this program, however its path is spelled.
    void loginEntry_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/marshlight"
                               << "/usr/bin/marshlight";
        QTest::newRow("space") << "/opt/My Apps/marshlight"
                               << "\"/opt/My Apps/marshlight\"";
        // Expected values are the raw file text. Inside the double quotes a quote or dollar gets a
        // backslash, and then every backslash is doubled again, so a"b$c is written as a\\\"b\\$c.
        QTest::newRow("quote and dollar") << "/tmp/a\"b$c/marshlight"
                                          << "\"/tmp/a\\\\\"b\\\\$c/marshlight\"";
        QTest::newRow("backslash") << "/tmp/a\\b/marshlight"
                                   << "\"/tmp/a\\\\\\\\b/marshlight\"";
        // A percent sign is written as %% so it is not read as a field code such as %F.
        QTest::newRow("percent") << "/tmp/100%/marshlight"
                                 << "\"/tmp/100%%/marshlight\"";
    }
    void loginEntry() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        DesktopSession session;
        // Holds only because cleanup removed any entry left by an earlier row.
        QVERIFY(!session.startAtLogin());
        QVERIFY(setStartAtLogin(true, program));
        const QString entry = readText(autostartEntryPath());
        QCOMPARE(entryValue(entry, "Exec"), exec);
        QVERIFY(session.startAtLogin());
        if (const auto failure = validate("desktop-file-validate", {autostartEntryPath()}))
            QVERIFY2(failure->isEmpty(), qPrintable(*failure));
        QVERIFY(setStartAtLogin(false, program));
        // Switching off deletes the file rather than leaving a disabled entry behind.
        QVERIFY(!QFileInfo::exists(autostartEntryPath()));
        QVERIFY(!session.startAtLogin());
    }

    // The switch writes the entry and the setting; an entry the user removed
    // elsewhere shows as off.
    void startAtLoginSwitch() {
        DesktopSession session;
        session.setStartAtLogin(true);
        QVERIFY(QFileInfo(autostartEntryPath()).isFile());
        QCOMPARE(QSettings().value("startAtLogin").toString(), QStringLiteral("true"));
        // Removing the file outside the session makes startAtLogin read false, which shows the
        // getter consults the file and not the stored setting.
        QVERIFY(QFile::remove(autostartEntryPath()));
        QVERIFY(!session.startAtLogin());
        session.setStartAtLogin(false);
        QCOMPARE(QSettings().value("startAtLogin").toString(), QStringLiteral("true"));
    }

    // Off by default: closing the window ends the app. On: it stays, and the
    // choice is kept for the next start.
    void keepReceiving() {
        {
            // The block ends this session before a second one reads back the saved choice.
            DesktopSession session;
            QVERIFY(!session.keepReceiving());
            // Off by default means Qt's own default holds, and setKeepReceiving flips this flag to
            // match.
            QVERIFY(QGuiApplication::quitOnLastWindowClosed());
            session.setKeepReceiving(true);
            QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
            QCOMPARE(QSettings().value("keepReceiving").toString(), QStringLiteral("true"));
        }
        DesktopSession again;
        QVERIFY(again.keepReceiving());
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        again.setKeepReceiving(false);
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        // Any value other than the stored "true", such as this one, reads as off.
        QSettings().setValue("keepReceiving", "yes please");
        QVERIFY(!DesktopSession().keepReceiving());
    }

    // A closed (hidden) or minimized window comes back when the app is started again.
    void activateShowsTheWindow() {
        // The window starts unshown, so the first activate shows a window that was never opened.
        QWindow window;
        DesktopSession session;
        session.setWindow(&window);
        session.activate();
        QVERIFY(window.isVisible());
        window.close();
        QVERIFY(!window.isVisible());
        session.activate();
        QVERIFY(window.isVisible());
        window.showMinimized();
        session.activate();
        QVERIFY(window.visibility() != QWindow::Minimized);
    }

    void filesFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        // Relative arguments resolve against the current directory and are cleaned, and a trailing
        // slash is dropped ("/tmp/d/" gives "/tmp/d").
        const QString here = QDir::currentPath();
        QTest::newRow("none") << QStringList{"marshlight"} << QStringList{};
        QTest::newRow("absolute") << QStringList{"marshlight", "/home/kim/a b.txt", "/tmp/d/"}
                                  << QStringList{"/home/kim/a b.txt", "/tmp/d"};
        QTest::newRow("relative") << QStringList{"marshlight", "notes.txt", "../x"}
                                  << QStringList{here + "/notes.txt",
                                                 QDir::cleanPath(here + "/../x")};
        // A file URL is percent-decoded, so %20 becomes a space.
        QTest::newRow("file URL") << QStringList{"marshlight", "file:///tmp/a%20b.txt"}
                                  << QStringList{"/tmp/a b.txt"};
        // Without "//" after the scheme this argument counts as a relative file name and is kept
        // whole under the current directory.
        QTest::newRow("name that looks like a URL")
            << QStringList{"marshlight", "file:notes"} << QStringList{here + "/file:notes"};
    }
    void filesFromTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QCOMPARE(filesFromArguments(arguments), files);
    }

    // Only a click on one of our own notifications (its default action) counts,
    // once; it brings the window back even when it was closed.
    void notificationClickOpensTheWindow() {
        QWindow window;
        DesktopSession session;
        session.setWindow(&window);
        // The click handler lives as a child object of the session and is found by its type.
        auto* clicks = session.findChild<NotificationClicks*>();
        QVERIFY(clicks);
        QSignalSpy clicked(clicks, &NotificationClicks::clicked);
        // Calls the actionInvoked slot by name, the way an incoming notification signal would
        // reach it.
        const auto invoke = [clicks](uint id, const QString& action) {
            QMetaObject::invokeMethod(clicks, "actionInvoked", Q_ARG(uint, id),
                                      Q_ARG(QString, action));
        };
        // Marks id 41 as one of ours. Unknown id 40, and action "other" on id 41, must both be
        // ignored.
        NotificationClicks::remember(41);
        invoke(40, "default");
        invoke(41, "other");
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!window.isVisible());
        invoke(41, "default");
        QCOMPARE(clicked.count(), 1);
        QVERIFY(window.isVisible());
        // A remembered id counts only once, so a repeated click emits nothing.
        invoke(41, "default");
        QCOMPARE(clicked.count(), 1);
    }

    void filesWaitForTheWindow() {
        DesktopSession session;
        QSignalSpy offered(&session, &DesktopSession::filesToSendChanged);
        // An empty list emits nothing. The final count of 2 is one emission from offerFiles and
        // one from clearFilesToSend.
        session.offerFiles({});
        QCOMPARE(offered.count(), 0);
        session.offerFiles({"/tmp/a"});
        QCOMPARE(session.filesToSend(), QStringList{"/tmp/a"});
        session.clearFilesToSend();
        QVERIFY(session.filesToSend().isEmpty());
        QCOMPARE(offered.count(), 2);
    }
};

int main(int argc, char* argv[]) {
    const ThrowawayProfile profile;
    QApplication app(argc, argv);
    setApplicationNames();
    TestDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
