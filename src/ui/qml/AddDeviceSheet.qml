import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// Nearby devices that can be added, live while the sheet is open; a tap adds
// (and pairs with) the device and closes the sheet.
Sheet {
    id: sheet

    objectName: "addDeviceSheet"
    title: Theme.t("peers.nearby")

    RowLayout {
        width: parent.width
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            text: Theme.t("peers.nearby")
            font.pixelSize: 18
            font.weight: Font.Medium
            color: Theme.text
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        BusyIndicator {
            Layout.rightMargin: 20
            implicitWidth: 28
            implicitHeight: 28
            running: sheet.visible
            Accessible.ignored: true
        }
    }

    Label {
        objectName: "scanningText"
        width: parent.width
        visible: Panel.nearby.length === 0
        leftPadding: 24
        rightPadding: 24
        topPadding: 8
        bottomPadding: 16
        text: Theme.t("peers.scanning")
        font.pixelSize: 14
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    Repeater {
        model: SyncedModel { rows: Panel.nearby; key: "serviceName" }
        delegate: ItemDelegate {
            id: peerRow
            required property var model
            required property int index
            readonly property var modelData: model
            objectName: "nearbyRow"
            width: parent.width
            leftPadding: 24
            rightPadding: 20
            focus: index === 0
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.onPressAction: clicked()
            Accessible.name: modelData.name
            Accessible.description: modelData.keyLine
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
                            text: peerRow.modelData.name
                            font.pixelSize: 16
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                    }
                    Label {
                        visible: peerRow.modelData.keyLine !== ""
                        text: peerRow.modelData.keyLine
                        font.pixelSize: 12
                        color: Theme.secondaryText
                    }
                }
                Icon { name: "plus-circle"; color: Theme.primary }
            }
            onClicked: {
                Panel.pair(modelData.serviceName);
                sheet.close();
            }
        }
    }
}
