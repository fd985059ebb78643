// The splash scene shown for the first seconds of the program: the maker's
// logo drops into the upper half, then the program's icon and name rise into
// the lower half together with the notice line.
import QtQuick 2.0

Rectangle {
    id: scene
    width: 640
    height: 480
    color: "#000000"

    Rectangle {
        id: upperHalf
        x: 0
        y: 0
        width: scene.width
        height: scene.height / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#e0e0e0" }
            GradientStop { position: 1.0; color: "#7f7f7f" }
        }
    }

    Rectangle {
        id: lowerHalf
        x: 0
        y: scene.height / 2
        width: scene.width
        height: scene.height - scene.height / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3f3f3f" }
            GradientStop { position: 1.0; color: "#000000" }
        }
    }

    Image {
        id: logo
        objectName: "companyLogo"
        source: "images/company-logo.png"
        fillMode: Image.PreserveAspectFit
        x: (scene.width - width) / 2
        y: -height
        opacity: 0.25
    }

    Item {
        id: product
        objectName: "productLogo"
        width: icon.width + 16 + name.width
        height: icon.height
        x: (scene.width - width) / 2
        y: scene.height
        opacity: 0.25

        Image {
            id: icon
            objectName: "productIcon"
            source: "images/aurivale-icon.png"
            x: 0
            y: 0
        }
        Text {
            id: name
            text: "Aurivale"
            color: "white"
            font.family: "Helvetica [Arial]"
            font.pixelSize: icon.height / 2
            x: icon.width + 16
            anchors.verticalCenter: icon.verticalCenter
        }
    }

    Text {
        id: notice
        objectName: "notice"
        text: "Aurivale Desktop is made by Virelmont."
        color: "lightgrey"
        font.family: "Helvetica [Arial]"
        font.pixelSize: 9
        x: scene.width - width - 8
        y: scene.height
    }

    SequentialAnimation {
        running: true
        ParallelAnimation {
            NumberAnimation {
                target: logo; property: "y"
                from: -logo.height; to: (scene.height / 2 - logo.height) / 2
                duration: 1000; easing.type: Easing.OutElastic
            }
            NumberAnimation {
                target: logo; property: "opacity"; from: 0.25; to: 1.0; duration: 1000
            }
        }
        ParallelAnimation {
            NumberAnimation {
                target: product; property: "y"
                from: scene.height; to: scene.height / 2 + icon.height / 2
                duration: 1000; easing.type: Easing.OutElastic
            }
            NumberAnimation {
                target: product; property: "opacity"; from: 0.25; to: 1.0; duration: 1000
            }
            NumberAnimation {
                target: notice; property: "y"
                from: scene.height; to: scene.height - notice.height - 8
                duration: 500
            }
        }
    }
}
