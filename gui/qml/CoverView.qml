// The album page: a search field over a grid of album covers.
import QtQuick 2.0
import QtQuick.Controls 1.4
import QtQuick.Controls.Styles 1.4

Rectangle {
    id: coverView
    property var model
    property alias transportIndex: grid.currentIndex
    signal selected()
    color: "transparent"
    focus: true

    Rectangle {
        id: panel
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        color: "#7f19191a"

        TextField {
            id: search
            objectName: "flowSearch"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 4
            font.pixelSize: 24
            horizontalAlignment: TextInput.AlignHCenter
            placeholderText: "Search"
            onAccepted: coverView.model.search(text)
        }

        GridView {
            id: grid
            objectName: "coverGrid"
            anchors.top: search.bottom
            anchors.left: parent.left
            anchors.right: scrollBar.left
            anchors.bottom: parent.bottom
            anchors.margins: 2
            clip: true
            cellHeight: 4 + 256 + 8 + 12 + 12 + 4 + 8
            cellWidth: cellHeight
            model: coverView.model ? coverView.model.transports : null
            highlight: Rectangle {
                color: "#7f737b7f"
                x: grid.currentItem ? grid.currentItem.x : 0
                y: grid.currentItem ? grid.currentItem.y : 0
                Behavior on x { SmoothedAnimation { velocity: 200 } }
                Behavior on y { SmoothedAnimation { velocity: 200 } }
            }
            highlightFollowsCurrentItem: false
            delegate: Item {
                width: grid.cellWidth
                height: grid.cellHeight
                Image {
                    id: coverImage
                    anchors.top: parent.top
                    anchors.topMargin: 4
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 256
                    height: 256
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    source: cover
                }
                Text {
                    anchors.bottom: albumText.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 2
                    anchors.rightMargin: 2
                    text: artist
                    font.pixelSize: 12
                    color: "#f3fbff"
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                }
                Text {
                    id: albumText
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 2
                    anchors.rightMargin: 2
                    text: album
                    font.pixelSize: 12
                    color: "#f3fbff"
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        grid.currentIndex = index
                        coverView.selected()
                    }
                    onDoubleClicked: coverView.model.play()
                }
            }
        }

        ScrollBar {
            id: scrollBar
            objectName: "coverScrollBar"
            anchors.top: search.bottom
            anchors.bottom: parent.bottom
            flickable: grid
        }
    }
}
