import QtQuick
import QtQuick.Controls

// A filled (or, with filled: false, a text-only) button with a rounded shape and
// its label as written.
Button {
    id: button

    property bool filled: true
    property color tone: Theme.primary

    focusPolicy: Qt.StrongFocus
    leftPadding: 20
    rightPadding: 20
    implicitHeight: 40
    Accessible.name: text

    contentItem: Label {
        text: button.text
        font.pixelSize: 14
        font.weight: Font.Medium
        color: button.filled ? Theme.onPrimary : button.tone
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: 20
        color: button.filled ? button.tone : "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: button.filled ? Theme.onPrimaryContainer : button.tone
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.filled ? Theme.onPrimary : button.tone
            opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
        }
    }
}
