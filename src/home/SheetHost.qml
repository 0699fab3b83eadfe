import QtQuick
import QtQuick.Controls
import Zavru

// The one modal sheet: it rises from the bottom edge over the current tab and shows the view
// of the kind that the state record names (sheetKind), handing it the record and the sheet's
// model. Each kind's file is named in one place: fileOf() below.
// A tap outside closes it unless the opener said otherwise; the record decides either way.
// To assistive technology it is a dialog named by the sheet's title (the sheet's `title`):
// the popup's own item is that dialog, so the name is bound onto it.
Item {
    id: host
    required property HomeScreenState state
    property real contentWidth: width

    // The view of each kind of sheet.
    function fileOf(kind) {
        switch (kind) {
        case HomeScreenState.Sheet.About: return Qt.resolvedUrl("../screens/AboutDialog.qml");
        case HomeScreenState.Sheet.Help: return Qt.resolvedUrl("../screens/HelpDialog.qml");
        case HomeScreenState.Sheet.LinkDevice: return Qt.resolvedUrl("../account/LinkDeviceDialog.qml");
        case HomeScreenState.Sheet.LinkWaiting: return Qt.resolvedUrl("../account/LinkWaitingDialog.qml");
        case HomeScreenState.Sheet.Tariff: return Qt.resolvedUrl("../account/TariffDialog.qml");
        }
        return "";
    }

    Popup {
        id: popup
        objectName: "sheet"
        parent: host
        modal: true
        dim: true
        width: host.contentWidth
        x: (host.width - width) / 2
        y: host.height - height
        height: Math.min(host.height * 0.9, loader.implicitHeight + topPadding + bottomPadding)
        padding: 0
        topPadding: 8
        bottomPadding: 24
        closePolicy: host.state.sheetDismissible ? Popup.CloseOnPressOutside | Popup.CloseOnEscape : Popup.NoAutoClose

        background: Rectangle {
            objectName: "sheetBackground"
            color: Theme.cardSurface
            radius: 24
            border.color: Theme.border
            // square off the bottom corners
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: parent.radius
                color: Theme.cardSurface
            }
        }

        Overlay.modal: Rectangle { color: "#8a000000" }

        enter: Transition {
            NumberAnimation { property: "y"; from: host.height; to: host.height - popup.height; duration: 250; easing.type: Easing.OutCubic }
        }
        exit: Transition {
            NumberAnimation { property: "y"; from: popup.y; to: host.height; duration: 200; easing.type: Easing.InCubic }
        }

        contentItem: Loader {
            id: loader
            objectName: "sheetContent"
        }

        Binding {
            target: loader.parent
            property: "Accessible.name"
            value: loader.item && loader.item.title !== undefined ? loader.item.title : ""
            when: loader.parent !== null
        }

        // Closed by a tap outside or Escape: tell the record, which closes its side.
        onClosed: {
            if (host.state.sheetKind !== HomeScreenState.Sheet.None)
                host.state._dismissSheet();
            if (host.state.sheetKind === HomeScreenState.Sheet.None)
                loader.source = "";
        }
    }

    function sync() {
        if (state.sheetKind === HomeScreenState.Sheet.None) {
            popup.close();
            return;
        }
        loader.setSource(fileOf(state.sheetKind), { "state": state, "model": state.sheetModel });
        popup.open();
    }

    Connections {
        target: host.state
        function onSheetChanged() { host.sync() }
    }

    Component.onCompleted: sync()
}
