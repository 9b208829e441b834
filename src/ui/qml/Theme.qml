pragma Singleton
import QtQuick
import Marshlight

// Colours of the light and dark schemes built from the seed #2F6FED, the fixed
// colours of the panel, and the text lookups (which follow every language switch).
QtObject {
    readonly property bool dark: ColorScheme.dark

    readonly property color seed: "#2F6FED"
    readonly property color primary: dark ? "#B1C5FF" : "#2F6FED"
    readonly property color onPrimary: dark ? "#002C71" : "#FFFFFF"
    readonly property color primaryContainer: dark ? "#1F4FB8" : "#DAE2FF"
    readonly property color onPrimaryContainer: dark ? "#DAE2FF" : "#001946"
    readonly property color surface: dark ? "#121318" : "#FAF9FF"
    readonly property color surfaceContainer: dark ? "#1E1F25" : "#EDEDF7"
    readonly property color surfaceContainerHigh: dark ? "#282A2F" : "#E7E7F1"
    readonly property color text: dark ? "#E3E2E9" : "#1A1B21"
    readonly property color secondaryText: dark ? "#C5C6D0" : "#44464F"
    readonly property color outline: dark ? "#8F9099" : "#757780"
    readonly property color outlineVariant: dark ? "#44464F" : "#C5C6D0"
    readonly property color error: dark ? "#FFB4AB" : "#BA1A1A"

    readonly property color onlineTint: Qt.rgba(0.184, 0.435, 0.929, dark ? 0.18 : 0.10)
    readonly property color offlineFill: dark ? "#2C2C2E" : "#E5E5EA"
    readonly property color dashes: Qt.rgba(0.184, 0.435, 0.929, 0.55)
    readonly property color dotOnline: "#34C759"
    readonly property color dotOffline: "#A0A0A8"
    readonly property color done: "#2E9E4F"
    readonly property color running: "#2F6FED"
    readonly property color folder: "#5AC8FA"

    readonly property int animation: 200

    function jobColor(kind) {
        // Cancelled by the user is no error: it stays neutral.
        return kind === "failed" ? error : kind === "done" ? done
             : kind === "cancelled" ? secondaryText : running;
    }

    function t(key) {
        void Panel.lang;
        return Panel.t(key);
    }
    function f(key, args) {
        void Panel.lang;
        return Panel.f(key, args);
    }
}
