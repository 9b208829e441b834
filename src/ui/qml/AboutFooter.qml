import QtQuick
import Marshlight
import QtQuick.Controls

// Version and build, then the product page and the privacy policy as links, on
// one line that wraps when narrow.
Flow {
    id: footer

    objectName: "aboutFooter"
    spacing: 6

    component Muted: Label {
        font.pixelSize: 12
        color: Theme.secondaryText
        height: 32
        verticalAlignment: Text.AlignVCenter
    }
    component Link: AbstractButton {
        id: link
        objectName: "link"
        focusPolicy: Qt.StrongFocus
        height: 32
        Accessible.role: Accessible.Link
        Accessible.name: text
        contentItem: Label {
            text: link.text
            font.pixelSize: 12
            font.underline: link.hovered || link.visualFocus
            color: Theme.primary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            visible: link.visualFocus
            color: "transparent"
            border.color: Theme.primary
            radius: 4
        }
    }

    Muted {
        objectName: "versionText"
        visible: Panel.version !== ""
        text: Theme.f("settings.version", [Panel.version, Panel.build])
    }
    Muted { visible: Panel.version !== ""; text: "·" }
    Link {
        objectName: "poweredLink"
        text: Theme.t("settings.powered")
        onClicked: Panel.openDocument("product")
    }
    Muted { text: "·" }
    Link {
        objectName: "privacyLink"
        text: Theme.t("settings.privacy")
        onClicked: Panel.openDocument("privacy")
    }
}
