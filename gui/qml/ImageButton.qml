// A button showing one of two images: the "down" one while pressed or while
// `active` says so.
import QtQuick 2.0

Image {
    id: button
    property string normalSource
    property string downSource
    property bool active: false
    signal clicked()
    width: 48
    height: 48
    fillMode: Image.PreserveAspectFit
    source: (active || mouse.pressed) ? downSource : normalSource
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
