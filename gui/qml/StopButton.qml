// Stop: its "d" image while pressed.
import QtQuick 2.0

ImageButton {
    normalSource: "images/stop.png"
    downSource: "images/stopd.png"
}
