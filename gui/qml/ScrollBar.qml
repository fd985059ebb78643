// A thin vertical scroll bar at its parent's right edge for one flickable.
import QtQuick 2.0

Rectangle {
    id: bar
    property var flickable
    width: 12
    anchors.right: parent.right
    color: "#000000"

    Rectangle {
        id: thumb
        visible: bar.flickable !== undefined && bar.flickable.contentHeight > bar.height
        width: bar.width
        radius: width / 2
        color: "#7f737b7f"
        height: visible ? Math.max(24, bar.height * bar.flickable.height / bar.flickable.contentHeight) : 24
        y: visible ? Math.min(bar.height - height,
                              bar.height * bar.flickable.contentY / bar.flickable.contentHeight) : 0
    }
    MouseArea {
        anchors.fill: parent
        function scrollTo(mouseY) {
            var f = bar.flickable
            if (f.contentHeight <= f.height) return
            f.contentY = Math.max(0, Math.min(f.contentHeight - f.height,
                                              f.contentHeight * mouseY / bar.height))
        }
        onPressed: scrollTo(mouse.y)
        onPositionChanged: scrollTo(mouse.y)
    }
}
