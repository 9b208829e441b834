import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The title bar of a pushed page: back navigation and the page's title.
ToolBar {
    id: bar

    property string title
    signal back()

    implicitHeight: 64
    background: Rectangle { color: Theme.surfaceContainer }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 16
        spacing: 8
        ToolButton {
            objectName: "backButton"
            focusPolicy: Qt.StrongFocus
            contentItem: Icon { name: "arrow-left"; color: Theme.text }
            onClicked: bar.back()
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: Theme.t("nav.back")
            Accessible.name: Theme.t("nav.back")
        }
        Label {
            Layout.fillWidth: true
            text: bar.title
            font.pixelSize: 22
            color: Theme.text
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
    Shortcut {
        sequences: [StandardKey.Back]
        onActivated: bar.back()
    }
}
