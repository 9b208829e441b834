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

                // The end segments are rounded on their outer side only.
                background: Rectangle {
                    readonly property bool first: segment.index === 0
                    readonly property bool last: segment.index === selector.options.length - 1

                    radius: first || last ? height / 2 : 0
                    color: segment.current ? Theme.primaryContainer
                         : segment.visualFocus ? Qt.rgba(0.184, 0.435, 0.929, 0.14) : "transparent"
                    Rectangle {
                        visible: parent.radius > 0 && !(parent.first && parent.last)
                        x: parent.first ? parent.width / 2 : 0
                        width: parent.width / 2
                        height: parent.height
                        color: parent.color
                    }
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

    // The outline is drawn over the segments so a selected end keeps its edge.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.color: Theme.outline
        border.width: 1
    }
}
