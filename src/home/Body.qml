import QtQuick
import Zavru

// The loading view until the account is loaded, then the tab chosen by _tabIndex
// (any value outside 0..3 shows the home tab). Leaving a tab discards its content.
Item {
    id: body
    objectName: "body"
    required property HomeScreenState state

    Loader {
        id: content
        objectName: "bodyContent"
        anchors.fill: parent
        sourceComponent: {
            if (!body.state._accountLoaded)
                return loadingView;
            switch (body.state._tabIndex) {
            case 1: return serversTab;
            case 2: return statsTab;
            case 3: return accountTab;
            default: return homeTab;
            }
        }
    }

    Component { id: loadingView; LoadingView { state: body.state } }
    Component { id: homeTab; HomeTab { state: body.state } }
    Component { id: serversTab; ServersTab { state: body.state } }
    Component { id: statsTab; StatsTab { state: body.state } }
    Component { id: accountTab; AccountTab { state: body.state } }
}
