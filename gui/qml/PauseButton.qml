// Pause: its "d" image only while paused.
import QtQuick 2.0

Image {
    id: button
    property bool paused: false
    signal clicked()
    width: 48
    height: 48
    fillMode: Image.PreserveAspectFit
    source: paused ? "images/paused.png" : "images/pause.png"
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
