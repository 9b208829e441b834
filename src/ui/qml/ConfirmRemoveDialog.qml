import QtQuick
import Marshlight
import QtQuick.Controls

// Confirms forgetting a saved device; anything but "Remove" keeps it.
DialogFrame {
    id: dialog

    required property var device

    objectName: "confirmRemoveDialog"
    title: device.name

    header: Label {
        padding: 24
        bottomPadding: 8
        text: dialog.title
        font.pixelSize: 22
        color: Theme.text
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Label {
        width: parent.width
        text: Theme.t("peer.remove")
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        background: null
        alignment: Qt.AlignRight
        padding: 16
        spacing: 8
        FilledButton {
            objectName: "keepButton"
            text: Theme.t("pick.cancel")
            filled: false
            focusPolicy: Qt.StrongFocus
            onClicked: dialog.close()
        }
        FilledButton {
            objectName: "confirmButton"
            text: Theme.t("peer.remove")
            focusPolicy: Qt.StrongFocus
            onClicked: {
                Panel.removeDevice(dialog.device.id);
                dialog.close();
            }
        }
    }

    onOpened: footer.contentChildren[0].forceActiveFocus()
    onClosed: destroy()
}
