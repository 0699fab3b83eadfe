import QtQuick
import Zavru

// The loading view until the account is loaded, then the tab chosen by _tabIndex
// (any value outside 0..3 shows the home tab). Leaving a tab discards its content.
// Tabs are loaded by file, so the first frame does not wait for their code.
Item {
    id: body
    objectName: "body"
    required property HomeScreenState client

    readonly property string page: {
        if (!client.account._accountLoaded)
            return "LoadingView.qml";
        // A qint64 property: Qt 6.4's qmllint has no type for it.
        switch (client.frame._tabIndex) { // qmllint disable type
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

    // Each view gets only the objects it shows.
    function viewProperties() {
        switch (page) {
        case "LoadingView.qml": return { "account": client.account };
        case "../screens/ServersTab.qml": return { "latency": client.latency };
        case "../screens/AccountTab.qml": return { "account": client.account, "frame": client.frame };
        default: return { "client": client };
        }
    }

    onPageChanged: content.setSource(Qt.resolvedUrl(page), viewProperties())
    Component.onCompleted: content.setSource(Qt.resolvedUrl(page), viewProperties())
}
