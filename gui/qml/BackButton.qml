// Back: its "d" image while pressed.
import QtQuick 2.0

ImageButton {
    normalSource: "images/back.png"
    downSource: "images/backd.png"
}
