// Forw: its "d" image while pressed.
import QtQuick 2.0

ImageButton {
    normalSource: "images/forw.png"
    downSource: "images/forwd.png"
}
