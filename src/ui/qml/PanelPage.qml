import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// The main page: my devices, the running transfers and the received files in one
// list that is always scrollable, so pulling it down rescans at any length.
Page {
    id: page

    signal addDeviceRequested()
    signal deviceChosen(var device)
    signal removeRequested(var device)
    signal itemMenuRequested(var item)

    // Wide windows (shorter side at least 600) get a centred column of at most 760.
    readonly property bool tablet: Math.min(Window.width, Window.height) >= 600
    readonly property real pullDistance: 72

    background: null

    Flickable {
        id: list

        objectName: "panelList"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(column.implicitHeight + 24, height + 1)
        boundsBehavior: Flickable.DragAndOvershootBounds
        flickableDirection: Flickable.VerticalFlick
        // The list is always one pixel taller than the window, for the pull; the bar
        // only shows when there is really more to see.
        ScrollBar.vertical: ScrollBar {
            policy: column.implicitHeight + 24 > list.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }
        onDragEnded: if (contentY < -page.pullDistance) Panel.pullRescan()

        BusyIndicator {
            objectName: "refreshIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(8, -list.contentY - height - 8)
            width: 36
            height: 36
            running: Panel.refreshing || list.contentY < -page.pullDistance
            visible: running
            Accessible.ignored: !running
        }

        ColumnLayout {
            id: column

            objectName: "panelColumn"
            x: (list.width - width) / 2
            y: 8
            width: page.tablet ? Math.min(760, list.width) - 32 : list.width - 32
            spacing: 8

            MHeader {
                Layout.fillWidth: true
                Layout.topMargin: 4
                title: Theme.t("peers.mine")
                hint: Theme.t("peers.hint")

                Button {
                    objectName: "addDeviceButton"
                    flat: true
                    focusPolicy: Qt.StrongFocus
                    text: Theme.t("peer.addDevice")
                    icon.width: 0
                    leftPadding: 12
                    contentItem: Row {
                        spacing: 6
                        Icon { name: "plus-circle"; size: 20; color: Theme.primary; anchors.verticalCenter: parent.verticalCenter }
                        Label {
                            text: Theme.t("peer.addDevice")
                            color: Theme.primary
                            font.weight: Font.Medium
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    onClicked: page.addDeviceRequested()
                    Accessible.name: text
                }
            }

            ItemDelegate {
                objectName: "emptyDevicesRow"
                Layout.fillWidth: true
                visible: Panel.devices.length === 0
                focusPolicy: Qt.StrongFocus
                text: Theme.t("peers.empty")
                onClicked: page.addDeviceRequested()
                Accessible.role: Accessible.Button
                Accessible.onPressAction: clicked()
                Accessible.name: text
                contentItem: RowLayout {
                    spacing: 14
                    Icon { name: "plus-circle-outline"; color: Theme.secondaryText }
                    Label {
                        Layout.fillWidth: true
                        text: Theme.t("peers.empty")
                        font.pixelSize: 13
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                    }
                }
            }

            Repeater {
                model: SyncedModel { rows: Panel.devices }
                delegate: DeviceCard {
                    required property var model
                    Layout.fillWidth: true
                    device: model
                    onChosen: page.deviceChosen(device)
                    onRemoveRequested: page.removeRequested(device)
                }
            }

            MHeader {
                objectName: "jobsHeader"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: Panel.jobs.length > 0
                title: Theme.t("jobs.title")
            }

            Repeater {
                model: SyncedModel { rows: Panel.jobs }
                delegate: JobRow {
                    required property var model
                    Layout.fillWidth: true
                    job: model
                }
            }

            MHeader {
                objectName: "inboxHeader"
                Layout.fillWidth: true
                Layout.topMargin: 12
                title: Theme.t("inbox.title")
                hint: Panel.inboxHint
            }

            Label {
                objectName: "emptyInboxRow"
                Layout.fillWidth: true
                Layout.margins: 8
                visible: Panel.inbox.length === 0
                text: Theme.t("inbox.empty")
                font.pixelSize: 13
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }

            Repeater {
                model: SyncedModel { rows: Panel.inbox; key: "path" }
                delegate: InboxCard {
                    required property var model
                    Layout.fillWidth: true
                    item: model
                    onMenuRequested: page.itemMenuRequested(item)
                }
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.Refresh]
        onActivated: Panel.pullRescan()
    }
}
