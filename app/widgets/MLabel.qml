import QtQuick
import QtQuick.Controls

// A Label (the control font and palette) drawn as plain text, like MText.
Label {
    textFormat: Text.PlainText
    // Drawn by the platform's font engine, as desktop text is: crisp at small sizes and far
    // lighter than a distance-field cache of thousands of CJK glyphs.
    renderType: Text.NativeRendering
}
