// The full-screen touch scene: the model, the cover behind everything, and
// three pages side by side (albums, playback, library) that snap into place.
import QtQuick 2.0
import com.virelmont.aurivale 2.0

Rectangle {
    id: root
    width: 1280
    height: 768
    anchors.fill: parent
    focus: true
    color: "#000000"

    PlayerModel {
        id: playerModel
        objectName: "playerModel"
        currentVolume: playView.volumeIndex
        currentArtist: transportView.artistIndex
        currentAlbum: transportView.albumIndex
        currentSong: transportView.songIndex
        currentPlaylistItem: transportView.playlistIndex
        currentTransport: coverView.transportIndex
        onCurrentVolumeChanged: playView.volumeIndex = currentVolume
        onCurrentAlbumChanged: transportView.albumIndex = currentAlbum
        onCurrentSongChanged: transportView.songIndex = currentSong
        onCurrentPlaylistItemChanged: transportView.playlistIndex = currentPlaylistItem
        onCurrentTransportChanged: coverView.transportIndex = currentTransport
        onCurrentTrackChanged: playView.trackIndex = currentTrack
    }

    Keys.onPressed: {
        switch (event.key) {
        case Qt.Key_VolumeUp:
            if (playView.volumeIndex > 0) playView.volumeIndex = playView.volumeIndex - 1
            break
        case Qt.Key_VolumeDown:
            if (playView.volumeIndex < playView.volumeCount - 1) playView.volumeIndex = playView.volumeIndex + 1
            break
        case Qt.Key_MediaPlay:
        case Qt.Key_MediaTogglePlayPause:
            playerModel.play()
            break
        case Qt.Key_MediaStop:
            playerModel.stop()
            break
        case Qt.Key_MediaPrevious:
            playerModel.prev()
            break
        case Qt.Key_MediaNext:
            playerModel.next()
            break
        case Qt.Key_AudioRewind:
            playerModel.back()
            break
        case Qt.Key_AudioForward:
            playerModel.forw()
            break
        case Qt.Key_AudioRandomPlay:
        case Qt.Key_AudioRepeat:
            // The model offers no random or repeat play: the keys do nothing.
            break
        default:
            return
        }
        event.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: "#000000"
        ImageItem {
            objectName: "coverImage"
            anchors.fill: parent
            anchors.bottomMargin: 16 + 48 + 16
            image: playerModel.cover
        }
    }

    Flickable {
        id: pages
        objectName: "pages"
        anchors.fill: parent
        contentWidth: root.width * 3
        contentHeight: root.height
        flickableDirection: Flickable.HorizontalFlick
        contentX: root.width

        function goTo(page) {
            snap.stop()
            snap.to = page * root.width
            snap.start()
        }

        onMovementEnded: {
            if (contentX > root.width / 2 && contentX < root.width * 1.5) goTo(1)
            else if (contentX <= root.width / 2) goTo(0)
            else goTo(2)
        }

        NumberAnimation {
            id: snap
            target: pages
            property: "contentX"
            duration: 250
            easing.type: Easing.InOutCubic
        }

        CoverView {
            id: coverView
            x: 0
            width: root.width
            height: root.height
            model: playerModel
            onSelected: pages.goTo(1)
        }
        PlayView {
            id: playView
            x: root.width
            width: root.width
            height: root.height
            model: playerModel
        }
        TransportView {
            id: transportView
            objectName: "transportRect"
            x: root.width * 2
            width: root.width
            height: root.height
            model: playerModel
        }

        PageTab {
            objectName: "tabAlbumToPlay"
            x: root.width - width
            label: "Play view"
            angle: -90
            onClicked: pages.goTo(1)
        }
        PageTab {
            objectName: "tabPlayToAlbum"
            x: root.width
            label: "Album view"
            angle: 90
            onClicked: pages.goTo(0)
        }
        PageTab {
            objectName: "tabPlayToTransport"
            x: root.width * 2 - width
            label: "Transport view"
            angle: -90
            onClicked: pages.goTo(2)
        }
        PageTab {
            objectName: "tabTransportToPlay"
            x: root.width * 2
            label: "Play view"
            angle: 90
            onClicked: pages.goTo(1)
        }
    }
}
