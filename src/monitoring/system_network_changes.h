#pragma once

#include "monitoring/network_change_source.h"

#include <QAbstractNativeEventFilter>
#include <QMetaObject>

#include <memory>

/// The system's network changes: Qt's network information (reachability and transport medium)
/// and, on Windows, the resume from sleep. The backend is loaded on the first activation, so a
/// client that never connects never loads it; where no backend loads, nothing is reported.
class SystemNetworkChanges : public NetworkChangeSource {
    Q_OBJECT
public:
    using NetworkChangeSource::NetworkChangeSource;
    ~SystemNetworkChanges() override;

    void setActive(bool active) override;
    bool online() const override;

private:
    QMetaObject::Connection m_reachability;
    QMetaObject::Connection m_transport;
    std::unique_ptr<QAbstractNativeEventFilter> m_resume;
    bool m_loadTried = false;
};
