/*
 * Merges reachability changes, transport changes and the resume from sleep into changed().
 * setActive() sets up and drops all three, and online() filters the transport changes.
 */
#include "monitoring/system_network_changes.h"

#include "platform/resume_watch.h"

#include <QNetworkInformation>

SystemNetworkChanges::~SystemNetworkChanges()
{
    setActive(false);
}

void SystemNetworkChanges::setActive(bool active)
{
    if (!active) {
        // Disconnecting clears the handles, so the next activation connects again; on handles that
        // were never connected it does nothing.
        disconnect(m_reachability);
        disconnect(m_transport);
        m_resume.reset();
        return;
    }
    if (!m_loadTried) {
        m_loadTried = true;
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }
    // Comes before the check for a backend, so the resume is watched even without one.
    if (!m_resume)
        m_resume = platform::watchResume([this] { emit changed(); });
    QNetworkInformation *info = QNetworkInformation::instance();
    // m_reachability stands for both connections: a repeated activation stops here, or each change
    // would be reported twice.
    if (info == nullptr || m_reachability)
        return;
    // A network that went away is no reason to restart; its return, or another one, is.
    m_reachability = connect(info, &QNetworkInformation::reachabilityChanged, this,
                             [this](QNetworkInformation::Reachability reachability) {
                                 if (reachability != QNetworkInformation::Reachability::Disconnected)
                                     emit changed();
                             });
    m_transport = connect(info, &QNetworkInformation::transportMediumChanged, this, [this] {
        if (online())
            emit changed();
    });
}

bool SystemNetworkChanges::online() const
{
    const QNetworkInformation *info = QNetworkInformation::instance();
    // An unknown reachability counts as online too.
    return info == nullptr || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}
