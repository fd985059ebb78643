// A thin vertical scroll bar at its parent's right edge for one flickable.
import QtQuick 2.0

Rectangle {
    id: bar
    property var flickable
    width: 12
    anchors.right: parent.right
    color: "#000000"

    // The handle is inset by its radius at both ends: its length is the
    // bar's share of the content less one width, at least 24.
    Rectangle {
        id: thumb
        objectName: "scrollHandle"
        visible: bar.flickable !== undefined && bar.flickable.contentHeight > bar.height
        width: bar.width
        radius: width / 2
        color: "#7f737b7f"
        height: visible ? Math.max(bar.height / bar.flickable.contentHeight * bar.height - 2 * radius, 24) : 24
        y: visible ? bar.flickable.contentY / bar.flickable.contentHeight * bar.height + radius : 0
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
