// A 48 x 48 text button of the playlist; its colours swap while pressed.
import QtQuick 2.0

Rectangle {
    id: button
    property string label
    signal clicked()
    width: 48
    height: 48
    color: mouse.pressed ? "#7ff7fbff" : "#7f19191a"
    border.width: 1
    border.color: mouse.pressed ? "#7f19191a" : "#7ff7fbff"
    Text {
        anchors.centerIn: parent
        text: button.label
        font.family: "Sans Serif"
        font.pixelSize: 22
        color: mouse.pressed ? "#7f19191a" : "#7ff7fbff"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
