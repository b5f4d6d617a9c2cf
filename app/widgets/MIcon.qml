import QtQuick
import QtQuick.Controls.impl
import Tarvo

// A bundled Material icon, tinted with `color`.
IconImage {
    id: icon

    property string glyph
    property real size: 24

    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    source: glyph.length > 0 ? AppTheme.icon(glyph) : ""
    color: AppTheme.textPrimary
}
