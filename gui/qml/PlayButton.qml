// Play: its "d" image while a track plays or is paused.
import QtQuick 2.0

Image {
    id: button
    property bool playing: false
    signal clicked()
    width: 48
    height: 48
    fillMode: Image.PreserveAspectFit
    source: playing ? "images/playd.png" : "images/play.png"
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
