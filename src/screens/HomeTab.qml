import QtQuick
import Zavru

// Placeholder page until this tab is built.
Item {
    objectName: "homeTab"
    required property HomeScreenState state
}
