import QtQuick
import Zavru

// The loading view until the account is loaded, then the tab chosen by _tabIndex
// (any value outside 0..3 shows the home tab). Leaving a tab discards its content.
// Tabs are loaded by file, so the first frame does not wait for their code.
Item {
    id: body
    objectName: "body"
    required property HomeScreenState state

    readonly property string page: {
        if (!state._accountLoaded)
            return "LoadingView.qml";
        switch (state._tabIndex) {
        case 1: return "../screens/ServersTab.qml";
        case 2: return "../screens/StatsTab.qml";
        case 3: return "../screens/AccountTab.qml";
        default: return "../screens/HomeTab.qml";
        }
    }

    Loader {
        id: content
        objectName: "bodyContent"
        anchors.fill: parent
    }

    onPageChanged: content.setSource(Qt.resolvedUrl(page), { "state": body.state })
    Component.onCompleted: content.setSource(Qt.resolvedUrl(page), { "state": body.state })
}
