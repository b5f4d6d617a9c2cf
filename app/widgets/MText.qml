import QtQuick

// Text as plain text, the way every screen draws it: what the service or a user wrote shows
// as the characters it is made of and is never read as markup (no tags, no images fetched,
// no fonts or sizes taken from it). Rich text belongs only where a screen builds it itself
// from escaped parts.
Text {
    textFormat: Text.PlainText
    // Drawn by the platform's font engine, as desktop text is: crisp at small sizes and far
    // lighter than a distance-field cache of thousands of CJK glyphs.
    renderType: Text.NativeRendering
}
