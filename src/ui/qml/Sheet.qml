import QtQuick
import QtQuick.Controls

// A modal panel that slides up from the bottom edge, as tall as its content;
// tapping outside it, dragging it down or Escape closes it. Destroys itself once closed.
Drawer {
    id: sheet

    default property alias content: body.data
    property string title

    edge: Qt.BottomEdge
    modal: true
    interactive: true
    width: Math.min(parent ? parent.width : 640, 640)
    x: parent ? (parent.width - width) / 2 : 0
    height: Math.min(body.implicitHeight + 32, parent ? parent.height * 0.85 : 600)
    focus: true
    // Screen readers announce the sheet by its title.
    Accessible.role: Accessible.Dialog
    Accessible.name: title

    // The same scrim in both schemes: the page behind darkens, never washes out.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        color: Theme.surfaceContainer
        radius: 20
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 20
            color: parent.color
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 32
            height: 4
            radius: 2
            color: Theme.outline
            opacity: 0.5
        }
    }

    onClosed: destroy()

    Flickable {
        anchors.fill: parent
        anchors.topMargin: 20
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: body
            width: parent.width
        }
    }
}
