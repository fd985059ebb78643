// A round spinner over a list model: the entry in the middle is current.
import QtQuick 2.0

Rectangle {
    id: spin
    property alias model: list.model
    property alias currentIndex: list.currentIndex
    property alias count: list.count
    width: 48
    height: 48
    radius: 24
    color: "#7f19191a"
    border.color: "#7f19191a"

    ListView {
        id: list
        objectName: "volumeList"
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        snapMode: ListView.SnapToItem
        preferredHighlightBegin: height / 4
        preferredHighlightEnd: height * 3 / 4
        highlightRangeMode: ListView.StrictlyEnforceRange
        delegate: Text {
            width: list.width
            height: 24
            text: name
            font.family: "Sans Serif"
            font.pixelSize: 22
            color: "#7ff7fbff"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
