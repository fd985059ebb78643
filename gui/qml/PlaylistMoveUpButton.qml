// The playlist's "↑" button.
import QtQuick 2.0

TextButton {
    label: "↑"
}
