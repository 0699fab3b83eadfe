import QtQuick
import Zavru

// Placeholder page until this tab is built.
Item {
    objectName: "accountTab"
    required property HomeScreenState state
}
