import QtQuick
import Marshlight
import QtQuick.Controls

// Confirms forgetting a saved device; anything but "Remove" keeps it.
Dialog {
    id: dialog

    required property var device

    objectName: "confirmRemoveDialog"
    modal: true
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 380)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: device.name

    Label {
        width: parent.width
        text: Theme.t("peer.remove")
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "keepButton"
            text: Theme.t("pick.cancel")
            flat: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: text
            onClicked: dialog.close()
        }
        Button {
            objectName: "confirmButton"
            text: Theme.t("peer.remove")
            highlighted: true
            focusPolicy: Qt.StrongFocus
            Accessible.name: text
            onClicked: {
                Panel.removeDevice(dialog.device.id);
                dialog.close();
            }
        }
    }

    onOpened: footer.contentChildren[0].forceActiveFocus()
    onClosed: destroy()
}
