import QtQuick

// The small online (green) or offline (grey) dot before a device's name.
Rectangle {
    property bool online

    implicitWidth: 8
    implicitHeight: 8
    radius: 4
    color: online ? Theme.dotOnline : Theme.dotOffline
    Accessible.ignored: true
}
