// Prev: its "d" image while pressed.
import QtQuick 2.0

ImageButton {
    normalSource: "images/prev.png"
    downSource: "images/prevd.png"
}
