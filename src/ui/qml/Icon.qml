import QtQuick
import "icons.js" as Icons

// One symbol of the icon font, by name.
Text {
    property string name
    property int size: 24

    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    clip: true
    Accessible.ignored: true
}
