// The playlist's "C" button.
import QtQuick 2.0

TextButton {
    label: "C"
}
