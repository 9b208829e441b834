import QtQuick
import QtQuick.Shapes

// Dashes of 5 with gaps of 4 around a card with corner radius 14, stroke 1.6 kept
// inside the card.
Shape {
    id: border

    property color color: Theme.dashes
    readonly property real inset: 0.8
    readonly property real r: 14 - inset

    Accessible.ignored: true
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeColor: border.color
        strokeWidth: 1.6
        fillColor: "transparent"
        strokeStyle: ShapePath.DashLine
        // The pattern is in units of the stroke width.
        dashPattern: [5 / 1.6, 4 / 1.6]
        capStyle: ShapePath.FlatCap
        startX: border.inset + border.r
        startY: border.inset

        PathLine { x: border.width - border.inset - border.r; y: border.inset }
        PathArc {
            x: border.width - border.inset; y: border.inset + border.r
            radiusX: border.r; radiusY: border.r
        }
        PathLine { x: border.width - border.inset; y: border.height - border.inset - border.r }
        PathArc {
            x: border.width - border.inset - border.r; y: border.height - border.inset
            radiusX: border.r; radiusY: border.r
        }
        PathLine { x: border.inset + border.r; y: border.height - border.inset }
        PathArc {
            x: border.inset; y: border.height - border.inset - border.r
            radiusX: border.r; radiusY: border.r
        }
        PathLine { x: border.inset; y: border.inset + border.r }
        PathArc {
            x: border.inset + border.r; y: border.inset
            radiusX: border.r; radiusY: border.r
        }
    }
}
