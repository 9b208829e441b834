import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of connected segments, exactly one of them selected; arrows move between them.
Rectangle {
    id: selector

    property var options: [] // [{ value, label }]
    property string value
    property string name
    signal selected(string value)

    implicitHeight: Math.max(40, segments.implicitHeight)
    radius: height / 2
    color: "transparent"
    border.color: Theme.outline
    border.width: 1
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: name

    RowLayout {
        id: segments
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: selector.options
            delegate: AbstractButton {
                id: segment
                required property var modelData
                required property int index
                readonly property bool current: modelData.value === selector.value

                objectName: "segment_" + modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                checkable: true
                checked: current
                autoExclusive: false
                focusPolicy: Qt.StrongFocus
                text: modelData.label
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: current
                onClicked: {
                    checked = Qt.binding(() => current);
                    if (!current)
                        selector.selected(modelData.value);
                }
                Keys.onRightPressed: nextItemInFocusChain(true).forceActiveFocus()
                Keys.onLeftPressed: nextItemInFocusChain(false).forceActiveFocus()

                background: Rectangle {
                    color: segment.current ? Theme.primaryContainer
                         : segment.visualFocus ? Qt.rgba(0.184, 0.435, 0.929, 0.14) : "transparent"
                    Rectangle {
                        visible: segment.index > 0
                        width: 1
                        height: parent.height
                        color: Theme.outline
                    }
                }
                contentItem: Label {
                    text: segment.modelData.label
                    color: segment.current ? Theme.onPrimaryContainer : Theme.text
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    leftPadding: 8
                    rightPadding: 8
                }
            }
        }
    }
}
