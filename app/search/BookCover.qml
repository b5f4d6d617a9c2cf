import QtQuick
import QtQuick.Shapes
import Tarvo

// A book's cover in a 52 × 68 box with rounded corners: the image from the service through
// the disk cache, or a placeholder when there is none (bordered) or it cannot be loaded.
Item {
    id: cover

    // The hit's cover text, and the address formed from it (empty: nothing to load).
    property string cover
    property url source
    // What lies behind the box: the rounded corners are painted in this colour.
    property color backdrop: AppTheme.surface

    // "none", "loading", "failed" or "ready".
    readonly property string form: cover.cover.length === 0 ? "none"
                                 : image.status === Image.Ready ? "ready"
                                 : image.status === Image.Loading ? "loading" : "failed"

    implicitWidth: 52
    implicitHeight: 68
    width: 52
    height: 68

    Rectangle {
        objectName: "coverBox"
        anchors.fill: parent
        visible: cover.form !== "ready"
        radius: 8
        color: AppTheme.surface
        border.width: cover.form === "none" ? 1 : 0
        border.color: AppTheme.border

        MIcon {
            objectName: "coverIcon"
            anchors.centerIn: parent
            visible: cover.form === "none" || cover.form === "failed"
            glyph: "menu_book"
            size: 24
            color: AppTheme.textSecondary
        }
    }

    Image {
        id: image
        objectName: "coverImage"
        anchors.fill: parent
        visible: cover.form === "ready"
        source: cover.cover.length > 0 ? cover.source : ""
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        sourceSize.width: 104
        sourceSize.height: 136
        smooth: true
        mipmap: true
    }

    // The corners outside the radius, in the colour behind the cover (clipping an image to a
    // rounded shape needs effects that Qt 6.4 does not ship).
    Shape {
        anchors.fill: parent
        visible: image.visible

        // One corner at (cx, cy); sx and sy point from it into the box.
        component Corner: ShapePath {
            id: corner
            required property real cx
            required property real cy
            required property real sx
            required property real sy
            required property color fill
            strokeWidth: -1
            fillColor: corner.fill
            startX: corner.cx
            startY: corner.cy
            PathLine { x: corner.cx + corner.sx * 8; y: corner.cy }
            PathArc {
                x: corner.cx
                y: corner.cy + corner.sy * 8
                radiusX: 8
                radiusY: 8
                direction: corner.sx * corner.sy > 0 ? PathArc.Counterclockwise : PathArc.Clockwise
            }
            PathLine { x: corner.cx; y: corner.cy }
        }

        Corner { cx: 0; cy: 0; sx: 1; sy: 1; fill: cover.backdrop }
        Corner { cx: cover.width; cy: 0; sx: -1; sy: 1; fill: cover.backdrop }
        Corner { cx: 0; cy: cover.height; sx: 1; sy: -1; fill: cover.backdrop }
        Corner { cx: cover.width; cy: cover.height; sx: -1; sy: -1; fill: cover.backdrop }
    }
}
