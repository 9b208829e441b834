import QtQuick
import QtQuick.Controls

// A centred modal dialog with the scheme's surface and rounded corners; tapping
// outside or Escape closes it without an answer. Destroys itself once closed.
Dialog {
    id: frame

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 420)
    padding: 24
    topPadding: 16
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // The same scrim in both schemes: the page behind darkens, never washes out.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.45)
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
}
