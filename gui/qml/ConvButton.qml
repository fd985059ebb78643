// The convolution switch: its "d" image while convolution is enabled. No page
// places it.
import QtQuick 2.0

Image {
    id: button
    property string convState: playerModel.convState
    signal clicked()
    width: 48
    height: 48
    fillMode: Image.PreserveAspectFit
    source: convState === "enabled" ? "images/convd.png" : "images/conv.png"
    MouseArea {
        anchors.fill: parent
        onClicked: playerModel.conv()
    }
}
