#pragma once

#include <QObject>

/// Where the client learns that the network under the tunnel changed: another Wi-Fi, a cable
/// plugged in, a resume from sleep. This base reports nothing by itself; the system's source
/// derives from it, and tests emit changed() themselves.
class NetworkChangeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Listens only while active: the recovery activates the source while the tunnel is up.
    virtual void setActive(bool active) { Q_UNUSED(active) }
    /// Whether there is a network to restart the tunnel on; true when it cannot be told.
    virtual bool online() const { return true; }

signals:
    /// The network changed in a way that may have taken the server's route away.
    void changed();
};
