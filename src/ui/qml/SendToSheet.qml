import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// Files handed to the app from outside (the file manager's "Open with", a second
// start): my devices that are online and the nearby devices, live; a tap sends
// to a saved device, or adds a nearby one first and sends once it is added.
Sheet {
    id: sheet

    property var files: []

    signal sendToDevice(string id)
    signal addThenSend(string serviceName, string name)

    objectName: "sendToSheet"
    title: Theme.t("sendTo.title")

    readonly property var online: Panel.devices.filter(device => device.online)

    Label {
        width: parent.width
        leftPadding: 24
        rightPadding: 24
        text: sheet.title
        font.pixelSize: 18
        font.weight: Font.Medium
        color: Theme.text
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: "sendToWhat"
        width: parent.width
        leftPadding: 24
        rightPadding: 24
        bottomPadding: 8
        text: sheet.files.length === 1 ? String(sheet.files[0]).split("/").pop()
                                       : Theme.f("batch.name", [String(sheet.files.length)])
        font.pixelSize: 13
        color: Theme.secondaryText
        elide: Text.ElideMiddle
    }

    Label {
        objectName: "sendToScanning"
        width: parent.width
        visible: sheet.online.length === 0 && Panel.nearby.length === 0
        leftPadding: 24
        rightPadding: 24
        topPadding: 8
        bottomPadding: 16
        text: Theme.t("peers.scanning")
        font.pixelSize: 14
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    component Heading: Label {
        width: parent.width
        leftPadding: 24
        topPadding: 8
        font.pixelSize: 13
        font.weight: Font.Medium
        color: Theme.primary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    component Target: ItemDelegate {
        id: target
        property string name
        property string detail
        property string symbol
        width: parent.width
        leftPadding: 24
        rightPadding: 20
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.description: detail
        contentItem: RowLayout {
            spacing: 16
            Icon { name: "monitor"; color: Theme.primary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    spacing: 6
                    Dot { online: true }
                    Label {
                        Layout.fillWidth: true
                        text: target.name
                        font.pixelSize: 16
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                }
                Label {
                    visible: target.detail !== ""
                    text: target.detail
                    font.pixelSize: 12
                    color: Theme.secondaryText
                }
            }
            Icon { name: target.symbol; color: Theme.primary }
        }
    }

    Heading {
        visible: sheet.online.length > 0
        text: Theme.t("peers.mine")
    }
    Repeater {
        model: SyncedModel { rows: sheet.online; key: "id" }
        delegate: Target {
            required property var model
            required property int index
            objectName: "sendToDevice"
            name: model.name
            detail: model.hint
            symbol: "arrow-right-circle-outline"
            focus: index === 0
            onClicked: {
                const id = model.id;
                sheet.close();
                sheet.sendToDevice(id);
            }
        }
    }

    Heading {
        visible: Panel.nearby.length > 0
        text: Theme.t("peers.nearby")
    }
    Repeater {
        model: SyncedModel { rows: Panel.nearby; key: "serviceName" }
        delegate: Target {
            required property var model
            objectName: "sendToNearby"
            name: model.name
            detail: model.keyLine
            symbol: "plus-circle"
            onClicked: {
                const serviceName = model.serviceName;
                const name = model.name;
                sheet.close();
                sheet.addThenSend(serviceName, name);
            }
        }
    }
}
