import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// One saved device: online cards are tinted, outlined with dashes and take a tap
// (choose files) or a drop of files; offline cards are grey and only removable.
Rectangle {
    id: card

    required property var device
    readonly property bool online: device.online
    readonly property bool dropping: drop.containsDrag

    signal chosen()
    signal removeRequested()

    implicitHeight: row.implicitHeight
    radius: 14
    color: online ? (dropping ? Qt.rgba(0.184, 0.435, 0.929, 0.30) : Theme.onlineTint)
                  : Theme.offlineFill
    Behavior on color { ColorAnimation { duration: Theme.animation } }

    RowLayout {
        id: rowLayout

        anchors.fill: parent
        spacing: 0

        ItemDelegate {
            id: row

            objectName: "deviceRow"
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: card.online
            focusPolicy: Qt.StrongFocus
            leftPadding: 14
            rightPadding: 4
            topPadding: 10
            bottomPadding: 10
            onClicked: card.chosen()
            Accessible.role: Accessible.Button
            Accessible.onPressAction: clicked()
            Accessible.name: card.device.name
            Accessible.description: hint.text

            background: Rectangle {
                radius: 14
                color: row.visualFocus ? Qt.rgba(0.184, 0.435, 0.929, 0.16)
                     : row.down ? Qt.rgba(0.184, 0.435, 0.929, 0.12) : "transparent"
            }

            contentItem: RowLayout {
                spacing: 14

                Icon {
                    name: "laptop"
                    color: card.online ? Theme.seed : Theme.outline
                    opacity: card.online ? 1 : 0.7
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Dot { online: card.online }
                        Label {
                            objectName: "deviceName"
                            Layout.fillWidth: true
                            Layout.maximumWidth: Math.ceil(implicitWidth) + 2
                            text: card.device.name
                            font.pixelSize: 16
                            color: card.online ? Theme.text : Theme.outline
                            elide: Text.ElideRight
                        }
                        Icon {
                            visible: card.device.locked
                            name: "lock"
                            size: 15
                            color: Theme.secondaryText
                        }
                    }
                    Label {
                        id: hint
                        objectName: "deviceHint"
                        Layout.fillWidth: true
                        text: card.dropping ? Theme.f("peer.drop", [card.device.name])
                                            : card.device.hint
                        font.pixelSize: 13
                        color: card.online ? Theme.secondaryText : Theme.outline
                        elide: Text.ElideRight
                    }
                }
            }
        }

        ToolButton {
            objectName: "removeButton"
            focusPolicy: Qt.StrongFocus
            contentItem: Icon { name: "minus-circle"; color: Theme.error }
            onClicked: card.removeRequested()
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: Theme.t("peer.remove")
            Accessible.name: Theme.t("peer.remove")
            Accessible.description: card.device.name
        }

        Icon {
            Layout.rightMargin: 12
            visible: card.online
            name: "arrow-right-circle-outline"
            color: Theme.outline
            TapHandler { onTapped: card.chosen() }
        }
    }

    DashedBorder {
        anchors.fill: parent
        visible: card.online
        color: card.dropping ? Theme.seed : Theme.dashes
    }

    DropArea {
        id: drop

        anchors.fill: parent
        enabled: card.online
        onEntered: (drag) => {
            if (!drag.hasUrls || !Panel.acceptsDrop(drag.urls))
                drag.accepted = false;
        }
        onDropped: (drop) => {
            if (!drop.hasUrls)
                return;
            Panel.send(card.device.id, drop.urls);
            drop.acceptProposedAction();
        }
    }
}
