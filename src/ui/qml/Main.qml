import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import Marshlight

ApplicationWindow {
    id: window

    width: 520
    height: 780
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Marshlight"
    color: Theme.surface

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.text

    Behavior on color { ColorAnimation { duration: Theme.animation } }

    // The device a file or folder choice is for, while its picker is open.
    property string sendTarget

    // Dialogs and sheets now open: Escape closes the top one before it leaves a page.
    property int openPopups: 0

    function open(component, properties) {
        const popup = component.createObject(window.contentItem, properties || {});
        ++openPopups;
        popup.closed.connect(() => --openPopups);
        popup.open();
        return popup;
    }

    function showAddDevice() {
        Panel.rescan();
        return open(addDeviceSheet);
    }

    function pickAndSend(row) {
        const device = { id: row.id, name: row.name };
        const sheet = open(chooserSheet, {
            title: device.name,
            choices: [
                { label: Theme.t("pick.files"), icon: "file-outline", value: "files" },
                { label: Theme.t("pick.media"), icon: "image-multiple-outline", value: "media" },
                { label: Theme.t("pick.folder"), icon: "folder-outline", value: "folder" }
            ]
        });
        sheet.chosen.connect(value => {
            window.sendTarget = device.id;
            if (value === "folder") {
                folderPicker.open();
            } else {
                filePicker.nameFilters = value === "media" ? [filePicker.mediaFilter] : [];
                filePicker.open();
            }
        });
        return sheet;
    }

    function confirmRemove(device) {
        return open(confirmRemoveDialog, { device: { id: device.id, name: device.name } });
    }

    function itemMenu(row) {
        const item = { path: row.path, name: row.name };
        const sheet = open(chooserSheet, {
            title: item.name,
            destructive: "delete",
            choices: [
                { label: Theme.t("inbox.share"), icon: "share-variant-outline", value: "share" },
                { label: Theme.t("inbox.delete"), icon: "delete-outline", value: "delete" }
            ]
        });
        sheet.chosen.connect(value => {
            if (value === "share")
                Panel.share(item.path);
            else if (value === "delete")
                Panel.deleteItem(item.path);
        });
        return sheet;
    }

    // Files handed over from outside wait here for the device to send them to.
    readonly property var desktop: typeof Desktop === "undefined" ? null : Desktop
    // A nearby device being added so that files can follow: { name, files }.
    property var sendAfterAdding: null

    function offerFilesToSend() {
        if (!desktop || desktop.filesToSend.length === 0)
            return;
        const files = desktop.filesToSend;
        desktop.clearFilesToSend();
        const sheet = open(sendToSheet, { files: files });
        sheet.sendToDevice.connect(id => Panel.send(id, files));
        sheet.addThenSend.connect((serviceName, name) => {
            window.sendAfterAdding = { name: name, files: files };
            addingTimeout.restart();
            Panel.pair(serviceName);
        });
    }

    Connections {
        target: window.desktop
        function onFilesToSendChanged() { window.offerFilesToSend(); }
    }
    Connections {
        target: Panel
        enabled: window.sendAfterAdding !== null
        function onDevicesChanged() {
            const waiting = window.sendAfterAdding;
            const added = Panel.devices.find(d => d.online && d.name === waiting.name);
            if (added) {
                window.sendAfterAdding = null;
                Panel.send(added.id, waiting.files);
            }
        }
    }
    // Declined or unanswered pairing: the files are not sent later by surprise.
    Timer {
        id: addingTimeout
        interval: 120000
        onTriggered: window.sendAfterAdding = null
    }
    Component.onCompleted: Qt.callLater(offerFilesToSend)

    function openSettings() {
        stack.push(settingsPage);
    }

    function openLanguages() {
        stack.push(languagePage);
    }

    // A new request gets its dialog after the current frame, on top of whatever is open.
    Connections {
        target: Panel
        function onRequestArrived(request) {
            if (!window.active) {
                Panel.notifyDesktop(request.pair ? Theme.f("pair.title", [request.from])
                                                 : Theme.f("req.title", [request.from]),
                                    request.pair ? Theme.t("pair.body") : request.name);
                window.alert(0);
            }
            Qt.callLater(() => window.open(requestDialog, { request: request }));
        }
    }

    // Escape leaves a pushed page once no dialog or sheet is left to close (a tool
    // tip showing is no reason to stay).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: stack.depth > 1 && window.openPopups === 0
        onActivated: stack.pop()
    }

    // Return and Enter press the focused button as Space does: the controls answer
    // only Space, and desktop users expect either key to work.
    Shortcut {
        sequences: ["Return", "Enter"]
        // Buttons are known by what they do: instanceof does not see QML types here.
        enabled: !!window.activeFocusItem && typeof window.activeFocusItem.toggle === "function"
                 && typeof window.activeFocusItem.clicked === "function"
        onActivated: {
            const button = window.activeFocusItem;
            // A checked choice among exclusive ones stays checked, as with Space.
            if (button.checkable && !(button.checked && button.autoExclusive))
                button.toggle();
            button.clicked();
        }
    }

    StackView {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        initialItem: panelPage
    }

    Component {
        id: panelPage
        PanelPage {
            header: AppBar { onSettingsRequested: window.openSettings() }
            onAddDeviceRequested: window.showAddDevice()
            onDeviceChosen: (device) => window.pickAndSend(device)
            onRemoveRequested: (device) => window.confirmRemove(device)
            onItemMenuRequested: (item) => window.itemMenu(item)
        }
    }
    Component {
        id: settingsPage
        SettingsPage {
            onBackRequested: stack.pop()
            onLanguageRequested: window.openLanguages()
        }
    }
    Component {
        id: languagePage
        LanguagePage { onBackRequested: stack.pop() }
    }
    Component { id: addDeviceSheet; AddDeviceSheet { } }
    Component { id: chooserSheet; ChooserSheet { } }
    Component { id: confirmRemoveDialog; ConfirmRemoveDialog { } }
    Component { id: requestDialog; RequestDialog { } }
    Component { id: sendToSheet; SendToSheet { } }

    FileDialog {
        id: filePicker
        objectName: "filePicker"
        readonly property string mediaFilter:
            "(*.jpg *.jpeg *.png *.gif *.heic *.heif *.webp *.bmp *.tif *.tiff *.avif "
            + "*.mp4 *.mov *.m4v *.mkv *.webm *.avi *.3gp)"
        fileMode: FileDialog.OpenFiles
        onAccepted: Panel.send(window.sendTarget, selectedFiles)
    }
    FolderDialog {
        id: folderPicker
        objectName: "folderPicker"
        onAccepted: Panel.send(window.sendTarget, [selectedFolder])
    }
}
