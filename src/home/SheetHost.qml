import QtQuick
import QtQuick.Controls
import Zavru

// The one modal sheet: it rises from the bottom edge over the current tab and shows the view
// of the kind that the frame names (sheetKind), handing it the frame and the sheet's
// model. Each kind's file is named in one place: fileOf() below.
// A tap outside closes it unless the opener said otherwise; the frame decides either way.
// To assistive technology it is a dialog named by the sheet's title (the sheet's `title`):
// the popup's own item is that dialog, so the name is bound onto it.
Item {
    id: host
    required property FrameServices frame
    property real contentWidth: width

    // The view of each kind of sheet.
    function fileOf(kind) {
        switch (kind) {
        case Frame.Sheet.About: return Qt.resolvedUrl("../screens/AboutDialog.qml");
        case Frame.Sheet.Help: return Qt.resolvedUrl("../screens/HelpDialog.qml");
        case Frame.Sheet.LinkDevice: return Qt.resolvedUrl("../account/LinkDeviceDialog.qml");
        case Frame.Sheet.LinkWaiting: return Qt.resolvedUrl("../account/LinkWaitingDialog.qml");
        case Frame.Sheet.Tariff: return Qt.resolvedUrl("../account/TariffDialog.qml");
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
        closePolicy: host.frame.sheetDismissible ? Popup.CloseOnPressOutside | Popup.CloseOnEscape : Popup.NoAutoClose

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

        contentItem: Loader { // qmllint disable deferred-property-id
            id: loader
            objectName: "sheetContent"
        }

        Binding {
            target: loader.parent
            property: "Accessible.name"
            value: loader.item && loader.item.title !== undefined ? loader.item.title : "" // qmllint disable type
            when: loader.parent !== null
        }

        // Closed by a tap outside or Escape: tell the frame, which closes its side.
        onClosed: {
            if (host.frame.sheetKind !== Frame.Sheet.None)
                host.frame._dismissSheet();
            if (host.frame.sheetKind === Frame.Sheet.None)
                loader.source = "";
        }
    }

    function sync() {
        if (frame.sheetKind === Frame.Sheet.None) {
            popup.close();
            return;
        }
        loader.setSource(fileOf(frame.sheetKind), { "frame": frame, "model": frame.sheetModel });
        popup.open();
    }

    Connections {
        target: host.frame
        function onSheetChanged() { host.sync() }
    }

    Component.onCompleted: sync()
}
