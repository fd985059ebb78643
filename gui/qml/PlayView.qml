// The play page: what is playing, the transport buttons, the volume spinner,
// the track list and the close button.
import QtQuick 2.0
import com.virelmont.aurivale 2.0

Rectangle {
    id: playView
    property var model
    property alias volumeIndex: spinBox.currentIndex
    property alias volumeCount: spinBox.count
    property alias trackIndex: trackList.currentIndex
    readonly property int barHeight: 16 + 48 + 16
    color: "transparent"

    Text {
        id: infoText
        objectName: "infoText"
        anchors.left: parent.left
        anchors.right: trackFrame.left
        anchors.top: parent.top
        anchors.bottom: bar.top
        anchors.leftMargin: 16 + 8
        anchors.rightMargin: 16 + 8
        anchors.topMargin: 8 + 8
        anchors.bottomMargin: 8 + 8
        textFormat: Text.RichText
        text: playView.model ? playView.model.info : ""
        font.family: "Sans Serif"
        font.pointSize: 12
        color: "#7ff3fbff"
        clip: true
    }

    CloseButton {
        id: closeButton
        objectName: "closeButton"
        anchors.top: parent.top
        anchors.topMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16 + 8
        onClicked: playView.model.close()
    }

    Item {
        id: trackFrame
        width: (playView.width - (playView.height - playView.barHeight)) / 2 - 24 - 8
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.top: closeButton.bottom
        anchors.bottom: bar.top
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        ListView {
            id: trackList
            objectName: "trackList"
            anchors.fill: parent
            clip: true
            model: playView.model ? playView.model.tracks : null
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            delegate: Item {
                width: trackList.width
                height: songText.implicitHeight + 4
                Text {
                    id: songText
                    anchors.left: parent.left
                    anchors.right: timeText.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: song
                    elide: Text.ElideRight
                    font.pointSize: 12
                    color: "#7ff3fbff"
                }
                Text {
                    id: timeText
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: time
                    font.italic: true
                    font.pointSize: 12
                    color: "#7ff3fbff"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: playView.model.gotoTrack(index)
                }
            }
        }
    }

    Rectangle {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: playView.barHeight
        color: "#7f5a6266"

        PlayButton {
            objectName: "playButton"
            x: 48 + 0 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            playing: playView.model ? (playView.model.state === "playing" || playView.model.state === "paused") : false
            onClicked: playView.model.play()
        }
        PauseButton {
            objectName: "pauseButton"
            x: 48 + 1 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            paused: playView.model ? playView.model.state === "paused" : false
            onClicked: playView.model.pause()
        }
        StopButton {
            objectName: "stopButton"
            x: 48 + 2 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            onClicked: playView.model.stop()
        }
        PrevButton {
            objectName: "prevButton"
            x: 48 + 3 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            onClicked: playView.model.prev()
        }
        NextButton {
            objectName: "nextButton"
            x: 48 + 4 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            onClicked: playView.model.next()
        }
        BackButton {
            objectName: "backButton"
            x: 48 + 5 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            onClicked: playView.model.back()
        }
        ForwButton {
            objectName: "forwButton"
            x: 48 + 6 * bar.width / 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            onClicked: playView.model.forw()
        }
        SpinBox {
            id: spinBox
            objectName: "volumeSpinner"
            anchors.right: parent.right
            anchors.rightMargin: 48
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            model: playView.model ? playView.model.volumes : null
        }
    }
}
