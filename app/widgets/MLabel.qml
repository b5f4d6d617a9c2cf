import QtQuick
import QtQuick.Controls

// A Label (the control font and palette) drawn as plain text, like MText.
Label {
    textFormat: Text.PlainText
}
