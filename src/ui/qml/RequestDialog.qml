import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// Asks whether to accept a transfer or a pairing. Whatever closes it, the answer is
// given only if the request is still pending then; closing without a button declines.
DialogFrame {
    id: dialog

    required property var request
    property string answer

    objectName: "requestDialog"
    title: request.pair ? Theme.f("pair.title", [request.from])
                        : Theme.f("req.title", [request.from])

    header: ColumnLayout {
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            name: dialog.request.pair ? "devices" : "inbox-arrow-down-outline"
            size: 28
            color: Theme.primary
        }
        Label {
            objectName: "requestTitle"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: dialog.title
            font.pixelSize: 20
            color: Theme.text
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }

    Label {
        id: body
        objectName: "requestText"
        width: parent.width
        text: {
            const r = dialog.request;
            const keyLine = Theme.f("req.key", [r.shortKey]);
            if (r.pair)
                return Theme.t("pair.body") + "\n" + keyLine;
            let lines = r.name + "\n" + Theme.f("req.summary", [String(r.fileCount), r.sizeText]);
            return lines + (r.hasKey ? "\n" + keyLine : "\n\n" + Theme.t("req.unencrypted"));
        }
        wrapMode: Text.Wrap
        color: Theme.secondaryText
        font.pixelSize: 14
    }

    footer: DialogButtonBox {
        background: null
        alignment: Qt.AlignRight
        padding: 16
        spacing: 8
        FilledButton {
            objectName: "declineButton"
            text: Theme.t("req.decline")
            filled: false
            focusPolicy: Qt.StrongFocus
            onClicked: { dialog.answer = "decline"; dialog.close(); }
        }
        FilledButton {
            objectName: "acceptButton"
            text: Theme.t("req.accept")
            focus: true
            focusPolicy: Qt.StrongFocus
            onClicked: { dialog.answer = "accept"; dialog.close(); }
        }
    }

    onOpened: footer.contentChildren[1].forceActiveFocus()
    onClosed: {
        Panel.respond(request.id, answer === "accept");
        destroy();
    }
}
