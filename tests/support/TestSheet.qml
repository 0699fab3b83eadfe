import QtQuick

// A plain sheet for the frame's tests.
Rectangle {
    objectName: "testSheet"
    property var state
    property var model
    implicitHeight: 200
    color: "#203040"
}
