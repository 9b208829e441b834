import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// The product name, this device's status line and the settings button.
ToolBar {
    id: appBar

    signal settingsRequested()

    implicitHeight: 72
    background: Rectangle {
        color: Theme.surfaceContainer
        Behavior on color { ColorAnimation { duration: Theme.animation } }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 1
            color: Theme.outlineVariant
            opacity: 0.6
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 8
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Label {
                objectName: "productName"
                Layout.fillWidth: true
                text: "Marshlight"
                font.pixelSize: 22
                font.weight: Font.Medium
                color: Theme.text
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "statusLine"
                Layout.fillWidth: true
                text: Panel.statusLine
                font.pixelSize: 14
                color: Theme.secondaryText
                elide: Text.ElideRight
                Accessible.role: Accessible.StatusBar
                Accessible.name: text
            }
        }
        ToolButton {
            objectName: "settingsButton"
            focusPolicy: Qt.StrongFocus
            contentItem: Icon { name: "settings"; color: Theme.secondaryText }
            onClicked: appBar.settingsRequested()
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: Theme.t("settings.title")
            Accessible.name: Theme.t("settings.title")
        }
    }
}
