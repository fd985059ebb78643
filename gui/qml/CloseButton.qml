// Close: its "d" image while pressed.
import QtQuick 2.0

ImageButton {
    normalSource: "images/close.png"
    downSource: "images/closed.png"
}
