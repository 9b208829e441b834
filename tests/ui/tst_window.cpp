// The window against a scripted backend, driven as a person would: the panel's
// sections and rows, the dialogs and sheets, the settings and language pages,
// keyboard use and the accessible names of every control.
#include "../app/throwawayProfile.h"
#include "ScriptedBackend.h"
#include "app/PanelModel.h"
#include "app/desktop/DesktopSession.h"
#include "app/exposeToQml.h"
#include "jobRow.h"
#include "platform/SystemColorScheme.h"
#include "platform/applicationNames.h"
#include "platform/autostart.h"

#include <QAccessible>
#include <QApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace std::chrono_literals;

// Both name fields carry the same given name; only the optional key differs between the tests that
// use this.
Peer peer(const QString& name, std::optional<QString> key = std::nullopt) {
    return Peer{name, name, QStringLiteral("127.0.0.1"), 4000, 5, std::move(key)};
}

// A pending request from "Attic" with a fixed name, count and size, so requestDialogs can compare
// the dialog texts exactly; 1200000 bytes shows as "1.2 MB".
IncomingRequest request(const QString& id, bool pair, std::optional<QString> key) {
    IncomingRequest r;
    r.id = id;
    r.from = QStringLiteral("Attic");
    r.key = std::move(key);
    r.name = QStringLiteral("holiday.jpg");
    r.fileCount = 3;
    r.size = 1200000;
    r.pair = pair;
    return r;
}

} // namespace

// The real QML window is loaded once in initTestCase and kept for every test; a test sets
// backend.current, calls update() and then finds items by objectName in the scene, while init and
// cleanup bring the state and the window back to the bare panel between tests.
class TestWindow : public QObject {
    Q_OBJECT

    ScriptedBackend backend;
    // Created in initTestCase and exposed to QML before the engine loads Main.qml.
    std::unique_ptr<PanelModel> panel;
    SystemColorScheme scheme;
    // A pointer so that the engine is made only after the QML registrations in initTestCase.
    std::unique_ptr<QQmlApplicationEngine> engine;
    // The single root object of the engine, set once in initTestCase.
    QQuickWindow* window = nullptr;
    // Registered as the Desktop singleton; tests also call offerFiles and read keepReceiving on it
    // directly.
    DesktopSession desktop;

    // Makes the scripted backend report its current state; the panel model passes it on to the
    // view.
    void update() { backend.notify(); }

    // Items of the scene in drawing order; delegates of repeaters have no QObject parent.
    static void collect(QQuickItem* item, QList<QQuickItem*>& out) {
        out << item;
        for (QQuickItem* child : item->childItems())
            collect(child, out);
    }
    // The walk starts one level above the content item when there is one, so items placed beside
    // it, such as popup contents, are found too.
    QList<QQuickItem*> sceneItems() const {
        QList<QQuickItem*> all;
        collect(window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                    : window->contentItem(),
                all);
        return all;
    }
    // isVisible is false when any ancestor is hidden, so items of closed popups and pages that are
    // not shown drop out.
    QList<QQuickItem*> visible(const QString& name) const {
        QList<QQuickItem*> items;
        for (QQuickItem* item : sceneItems()) {
            if (item->objectName() == name && item->isVisible())
                items << item;
        }
        return items;
    }
    // Null when the scene does not settle within 3 s or when zero or several visible items carry
    // the name, so a check on the result catches both missing and duplicated items.
    QQuickItem* one(const QString& name) const {
        if (!QTest::qWaitFor([this] { return idle(); }, 3000))
            return nullptr;
        const auto items = visible(name);
        return items.size() == 1 ? items.first() : nullptr;
    }
    // A scene still moving after 3 s counts as not gone, so this is true only once the scene is
    // idle and nothing visible has the name.
    bool gone(const QString& name) const {
        return QTest::qWaitFor([this] { return idle(); }, 3000) && visible(name).isEmpty();
    }
    // Open popups (dialogs and sheets) of that name.
    QList<QObject*> popups(const QString& name) const {
        QList<QObject*> open;
        for (QObject* popup : window->findChildren<QObject*>(name)) {
            if (popup->property("opened").toBool() || popup->property("visible").toBool())
                open << popup;
        }
        return open;
    }
    // Waits until no page or popup is moving, so items are where they will stay.
    bool idle() const {
        // The stack's busy property is true while a page push or pop is animating.
        if (window->findChild<QObject*>(QStringLiteral("stack"))->property("busy").toBool())
            return false;
        // An object whose opened and visible properties differ is in an open or close transition,
        // for example already visible but not yet opened.
        for (QObject* object : window->findChildren<QObject*>()) {
            const QVariant opened = object->property("opened");
            if (opened.isValid() && object->property("visible").toBool() != opened.toBool())
                return false;
        }
        return true;
    }
    // Waits for an idle scene, then samples the item's scene position every 20 ms, at most 50
    // times, until two samples in a row match, and only then presses at its centre.
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
        QVERIFY(item);
        QTRY_VERIFY(idle());
        // Layouts settle on the next frame: wait until the item stays where it is.
        QPointF before;
        for (int i = 0; i < 50; ++i) {
            const QPointF now = item->mapToScene(QPointF());
            if (i > 0 && now == before)
                break;
            before = now;
            QTest::qWait(20);
        }
        // The press goes to the window at the item's centre mapped to scene coordinates, so
        // whatever lies on top at that point gets it, as with a real pointer.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // A person's click: the button is held for a moment.
        QTest::mousePress(window, button, {}, centre.toPoint());
        QTest::qWait(40);
        QTest::mouseRelease(window, button, {}, centre.toPoint());
    }
    // Each character goes through toLatin1, so only Latin-1 text can be typed this way.
    void typeText(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }
    // A null item gives an empty string, so a comparison with an expected text fails instead of
    // crashing.
    QString text(QQuickItem* item) const {
        return item ? item->property("text").toString() : QString();
    }
    // Lets a refresh of the view model (and the queued dialog openings) happen.
    void settle() { QTest::qWait(30); }

private Q_SLOTS:
    // Everything here is made once for the whole run; init and cleanup reset the state and the
    // window between tests.
    void initTestCase() {
        L::setCurrent(QStringLiteral("en"));
        // The clock lambda gives the model the real current time for ages; pullToRefresh expects a
        // rescan that never ends to keep the indicator on for at least the second and third of
        // these durations added up, 220 ms.
        panel = std::make_unique<PanelModel>(backend, PanelModel::Timings{1ms, 200ms, 20ms},
                                             [] { return QDateTime::currentDateTime(); });
        exposeToQml(*panel, scheme);
        qmlRegisterSingletonInstance("Marshlight", 1, 0, "Desktop", &desktop);
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
        // Main.qml must load to exactly one root object, and that object must be a window, or none
        // of the tests can run.
        QCOMPARE(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        QVERIFY(window);
        // 520 × 780 is the size widthRule returns to and the layout the other tests expect.
        window->resize(520, 780);
        // Items get their geometry only once the window is exposed, and clicks need it.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // Each test starts in English from a state holding only a device name and a port, with no
    // recorded calls; settle lets the view take up that empty state.
    void init() {
        L::setCurrent(QStringLiteral("en"));
        // A default PanelState drops the devices, jobs, inbox items and requests left by the test
        // before.
        backend.current = PanelState{};
        backend.current.deviceName = QStringLiteral("Studio");
        backend.current.port = 40000;
        // calls is the log of backend calls the tests compare, so it must start empty.
        backend.calls.clear();
        update();
        settle();
    }

    void cleanup() {
        // Back to the bare panel: close what is open, leave pushed pages.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(window, Qt::Key_Escape);
            QTest::qWait(20);
        }
        // Afterwards the stack must hold only the panel page, and no request dialog or add-device
        // sheet may still be open, or the next test would find them.
        QTRY_COMPARE(
            window->findChild<QObject*>(QStringLiteral("stack"))->property("depth").toInt(), 1);
        QTRY_VERIFY(popups(QStringLiteral("requestDialog")).isEmpty());
        QTRY_VERIFY(popups(QStringLiteral("addDeviceSheet")).isEmpty());
    }

    // With no saved devices a single row invites the user to add one; tapping it opens the
    // add-device sheet.
    void emptyDevicesRowOpensTheAddDeviceSheet() {
        QVERIFY(visible(QStringLiteral("deviceRow")).isEmpty());
        QCOMPARE(text(one(QStringLiteral("emptyDevicesRow"))),
                 QStringLiteral("No devices yet — tap “Add device”."));
        click(one(QStringLiteral("emptyDevicesRow")));
        QTRY_COMPARE(popups(QStringLiteral("addDeviceSheet")).size(), 1);
        // Opening the sheet made exactly one backend call, a rescan.
        QCOMPARE(backend.calls, QStringList{QStringLiteral("rescan")});
        // Scanning text until a peer appears, then a row, without reopening.
        QTRY_VERIFY(one(QStringLiteral("scanningText")));
        // A peer that appears while the sheet is open replaces the scanning text with a row in the
        // same sheet.
        backend.current.nearby = {peer(QStringLiteral("Kitchen"), QStringLiteral("0123456789"))};
        update();
        QTRY_VERIFY(one(QStringLiteral("nearbyRow")));
        QVERIFY(gone(QStringLiteral("scanningText")));
        click(one(QStringLiteral("nearbyRow")));
        QTRY_VERIFY(popups(QStringLiteral("addDeviceSheet")).isEmpty());
        // Tapping a nearby row closes the sheet and asks the backend to pair, naming the peer.
        QCOMPARE(backend.calls.last(), QStringLiteral("pair Kitchen"));
    }

    // The transfers header is shown only while the job list is not empty.
    void transfersSectionOnlyWithJobs() {
        QVERIFY(gone(QStringLiteral("jobsHeader")));
        // Three jobs: a running pairing, a finished reception and a failed send.
        backend.current.jobs = {
            jobRow(QStringLiteral("1"), QStringLiteral("pairing"), QStringLiteral("Attic"), true,
                   0.0, JobState::running, std::nullopt, true),
            jobRow(QStringLiteral("2"), QStringLiteral("b.bin"), QStringLiteral("Attic"), false,
                   1.0, JobState::done),
            jobRow(QStringLiteral("3"), QStringLiteral("c.bin"), QStringLiteral("Attic"), true, 0.4,
                   JobState::failed, QStringLiteral("Write failed")),
        };
        update();
        QTRY_VERIFY(one(QStringLiteral("jobsHeader")));
        QTRY_COMPARE(visible(QStringLiteral("jobRow")).size(), 3);
        // A running pairing shows a bar at zero and 0 %, and no cancel button.
        QCOMPARE(visible(QStringLiteral("jobPercent")).size(), 1);
        QCOMPARE(text(one(QStringLiteral("jobPercent"))), QStringLiteral("0%"));
        QCOMPARE(visible(QStringLiteral("jobProgress")).size(), 1);
        QVERIFY(visible(QStringLiteral("cancelButton")).isEmpty());
        // Only the two ended rows show a status; the running pairing has none.
        QStringList statuses;
        for (QQuickItem* status : visible(QStringLiteral("jobStatus")))
            statuses << text(status);
        QCOMPARE(statuses, (QStringList{QStringLiteral("Received ← Attic"),
                                        QStringLiteral("Failed: Write failed")}));
        // Emptying the job list hides the header again.
        backend.current.jobs.clear();
        update();
        QTRY_VERIFY(gone(QStringLiteral("jobsHeader")));
    }

    // A running send with known total bytes shows a rate once progress samples come in, and its
    // cancel button calls the backend with the job id.
    void runningSendShowsRateAndCancels() {
        TransferJob job = jobRow(QStringLiteral("7"), QStringLiteral("big.iso"),
                                 QStringLiteral("Attic"), true, 0.0, JobState::running);
        // With 5 % of 400 MB every 100 ms, the rate is about 200 MB/s; the test checks only the
        // unit and the shape of the text, since the timing varies.
        job.totalBytes = 400'000'000;
        backend.current.jobs = {job};
        update();
        QTRY_VERIFY(one(QStringLiteral("jobProgress")));
        // Progress changes only the jobs; the other lists are not sent again.
        QSignalSpy jobsSent(panel.get(), &PanelModel::jobsChanged);
        QSignalSpy othersSent(panel.get(), &PanelModel::devicesChanged);
        QSignalSpy inboxSent(panel.get(), &PanelModel::inboxChanged);
        // Eight updates 100 ms apart, progress rising by 0.05 each time to 0.4.
        for (int i = 1; i <= 8; ++i) {
            QTest::qWait(100);
            backend.current.jobs[0].progress = i * 0.05;
            update();
        }
        QTRY_VERIFY(one(QStringLiteral("jobRate")));
        // At least one jobsChanged per update.
        QTRY_VERIFY(jobsSent.count() >= 8);
        // The device and inbox lists did not change, so their signals must not fire at all.
        QCOMPARE(othersSent.count(), 0);
        QCOMPARE(inboxSent.count(), 0);
        // 5 % of 400 MB every 100 ms.
        const QString rate = text(one(QStringLiteral("jobRate")));
        QVERIFY2(rate.contains(QStringLiteral(" MB/s · ")) &&
                     rate.endsWith(QStringLiteral(" s left")),
                 qPrintable(rate));
        click(one(QStringLiteral("cancelButton")));
        QCOMPARE(backend.calls.last(), QStringLiteral("cancel 7"));
    }

    // Two running jobs at full progress, one sent and one received: both read "Finishing…", with
    // an indeterminate bar and neither percentage nor rate.
    void finishingRowsShowThatTheyGoOn() {
        backend.current.jobs = {jobRow(QStringLiteral("7"), QStringLiteral("big.iso"),
                                       QStringLiteral("Attic"), true, 1.0, JobState::running),
                                jobRow(QStringLiteral("8"), QStringLiteral("photos"),
                                       QStringLiteral("Attic"), false, 1.0, JobState::running)};
        update();
        QTRY_COMPARE(visible(QStringLiteral("jobStatus")).size(), 2);
        for (QQuickItem* status : visible(QStringLiteral("jobStatus")))
            QCOMPARE(text(status), QStringLiteral("Finishing…"));
        QVERIFY(visible(QStringLiteral("jobPercent")).isEmpty());
        QVERIFY(visible(QStringLiteral("jobRate")).isEmpty());
        for (QQuickItem* bar : visible(QStringLiteral("jobProgress")))
            QVERIFY(bar->property("indeterminate").toBool());
        // The sender may still give up waiting; the receiver is past stopping.
        QCOMPARE(visible(QStringLiteral("cancelButton")).size(), 1);
        // The only cancel button belongs to the outgoing job 7.
        click(one(QStringLiteral("cancelButton")));
        QCOMPARE(backend.calls.last(), QStringLiteral("cancel 7"));
    }

    // A running reception can be cancelled by keyboard alone, and once ended by this side its row
    // shows a plain "Cancelled".
    void receptionCancelsFromTheKeyboardAndEndsNeutral() {
        TransferJob job = jobRow(QStringLiteral("5"), QStringLiteral("photos"),
                                 QStringLiteral("Attic"), false, 0.2, JobState::running);
        backend.current.jobs = {job};
        update();
        QTRY_VERIFY(one(QStringLiteral("cancelButton")));
        QQuickItem* button = one(QStringLiteral("cancelButton"));
        // The button's name is read through QAccessible, as a screen reader would read it.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Cancel transfer"));
        // Tab is pressed up to 20 times, stopping as soon as the cancel button has focus.
        for (int i = 0; i < 20 && !button->hasActiveFocus(); ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(button->hasActiveFocus());
        // Space presses the focused button.
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_COMPARE(backend.calls.last(), QStringLiteral("cancel 5"));

        // Ended by this side's cancel: no error text, no error colour.
        job.state = JobState::failed;
        job.error = QStringLiteral("Cancelled");
        job.cancelled = true;
        backend.current.jobs = {job};
        update();
        QTRY_VERIFY(one(QStringLiteral("jobStatus")));
        QCOMPARE(text(one(QStringLiteral("jobStatus"))), QStringLiteral("Cancelled"));
        QVERIFY(gone(QStringLiteral("cancelButton")));
        // The tone is compared with two fixed colours; the first is the tone the delete choice has
        // in itemMenuDeletesWithoutConfirmation.
        const QColor tone = one(QStringLiteral("jobRow"))->property("tone").value<QColor>();
        QVERIFY(tone != QColor(QStringLiteral("#BA1A1A")));
        QVERIFY(tone != QColor(QStringLiteral("#2F6FED")));
    }

    // A saved device with no peer is offline: its row is disabled and reads "Offline", yet its
    // remove button stays enabled and asks before removing.
    void offlineDeviceKeepsItsRemoveButton() {
        backend.current.devices = {
            SavedDevice{QStringLiteral("k1"), QStringLiteral("Attic"),
                        peer(QStringLiteral("Attic"), QStringLiteral("abcdef0123"))},
            SavedDevice{QStringLiteral("k2"), QStringLiteral("Cellar"), std::nullopt},
        };
        update();
        QTRY_COMPARE(visible(QStringLiteral("deviceRow")).size(), 2);
        QVERIFY(gone(QStringLiteral("emptyDevicesRow")));
        // Rows and hints come in the order of the device list.
        const auto rows = visible(QStringLiteral("deviceRow"));
        const auto hints = visible(QStringLiteral("deviceHint"));
        QVERIFY(rows[0]->isEnabled());
        QVERIFY(!rows[1]->isEnabled());
        // The online device's hint shows its key cut to eight characters.
        QCOMPARE(text(hints[0]), QStringLiteral("Tap to send files or photos · Key abcdef01"));
        QCOMPARE(text(hints[1]), QStringLiteral("Offline"));
        // The offline row does nothing when tapped; its remove button still works.
        click(rows[1]);
        settle();
        // Tapping the disabled row opened no choice sheet.
        QVERIFY(popups(QStringLiteral("choice_files")).isEmpty());
        const auto removes = visible(QStringLiteral("removeButton"));
        QCOMPARE(removes.size(), 2);
        QVERIFY(removes[1]->isEnabled());
        click(removes[1]);
        QTRY_COMPARE(popups(QStringLiteral("confirmRemoveDialog")).size(), 1);
        // Cancel keeps the device; closing without a button keeps it too.
        click(one(QStringLiteral("keepButton")));
        QTRY_VERIFY(popups(QStringLiteral("confirmRemoveDialog")).isEmpty());
        click(removes[1]);
        QTRY_COMPARE(popups(QStringLiteral("confirmRemoveDialog")).size(), 1);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(popups(QStringLiteral("confirmRemoveDialog")).isEmpty());
        // Neither way of closing the dialog called the backend.
        QVERIFY(backend.calls.isEmpty());
        click(removes[1]);
        QTRY_VERIFY(one(QStringLiteral("confirmButton")));
        click(one(QStringLiteral("confirmButton")));
        // Confirming removes by the saved device's key, not by its name.
        QTRY_COMPARE(backend.calls, QStringList{QStringLiteral("remove k2")});
    }

    // Tapping an online device opens a sheet with three choices: files, media and folder.
    void onlineDeviceOffersFilesPhotosAndFolders() {
        backend.current.devices = {SavedDevice{QStringLiteral("k1"), QStringLiteral("Attic"),
                                               peer(QStringLiteral("Attic"))}};
        update();
        QTRY_VERIFY(one(QStringLiteral("deviceRow")));
        click(one(QStringLiteral("deviceRow")));
        QTRY_VERIFY(one(QStringLiteral("choice_files")));
        QVERIFY(one(QStringLiteral("choice_media")));
        QVERIFY(one(QStringLiteral("choice_folder")));
        // Closing the sheet opens no picker and sends nothing.
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(gone(QStringLiteral("choice_files")));
        // The file picker exists in the window but was never shown.
        QVERIFY(!window->findChild<QObject*>(QStringLiteral("filePicker"))
                     ->property("visible")
                     .toBool());
        // A drop of files is sent as they are; a drop of web addresses is not taken.
        QVERIFY(!panel->acceptsDrop({QUrl(QStringLiteral("https://example.org/a"))}));
        QVERIFY(panel->acceptsDrop({QUrl::fromLocalFile(QStringLiteral("/tmp/a"))}));
        // send accepts both file URLs and plain paths; the backend gets local paths joined by "|",
        // spaces kept, and the device's name looked up from its key.
        panel->send(QStringLiteral("k1"),
                    {QUrl::fromLocalFile(QStringLiteral("/tmp/a b")), QStringLiteral("/tmp/c")});
        QCOMPARE(backend.calls, QStringList{QStringLiteral("send Attic /tmp/a b|/tmp/c")});
    }

    // 39 items keep the header hint to the folder line; the 40th adds the "latest 40" line.
    void inboxHintAtTheLimit() {
        const QDateTime now = QDateTime::currentDateTime();
        // 39 one-byte items dated now.
        for (int i = 0; i < 39; ++i)
            backend.current.inbox << InboxItem{QStringLiteral("/r/%1.txt").arg(i), QString(), now,
                                               1, false};
        update();
        QTRY_COMPARE(visible(QStringLiteral("inboxRow")).size(), 39);
        auto* header = one(QStringLiteral("inboxHeader"));
        QCOMPARE(header->property("hint").toString(),
                 QStringLiteral("Also in Downloads › Marshlight"));
        // The 40th item reaches the limit checked in inboxHints, so the header hint changes.
        backend.current.inbox << InboxItem{QStringLiteral("/r/x.txt"), QString(), now, 1, false};
        update();
        QTRY_VERIFY(header->property("hint").toString().startsWith(
            QStringLiteral("Showing the latest 40 · ")));
        QVERIFY(gone(QStringLiteral("emptyInboxRow")));
    }

    // A file row shows size, sender and age, opens its menu on a right click, and its delete
    // choice calls the backend without a confirmation dialog.
    void itemMenuDeletesWithoutConfirmation() {
        backend.current.inbox = {InboxItem{QStringLiteral("/r/REPORT.PDF"), QStringLiteral("Attic"),
                                           QDateTime::currentDateTime().addSecs(-61), 2000, false}};
        update();
        QTRY_VERIFY(one(QStringLiteral("inboxRow")));
        QCOMPARE(text(one(QStringLiteral("inboxSubtitle"))),
                 QStringLiteral("2.0 KB · from Attic · 1 min ago"));
        // The upper-case PDF name still picks the pdf icon.
        QCOMPARE(one(QStringLiteral("inboxIcon"))->property("name").toString(),
                 QStringLiteral("file-pdf-outline"));
        // A right click opens the menu, as a long press does.
        click(one(QStringLiteral("inboxRow")), Qt::RightButton);
        QTRY_VERIFY(one(QStringLiteral("choice_delete")));
        // Only the delete choice carries this tone; share does not.
        QCOMPARE(one(QStringLiteral("choice_delete"))->property("tone").value<QColor>(),
                 QColor(QStringLiteral("#BA1A1A")));
        QVERIFY(one(QStringLiteral("choice_share"))->property("tone").value<QColor>() !=
                QColor(QStringLiteral("#BA1A1A")));
        click(one(QStringLiteral("choice_delete")));
        QTRY_COMPARE(backend.calls, QStringList{QStringLiteral("delete /r/REPORT.PDF")});
        QVERIFY(popups(QStringLiteral("confirmRemoveDialog")).isEmpty());
    }

    // The title names the sender; for a send, the body gives the name, then count and size, then
    // the key cut to eight characters, or, without a key, an empty line and a warning; a pairing
    // request explains itself and shows the key.
    void requestDialogs_data() {
        QTest::addColumn<bool>("pair");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("with key") << false << "0123456789abcdef"
                                  << "Attic wants to send you"
                                  << "holiday.jpg\n3 file(s) · 1.2 MB\nKey 01234567";
        QTest::newRow("without key") << false << ""
                                     << "Attic wants to send you"
                                     << "holiday.jpg\n3 file(s) · 1.2 MB\n\nUnencrypted — the "
                                        "other device runs an older version";
        QTest::newRow("pairing")
            << true << "abc"
            << "Attic wants to add you as a device"
            << "Accept to add each other — files can then be sent both ways.\nKey abc";
    }
    void requestDialogs() {
        QFETCH(bool, pair);
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, body);
        // A static counter gives each data row a fresh id, since an id seen before would not open
        // a dialog again.
        static int next = 100;
        const QString id = QString::number(++next);
        backend.current.requests = {
            request(id, pair, key.isEmpty() ? std::nullopt : std::optional(key))};
        update();
        QTRY_COMPARE(popups(QStringLiteral("requestDialog")).size(), 1);
        QCOMPARE(text(one(QStringLiteral("requestTitle"))), title);
        QCOMPARE(text(one(QStringLiteral("requestText"))), body);
        click(one(QStringLiteral("acceptButton")));
        QTRY_VERIFY(popups(QStringLiteral("requestDialog")).isEmpty());
        // Accept answers with the request id and "yes".
        QCOMPARE(backend.calls, QStringList{QStringLiteral("respond %1 yes").arg(id)});
    }

    void oneDialogPerRequestId() {
        backend.current.requests = {request(QStringLiteral("200"), false, std::nullopt)};
        // Fifty quick updates of the same request still open only one dialog.
        for (int i = 0; i < 50; ++i) {
            update();
            QTest::qWait(2);
        }
        settle();
        QTRY_COMPARE(popups(QStringLiteral("requestDialog")).size(), 1);
        // Two new ones in one notification: each its own dialog, the old one not again.
        backend.current.requests << request(QStringLiteral("201"), false, std::nullopt)
                                 << request(QStringLiteral("202"), true, QStringLiteral("k"));
        update();
        // The two new ids add one dialog each: three open in all.
        QTRY_COMPARE(popups(QStringLiteral("requestDialog")).size(), 3);
        // Escape closes the top one without a button: declined, as it is still pending.
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(popups(QStringLiteral("requestDialog")).size(), 2);
        // 202 was opened last, so it was on top and the Escape declined it.
        QCOMPARE(backend.calls, QStringList{QStringLiteral("respond 202 no")});
        // The model dropped the others meanwhile: answering them calls nothing.
        backend.current.requests.clear();
        update();
        settle();
        // Dialogs already open stay open when their requests leave the model.
        QCOMPARE(popups(QStringLiteral("requestDialog")).size(), 2);
        // The last acceptButton in scene order is pressed; it closes its dialog but makes no call,
        // since its request is no longer pending.
        click(visible(QStringLiteral("acceptButton")).last());
        QTRY_COMPARE(popups(QStringLiteral("requestDialog")).size(), 1);
        // Still only the one decline from before.
        QCOMPARE(backend.calls.size(), 1);
        // An id seen before never opens a dialog again.
        backend.current.requests = {request(QStringLiteral("200"), false, std::nullopt)};
        update();
        settle();
        // Id 200 was seen before, so no new dialog opens and the count stays at the one left open.
        QCOMPARE(popups(QStringLiteral("requestDialog")).size(), 1);
    }

    // The column is 32 less than a width cap: the whole width when the shorter side is under 600,
    // a cap of 760 from 600 on; with a 1000 wide window, height 599 gives 968 and height 600 gives
    // 728.
    void widthRule_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("columnWidth");
        QTest::newRow("shorter side 599") << 599 << 1000 - 32;
        QTest::newRow("shorter side 600") << 600 << 760 - 32;
    }
    void widthRule() {
        QFETCH(int, height);
        QFETCH(int, columnWidth);
        window->resize(1000, height);
        auto* column = one(QStringLiteral("panelColumn"));
        QTRY_COMPARE(qRound(column->width()), columnWidth);
        // The column is centred: twice its left offset plus its width makes the window width.
        QCOMPARE(qRound(column->x() * 2 + column->width()), 1000);
        // Back to the usual size, so later tests keep the layout they expect.
        window->resize(520, 780);
        QTRY_COMPARE(qRound(column->width()), 520 - 32);
    }

    // The name field changes the device name only on Enter or Apply, and the status line follows
    // the name the backend advertises.
    void settingsName() {
        click(one(QStringLiteral("settingsButton")));
        QTRY_VERIFY(one(QStringLiteral("nameField")));
        auto* field = one(QStringLiteral("nameField"));
        QCOMPARE(text(field), QStringLiteral("Studio"));
        // Typing and leaving without Enter or Apply keeps the old name.
        field->forceActiveFocus();
        typeText(QStringLiteral(" Loft"));
        QCOMPARE(text(field), QStringLiteral("Studio Loft"));
        // Going back drops the typed text; the empty call log shows no rename was sent.
        click(one(QStringLiteral("backButton")));
        QTRY_VERIFY(gone(QStringLiteral("nameField")));
        QVERIFY(backend.calls.isEmpty());
        // Enter applies; a blank Apply passes the blank text on for the model to ignore.
        click(one(QStringLiteral("settingsButton")));
        QTRY_VERIFY(one(QStringLiteral("nameField")));
        field = one(QStringLiteral("nameField"));
        // Reopened, the field shows the old name again.
        QCOMPARE(text(field), QStringLiteral("Studio"));
        field->forceActiveFocus();
        // End puts the caret after the name, so "2" is appended.
        QTest::keyClick(window, Qt::Key_End);
        typeText(QStringLiteral("2"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(backend.calls, QStringList{QStringLiteral("name Studio2")});
        // The text is set directly to three spaces, and Apply passes them on unchanged.
        field->setProperty("text", QStringLiteral("   "));
        click(one(QStringLiteral("applyButton")));
        // "name", one separating space, then the three spaces.
        QCOMPARE(backend.calls.last(), QStringLiteral("name    "));
        // The field keeps the blank text; Apply does not reset it.
        QCOMPARE(text(field), QStringLiteral("   "));
        click(one(QStringLiteral("backButton")));
        // While the state has no advertised name the status line reads "Starting…"; once it has
        // one, the line names this device.
        QTRY_COMPARE(text(one(QStringLiteral("statusLine"))), QStringLiteral("Starting…"));
        backend.current.advertisedName = QStringLiteral("Studio2");
        update();
        QTRY_COMPARE(text(one(QStringLiteral("statusLine"))),
                     QStringLiteral("This device: Studio2"));
    }

    // The reachability line names the port from the state; each mode change is sent to the
    // backend, and the line follows the port reported after it.
    void settingsReceiveModeAndPort() {
        click(one(QStringLiteral("settingsButton")));
        QTRY_VERIFY(one(QStringLiteral("reachability")));
        const auto line = [this] { return text(one(QStringLiteral("reachability"))); };
        QCOMPARE(line(), QStringLiteral("Port 40000 · Bonjour _marshlight._tcp · Direct over your "
                                        "Wi‑Fi, never via the internet"));
        // Everyone is the mode selected at the start.
        QVERIFY(one(QStringLiteral("segment_everyone"))->property("checked").toBool());
        click(one(QStringLiteral("segment_off")));
        QTRY_VERIFY(line().startsWith(QStringLiteral("Port 0 · ")));
        QVERIFY(one(QStringLiteral("segment_off"))->property("checked").toBool());
        QVERIFY(!one(QStringLiteral("segment_everyone"))->property("checked").toBool());
        click(one(QStringLiteral("segment_everyone")));
        QTRY_VERIFY(line().startsWith(QStringLiteral("Port 40001 · ")));
        // Both mode changes reached the backend in order.
        QCOMPARE(backend.calls,
                 (QStringList{QStringLiteral("mode off"), QStringLiteral("mode everyone")}));
        // The about line: version and build, then the two links.
        QVERIFY(text(one(QStringLiteral("versionText"))).startsWith(QStringLiteral("Version 1.")));
        QCOMPARE(text(one(QStringLiteral("poweredLink"))), QStringLiteral("Powered by Wexmoor"));
        QCOMPARE(text(one(QStringLiteral("privacyLink"))), QStringLiteral("Privacy Policy"));
    }

    // The settings row names the current language in its own script; choosing another on the
    // language page returns to settings at once and retranslates it.
    void languagePage() {
        // The calls are cleared after setLang, so only the click below is compared.
        backend.setLang(QStringLiteral("ja"));
        backend.calls.clear();
        click(one(QStringLiteral("settingsButton")));
        QTRY_VERIFY(one(QStringLiteral("languageRow")));
        QCOMPARE(text(one(QStringLiteral("languageName"))), QStringLiteral("日本語"));
        click(one(QStringLiteral("languageRow")));
        QTRY_VERIFY(one(QStringLiteral("language_ja")));
        QVERIFY(one(QStringLiteral("language_ja"))->property("checked").toBool());
        QVERIFY(!one(QStringLiteral("language_en"))->property("checked").toBool());
        auto* german = one(QStringLiteral("language_de"));
        QVERIFY(german);
        click(german);
        // Back on the settings page at once, now in German.
        QTRY_VERIFY(one(QStringLiteral("languageRow")));
        QVERIFY(gone(QStringLiteral("language_de")));
        // Choosing German sent one language call.
        QCOMPARE(backend.calls, QStringList{QStringLiteral("lang de")});
        QTRY_COMPARE(text(one(QStringLiteral("languageName"))), QStringLiteral("Deutsch"));
        // The expected texts come from L after the switch, so they hold for whatever the German
        // wording is; the last check makes sure the text is no longer the English one.
        QCOMPARE(one(QStringLiteral("settingsPage"))->property("title").toString(),
                 L::t(QStringLiteral("settings.title")));
        QCOMPARE(text(one(QStringLiteral("applyButton"))), L::t(QStringLiteral("settings.apply")));
        QVERIFY(text(one(QStringLiteral("applyButton"))) != QStringLiteral("Apply"));
    }

    void pullToRefresh() {
        // The indicator runs until the rescan has ended and the short linger after it.
        QSignalSpy changes(panel.get(), &PanelModel::refreshingChanged);
        // The indicator turns on at once, during the call.
        panel->pullRescan();
        QVERIFY(panel->refreshing());
        panel->pullRescan(); // a second pull while one runs starts nothing
        QTRY_VERIFY(!panel->refreshing());
        // Two changes: on at the first pull and off at the end; the second pull adds none.
        QCOMPARE(changes.size(), 2);
        // One rescan call despite two pulls.
        QCOMPARE(backend.calls, QStringList{QStringLiteral("rescan")});
        // A rescan that never ends stops waiting at the limit.
        backend.hangRescan = true;
        QElapsedTimer clock;
        clock.start();
        panel->pullRescan();
        QTRY_VERIFY(!panel->refreshing());
        // Even with a rescan that never ends, the indicator turns off, but not before 220 ms.
        QVERIFY(clock.elapsed() >= 200 + 20);
        backend.hangRescan = false;
        // The flag is reset and the hung rescan released, so later tests see a rescan that ends.
        backend.releaseRescan();
    }

    // Keyboard use of the device row, and accessible names on three screens.
    void keyboardAndScreenReader() {
        backend.current.devices = {SavedDevice{QStringLiteral("k1"), QStringLiteral("Attic"),
                                               peer(QStringLiteral("Attic"))}};
        backend.current.inbox = {InboxItem{QStringLiteral("/r/a.png"), QString(),
                                           QDateTime::currentDateTime(), 5, false}};
        backend.current.jobs = {jobRow(QStringLiteral("9"), QStringLiteral("a.bin"),
                                       QStringLiteral("Attic"), true, 0.3, JobState::running)};
        update();
        QTRY_VERIFY(one(QStringLiteral("deviceRow")));
        // Tab reaches the device row; Space opens the choice sheet; Escape closes it.
        QQuickItem* row = one(QStringLiteral("deviceRow"));
        // Tab is pressed up to 12 times, stopping once the row has focus.
        for (int i = 0; i < 12 && !row->hasActiveFocus(); ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(row->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Space);
        QTRY_VERIFY(one(QStringLiteral("choice_files")));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(gone(QStringLiteral("choice_files")));
        // Return and Enter press a focused button as Space does.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            // Focus is put back on the row before each key.
            row->forceActiveFocus();
            QTest::keyClick(window, key);
            QTRY_VERIFY(one(QStringLiteral("choice_files")));
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(gone(QStringLiteral("choice_files")));
        }

        // Every control the user can reach has an accessible name.
        const auto checkNames = [this](const QString& screen) {
            for (QQuickItem* item : sceneItems()) {
                // Only visible items that take focus by Tab count as reachable.
                if (!item->isVisible() || !item->activeFocusOnTab())
                    continue;
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
                QVERIFY2(face, qPrintable(screen + QStringLiteral(": ") + item->objectName()));
                QVERIFY2(!face->text(QAccessible::Name).isEmpty(),
                         qPrintable(screen + QStringLiteral(": no name for ") +
                                    item->metaObject()->className() + QStringLiteral(" ") +
                                    item->objectName()));
            }
        };
        // The panel, the settings page and the language page are checked in turn, each opened by a
        // click.
        checkNames(QStringLiteral("panel"));
        click(one(QStringLiteral("settingsButton")));
        QTRY_VERIFY(one(QStringLiteral("languageRow")));
        checkNames(QStringLiteral("settings"));
        click(one(QStringLiteral("languageRow")));
        QTRY_VERIFY(one(QStringLiteral("language_en")));
        checkNames(QStringLiteral("language"));
    }

    // Files handed to the app from outside: the sheet lists my online devices and
    // the nearby ones; a saved device gets them at once, a nearby one once added.
    void filesHandedOverOpenTheSendToSheet() {
        // Attic is saved and online, Cellar saved but offline, Loft only nearby; the sheet lists
        // Attic among the devices and Loft among the nearby ones, not Cellar.
        backend.current.devices = {
            SavedDevice{QStringLiteral("k1"), QStringLiteral("Attic"),
                        peer(QStringLiteral("Attic"), QStringLiteral("k1"))},
            SavedDevice{QStringLiteral("k2"), QStringLiteral("Cellar"), std::nullopt},
        };
        backend.current.nearby = {peer(QStringLiteral("Loft"))};
        update();
        settle();
        // Once the sheet has taken the files, filesToSend is empty again.
        desktop.offerFiles({QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.txt")});
        QTRY_COMPARE(popups(QStringLiteral("sendToSheet")).size(), 1);
        QVERIFY(desktop.filesToSend().isEmpty());
        QCOMPARE(visible(QStringLiteral("sendToDevice")).size(), 1);
        QCOMPARE(visible(QStringLiteral("sendToNearby")).size(), 1);
        // Two files read "2 items"; a single file shows its name instead.
        QCOMPARE(text(one(QStringLiteral("sendToWhat"))), QStringLiteral("2 items"));
        // A saved device gets the files at once, and the sheet closes.
        click(one(QStringLiteral("sendToDevice")));
        QTRY_COMPARE(backend.calls,
                     QStringList{QStringLiteral("send Attic /tmp/a.txt|/tmp/b.txt")});
        QTRY_VERIFY(popups(QStringLiteral("sendToSheet")).isEmpty());

        backend.calls.clear();
        desktop.offerFiles({QStringLiteral("/tmp/c.txt")});
        QTRY_COMPARE(popups(QStringLiteral("sendToSheet")).size(), 1);
        QCOMPARE(text(one(QStringLiteral("sendToWhat"))), QStringLiteral("c.txt"));
        // A nearby device is paired first; the files wait until it shows up as one of the saved,
        // online devices.
        click(one(QStringLiteral("sendToNearby")));
        QTRY_COMPARE(backend.calls, QStringList{QStringLiteral("pair Loft")});
        // Added, and online as one of my devices: the files follow.
        backend.current.devices.append(
            SavedDevice{QStringLiteral("k3"), QStringLiteral("Loft"),
                        peer(QStringLiteral("Loft"), QStringLiteral("k3"))});
        backend.current.nearby.clear();
        update();
        // After that update the send follows the pairing by itself, with the file that was
        // waiting.
        QTRY_COMPARE(backend.calls, (QStringList{QStringLiteral("pair Loft"),
                                                 QStringLiteral("send Loft /tmp/c.txt")}));
    }

    // Each switch acts on the desktop session at once and can be turned back.
    void settingsSwitchBackgroundReceivingAndLoginStart() {
        click(one(QStringLiteral("settingsButton")));
        QTRY_VERIFY(one(QStringLiteral("keepReceivingSwitch")));
        // Background receiving starts off.
        QVERIFY(!desktop.keepReceiving());
        click(one(QStringLiteral("keepReceivingSwitch")));
        // With background receiving on, closing the last window no longer quits the application;
        // turning it off restores that.
        QTRY_VERIFY(desktop.keepReceiving());
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        click(one(QStringLiteral("keepReceivingSwitch")));
        QTRY_VERIFY(!desktop.keepReceiving());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());

        // The login switch creates the file at autostartEntryPath and removes it again.
        click(one(QStringLiteral("startAtLoginSwitch")));
        QTRY_VERIFY(QFileInfo::exists(autostartEntryPath()));
        click(one(QStringLiteral("startAtLoginSwitch")));
        QTRY_VERIFY(!QFileInfo::exists(autostartEntryPath()));
    }
};

// main is written out instead of a test macro, so the environment and the style are set before the
// application and the engine exist.
int main(int argc, char* argv[]) {
    const ThrowawayProfile profile;
    // With no session bus address, the run does not reach the session bus of the desktop it
    // happens to run on.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A fixed Light theme, so colour checks do not follow the system theme.
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Light");
    // Accessibility is on even without a screen reader, so the accessible-name checks have
    // interfaces to query.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    // QApplication, as in the program: the tray icon is a widget.
    QApplication app(argc, argv);
    setApplicationNames();
    // The Quick Controls style must be set before the first QML load in initTestCase.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    TestWindow test;
    // qExec runs the private slots in their declared order, with init and cleanup around each.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
