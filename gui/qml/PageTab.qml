// A thin full-height bar at a page's edge with a rotated label; a click
// goes to the page the label names.
import QtQuick 2.0

Rectangle {
    id: tab
    property string label
    property real angle: 90
    signal clicked()
    width: 16
    height: parent.height
    color: "#7f5a6266"

    Text {
        anchors.centerIn: parent
        rotation: tab.angle
        text: tab.label
        font.family: "Sans Serif"
        font.pixelSize: 14
        color: "#7ff3fbff"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tab.clicked()
    }
}
