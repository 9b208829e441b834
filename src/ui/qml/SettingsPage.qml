import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// This device's name, who may send to it, the language, how it is reachable and
// the about line. Each setting is one row of the column below.
Page {
    id: page

    signal languageRequested()
    signal backRequested()

    objectName: "settingsPage"
    title: Theme.t("settings.title")
    background: null

    header: TitleBar {
        title: page.title
        onBack: page.backRequested()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: rows.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: rows

            objectName: "settingsRows"
            x: (parent.width - width) / 2
            y: 16
            width: Math.min(parent.width, 760) - 40
            spacing: 10

            Label {
                Layout.fillWidth: true
                text: Theme.t("settings.name")
                color: Theme.text
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                TextField {
                    id: nameField
                    objectName: "nameField"
                    Layout.fillWidth: true
                    // Filled once; later changes of the name do not overwrite what is typed.
                    Component.onCompleted: text = Panel.deviceName
                    selectByMouse: true
                    focus: true
                    Accessible.name: Theme.t("settings.name")
                    onAccepted: Panel.setDeviceName(text)
                }
                FilledButton {
                    objectName: "applyButton"
                    text: Theme.t("settings.apply")
                    onClicked: Panel.setDeviceName(nameField.text)
                }
            }

            Label {
                Layout.fillWidth: true
                Layout.topMargin: 12
                text: Theme.t("settings.receive")
                color: Theme.text
                wrapMode: Text.Wrap
            }
            SegmentedSelector {
                objectName: "receiveModeSelector"
                Layout.fillWidth: true
                name: Theme.t("settings.receive")
                options: ["everyone", "known", "off"].map(mode => ({
                    value: mode, label: Theme.t("receive." + mode)
                }))
                value: Panel.receiveMode
                onSelected: (value) => Panel.setReceiveMode(value)
            }
            Label {
                Layout.fillWidth: true
                text: Theme.t("settings.receiveHint")
                font.pixelSize: 12
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }

            ItemDelegate {
                objectName: "languageRow"
                Layout.fillWidth: true
                Layout.topMargin: 8
                focusPolicy: Qt.StrongFocus
                leftPadding: 4
                Accessible.role: Accessible.Button
                Accessible.onPressAction: clicked()
                Accessible.name: Theme.t("settings.language")
                Accessible.description: Panel.languageName
                onClicked: page.languageRequested()
                contentItem: RowLayout {
                    spacing: 16
                    Icon { name: "web"; color: Theme.secondaryText }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: Theme.t("settings.language")
                            color: Theme.text
                            font.pixelSize: 16
                        }
                        Label {
                            objectName: "languageName"
                            Layout.fillWidth: true
                            text: Panel.languageName
                            color: Theme.secondaryText
                            font.pixelSize: 13
                        }
                    }
                    Icon { name: "chevron-right"; color: Theme.secondaryText }
                }
            }

            Label {
                objectName: "reachability"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: Theme.f("settings.footer", [String(Panel.port), Panel.serviceType])
                font.pixelSize: 12
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }

            AboutFooter {
                Layout.fillWidth: true
            }

            // Rows added below by other features go here, one row each.

            // The app's place on the desktop (only where the app runs with one).
            Switch {
                objectName: "keepReceivingSwitch"
                Layout.fillWidth: true
                Layout.topMargin: 8
                visible: typeof Desktop !== "undefined"
                text: Theme.t("settings.keepReceiving")
                checked: visible && Desktop.keepReceiving
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onToggled: Desktop.keepReceiving = checked
            }
            Switch {
                objectName: "startAtLoginSwitch"
                Layout.fillWidth: true
                visible: typeof Desktop !== "undefined"
                text: Theme.t("settings.startAtLogin")
                checked: visible && Desktop.startAtLogin
                focusPolicy: Qt.StrongFocus
                Accessible.name: text
                onToggled: Desktop.startAtLogin = checked
            }
        }
    }
}
