import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Marshlight

ApplicationWindow {
    id: window

    width: 520
    height: 780
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Marshlight"
    color: scheme.surface

    // Colour roles of the light and dark schemes built from the seed #2F6FED.
    readonly property QtObject scheme: ColorScheme.dark ? darkScheme : lightScheme
    readonly property QtObject lightScheme: QtObject {
        readonly property color primary: "#2F6FED"
        readonly property color primaryText: "#FFFFFF"
        readonly property color primaryContainer: "#DAE2FF"
        readonly property color primaryContainerText: "#001946"
        readonly property color surface: "#FAF9FF"
        readonly property color surfaceContainer: "#EDEDF7"
        readonly property color surfaceText: "#1A1B21"
        readonly property color surfaceVariantText: "#44464F"
        readonly property color outlineVariant: "#C5C6D0"
        readonly property color error: "#BA1A1A"
    }
    readonly property QtObject darkScheme: QtObject {
        readonly property color primary: "#B1C5FF"
        readonly property color primaryText: "#002C71"
        readonly property color primaryContainer: "#1F4FB8"
        readonly property color primaryContainerText: "#DAE2FF"
        readonly property color surface: "#121318"
        readonly property color surfaceContainer: "#1E1F25"
        readonly property color surfaceText: "#E3E2E9"
        readonly property color surfaceVariantText: "#C5C6D0"
        readonly property color outlineVariant: "#44464F"
        readonly property color error: "#FFB4AB"
    }

    Material.theme: ColorScheme.dark ? Material.Dark : Material.Light
    Material.primary: scheme.primary
    Material.accent: scheme.primary
    Material.background: scheme.surface
    Material.foreground: scheme.surfaceText

    Behavior on color { ColorAnimation { duration: 200 } }

    // Texts are read through the model's language, so they follow every switch.
    function t(key) {
        void AppModel.lang;
        return AppModel.t(key);
    }
    function f(key, args) {
        void AppModel.lang;
        return AppModel.f(key, args);
    }

    header: ToolBar {
        id: appBar

        implicitHeight: 76
        Material.elevation: 0
        background: Rectangle {
            color: window.scheme.surfaceContainer
            Behavior on color { ColorAnimation { duration: 200 } }

            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: window.scheme.outlineVariant
                opacity: 0.6
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 14

            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 12
                color: window.scheme.primaryContainer
                Behavior on color { ColorAnimation { duration: 200 } }

                Label {
                    anchors.centerIn: parent
                    text: "\u21C4"
                    font.pixelSize: 22
                    font.bold: true
                    color: window.scheme.primaryContainerText
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 2

                Label {
                    objectName: "productName"
                    Layout.fillWidth: true
                    text: "Marshlight"
                    font.pixelSize: 22
                    font.weight: Font.Medium
                    color: window.scheme.surfaceText
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "statusLine"
                    Layout.fillWidth: true
                    text: AppModel.advertisedName !== ""
                          ? window.f("header.thisDevice", [AppModel.deviceName])
                          : window.t("header.starting")
                    font.pixelSize: 14
                    color: window.scheme.surfaceVariantText
                    elide: Text.ElideRight
                }
            }
        }
    }
}
