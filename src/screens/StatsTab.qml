import QtQuick
import Zavru

// Placeholder page until this tab is built.
Item {
    objectName: "statsTab"
    required property HomeScreenState state
}
