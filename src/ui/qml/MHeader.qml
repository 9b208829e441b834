import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A section header: title in the primary colour, an optional action, an optional hint.
ColumnLayout {
    id: header

    property string title
    property string hint
    default property alias action: actionSlot.data

    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        Layout.minimumHeight: 40
        Label {
            Layout.fillWidth: true
            text: header.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.primary
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: header.title
            Accessible.ignored: !header.visible
        }
        Item {
            id: actionSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
    Label {
        Layout.fillWidth: true
        visible: header.hint !== ""
        text: header.hint
        font.pixelSize: 12
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Accessible.name: header.hint
        Accessible.ignored: !visible
    }
}
