// The library page: artists, their albums, the album's songs and the
// playlist with its edit buttons.
import QtQuick 2.0

Rectangle {
    id: transportView
    property var model
    property alias artistIndex: artistList.currentIndex
    property alias albumIndex: albumList.currentIndex
    property alias songIndex: songList.currentIndex
    property alias playlistIndex: playlistList.currentIndex
    readonly property real quarter: width / 4 - 8
    color: "transparent"

    Rectangle {
        id: artistFrame
        x: 16
        y: 8
        width: transportView.quarter
        height: parent.height - 16
        color: "#7f19191a"
        border.width: 1
        border.color: "#7fa4acb0"
        ListView {
            id: artistList
            objectName: "artistList"
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            model: transportView.model ? transportView.model.artists : null
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            delegate: Item {
                width: artistList.width
                height: rowText.implicitHeight
                Text {
                    id: rowText
                    x: 8
                    width: parent.width - 16
                    text: name
                    font.pixelSize: 16
                    color: "#f3fbff"
                    elide: Text.ElideMiddle
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: artistList.currentIndex = index
                }
            }
        }
    }

    Rectangle {
        id: albumFrame
        anchors.left: artistFrame.right
        anchors.leftMargin: 8
        y: 8
        width: transportView.width / 2 - x - 4
        height: parent.height - 16
        color: "#7f19191a"
        border.width: 1
        border.color: "#7fa4acb0"
        ListView {
            id: albumList
            objectName: "albumList"
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            model: transportView.model ? transportView.model.albums : null
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            section.property: "performer"
            section.delegate: Text {
                width: albumList.width
                text: section
                font.bold: true
                font.pixelSize: 16
                color: "#f3fbff"
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
            }
            delegate: Item {
                width: albumList.width
                height: albumText.implicitHeight
                Text {
                    id: albumText
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.right: albumCover.left
                    text: album
                    font.pixelSize: 16
                    color: "#f3fbff"
                    elide: Text.ElideMiddle
                }
                Image {
                    id: albumCover
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    width: height
                    height: albumText.implicitHeight
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    source: cover
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: albumList.currentIndex = index
                    onDoubleClicked: transportView.model.playlistAddSong(true)
                }
            }
        }
    }

    Rectangle {
        id: songFrame
        x: transportView.width / 2 + 4
        y: 8
        width: playlistFrame.x - x - 8
        height: parent.height - 16
        color: "#7f19191a"
        border.width: 1
        border.color: "#7fa4acb0"
        ListView {
            id: songList
            objectName: "songList"
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            model: transportView.model ? transportView.model.songs : null
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            delegate: Item {
                width: songList.width
                height: rowText.implicitHeight
                Text {
                    id: rowText
                    x: 8
                    width: parent.width - 16
                    text: name
                    font.pixelSize: 16
                    color: "#f3fbff"
                    elide: Text.ElideMiddle
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: songList.currentIndex = index
                    onDoubleClicked: transportView.model.playlistAddSong(true)
                }
            }
        }
    }

    Rectangle {
        id: playlistFrame
        x: transportView.width - width - 8
        width: transportView.quarter
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.bottom: buttons.top
        anchors.bottomMargin: 8
        color: "#7f19191a"
        border.width: 1
        border.color: "#7fa4acb0"
        ListView {
            id: playlistList
            objectName: "playlistList"
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            model: transportView.model ? transportView.model.playlist : null
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            delegate: Item {
                width: playlistList.width
                height: rowText.implicitHeight
                Text {
                    id: rowText
                    x: 8
                    width: parent.width - 16
                    text: name
                    font.pixelSize: 16
                    color: "#f3fbff"
                    elide: Text.ElideMiddle
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: playlistList.currentIndex = index
                    onDoubleClicked: transportView.model.gotoTrack(index)
                }
            }
        }
    }

    Row {
        id: buttons
        x: playlistFrame.x
        width: playlistFrame.width
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        height: 48
        spacing: (width - 5 * 48) / 4
        PlaylistAddButton {
            objectName: "playlistAddButton"
            onClicked: transportView.model.playlistAddSong()
        }
        PlaylistRemoveButton {
            objectName: "playlistRemoveButton"
            onClicked: transportView.model.playlistRemoveSong()
        }
        PlaylistMoveUpButton {
            objectName: "playlistMoveUpButton"
            onClicked: transportView.model.playlistMoveUpSong()
        }
        PlaylistMoveDownButton {
            objectName: "playlistMoveDownButton"
            onClicked: transportView.model.playlistMoveDownSong()
        }
        PlaylistClearButton {
            objectName: "playlistClearButton"
            onClicked: transportView.model.playlistClearSongs()
        }
    }
}
