import QtQuick
import Marshlight
import QtQuick.Controls
import QtQuick.Layouts

// One transfer: progress, percentage, speed and a cancel button while it runs;
// its outcome in its colour once it has finished.
Pane {
    id: jobRow

    required property var job
    readonly property color tone: Theme.jobColor(job.color)

    objectName: "jobRow"
    padding: 8
    leftPadding: 14
    background: null
    Accessible.role: Accessible.ListItem
    Accessible.name: job.title
    Accessible.description: job.running && !job.finishing
                            ? job.percent + (job.rate !== "" ? " · " + job.rate : "")
                            : job.status

    contentItem: RowLayout {
        spacing: 14

        Icon {
            name: jobRow.job.outgoing ? "upload-outline" : "download-outline"
            color: jobRow.tone
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: jobRow.job.title
                font.pixelSize: 15
                color: Theme.text
                elide: Text.ElideRight
            }
            ProgressBar {
                id: bar
                objectName: "jobProgress"
                Layout.fillWidth: true
                visible: jobRow.job.running
                value: jobRow.job.progress
                // While the data is made safe there is no amount to show, only that it goes on.
                indeterminate: jobRow.job.finishing
                Accessible.name: jobRow.job.title
                background: Rectangle {
                    implicitHeight: 4
                    radius: 2
                    color: Theme.surfaceContainerHigh
                }
                contentItem: Item {
                    implicitHeight: 4
                    clip: true
                    Rectangle {
                        visible: !bar.indeterminate
                        width: bar.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: Theme.running
                    }
                    Rectangle {
                        id: sweep
                        visible: bar.indeterminate
                        width: parent.width * 0.3
                        height: parent.height
                        radius: 2
                        color: Theme.running
                        NumberAnimation on x {
                            running: bar.indeterminate && bar.visible
                            from: -sweep.width
                            to: bar.width
                            duration: 1200
                            loops: Animation.Infinite
                        }
                    }
                }
            }
            Label {
                objectName: "jobRate"
                Layout.fillWidth: true
                visible: jobRow.job.running && !jobRow.job.finishing && jobRow.job.rate !== ""
                text: jobRow.job.rate
                font.pixelSize: 12
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
            Label {
                objectName: "jobStatus"
                Layout.fillWidth: true
                visible: !jobRow.job.running || jobRow.job.finishing
                text: jobRow.job.status
                font.pixelSize: 12
                color: jobRow.job.finishing ? Theme.secondaryText : jobRow.tone
                elide: Text.ElideRight
            }
        }
        Label {
            objectName: "jobPercent"
            visible: jobRow.job.running && !jobRow.job.finishing
            text: jobRow.job.percent
            font.pixelSize: 14
            font.weight: Font.Medium
            color: Theme.text
        }
        ToolButton {
            objectName: "cancelButton"
            visible: jobRow.job.running && jobRow.job.cancellable
            focusPolicy: Qt.StrongFocus
            contentItem: Icon { name: "close-circle-outline"; color: Theme.secondaryText }
            onClicked: Panel.cancel(jobRow.job.id)
            ToolTip.visible: hovered || visualFocus
            ToolTip.text: Theme.t("job.cancel")
            Accessible.name: Theme.t("job.cancel")
            Accessible.description: jobRow.job.title
        }
    }
}
