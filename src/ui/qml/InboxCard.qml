import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// One received file or folder: open on tap (a folder is shared), its menu on a
// long press, a right click or the menu key, and a share button.
Rectangle {
    id: card

    required property var item

    signal menuRequested()

    implicitHeight: row.implicitHeight
    radius: 12
    color: "transparent"
    border.color: Theme.outlineVariant
    border.width: 1

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ItemDelegate {
            id: row

            objectName: "inboxRow"
            Layout.fillWidth: true
            focusPolicy: Qt.StrongFocus
            leftPadding: 14
            topPadding: 8
            bottomPadding: 8
            Accessible.role: Accessible.Button
            Accessible.onPressAction: clicked()
            Accessible.name: card.item.name
            Accessible.description: card.item.subtitle
            onClicked: card.item.isDir ? Panel.share(card.item.path) : Panel.openItem(card.item.path)
            onPressAndHold: card.menuRequested()
            Keys.onMenuPressed: card.menuRequested()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                    card.menuRequested();
                    event.accepted = true;
                }
            }

            background: Rectangle {
                radius: 12
                color: row.visualFocus ? Qt.rgba(0.184, 0.435, 0.929, 0.14)
                     : row.down ? Qt.rgba(0.184, 0.435, 0.929, 0.10) : "transparent"
            }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: card.menuRequested()
            }

            contentItem: RowLayout {
                spacing: 14
                Icon {
                    objectName: "inboxIcon"
                    name: card.item.isDir ? "folder" : ({
                        image: "image-outline", video: "video-outline", pdf: "file-pdf-outline",
                        zip: "folder-zip-outline", file: "file-outline"
                    })[card.item.symbol]
                    color: card.item.isDir ? Theme.folder : Theme.primary
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: card.item.name
                        font.pixelSize: 15
                        color: Theme.text
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "inboxSubtitle"
                        Layout.fillWidth: true
                        text: card.item.subtitle
                        font.pixelSize: 12
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                    }
                }
            }
        }
        ToolButton {
            objectName: "shareButton"
            Layout.rightMargin: 4
            focusPolicy: Qt.StrongFocus
            contentItem: Icon { name: "share-variant-outline"; color: Theme.secondaryText }
            onClicked: Panel.share(card.item.path)
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: Theme.t("inbox.share")
            Accessible.name: Theme.t("inbox.share")
            Accessible.description: card.item.name
        }
    }
}
