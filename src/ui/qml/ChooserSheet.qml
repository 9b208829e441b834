import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A title and a list of choices; yields the chosen value, or nothing when closed
// otherwise. The destructive choice is drawn in the error colour.
Sheet {
    id: chooser

    property var choices: [] // [{ label, icon, value }]
    property string destructive

    signal chosen(string value)

    Label {
        width: parent.width
        leftPadding: 24
        rightPadding: 24
        bottomPadding: 8
        text: chooser.title
        font.pixelSize: 18
        font.weight: Font.Medium
        color: Theme.text
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Repeater {
        model: chooser.choices
        delegate: ItemDelegate {
            id: choice
            required property var modelData
            required property int index
            readonly property color tone: modelData.value === chooser.destructive ? Theme.error
                                                                                     : Theme.text
            objectName: "choice_" + modelData.value
            width: parent.width
            leftPadding: 24
            focus: index === 0
            focusPolicy: Qt.StrongFocus
            text: modelData.label
            Accessible.role: Accessible.MenuItem
            Accessible.onPressAction: clicked()
            Accessible.name: modelData.label
            contentItem: RowLayout {
                spacing: 18
                Icon { name: choice.modelData.icon; color: choice.tone === Theme.text ? Theme.secondaryText : choice.tone }
                Label {
                    Layout.fillWidth: true
                    text: choice.modelData.label
                    color: choice.tone
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }
            }
            onClicked: {
                const value = modelData.value;
                chooser.close();
                chooser.chosen(value);
            }
        }
    }
}
