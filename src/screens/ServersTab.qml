import QtQuick
import Zavru

// Placeholder page until this tab is built.
Item {
    objectName: "serversTab"
    required property HomeScreenState state
}
