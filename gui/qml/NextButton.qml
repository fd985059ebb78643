// Next: its "d" image while pressed.
import QtQuick 2.0

ImageButton {
    normalSource: "images/next.png"
    downSource: "images/nextd.png"
}
