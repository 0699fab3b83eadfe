#include "home/home_screen_state.h"

#include "tunnel/route_record.h"
#include "tunnel/run_ps.h"
#include "tunnel/tunnel_recovery.h"

#include <QLoggingCategory>

HomeScreenState::HomeScreenState(Deployment deploymentValues, Timings timingValues, QObject *parent)
    : QObject(parent), deployment(std::move(deploymentValues)), timings(timingValues)
{
    // The one animation controller of the record: 0 is the disconnected look, 1 the connected.
    // It follows _connected, and every view that fades with the connection reads it.
    _connectCtrl = new AnimationController(timings.connectAnimation, 0.0, this);
    connect(this, &HomeScreenState::_connectedChanged, _connectCtrl,
            [this] { _connected ? _connectCtrl->forward() : _connectCtrl->reverse(); });
    m_clock = new SessionClock(timings, this);
    m_latency = new LatencyProbe(deployment.serverAddress, static_cast<quint16>(deployment.serverPort), timings, this);
    m_traffic = new TrafficMeter(timings, this);
    m_recovery = new TunnelRecovery(*this); // reads the traffic meter's samples

    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] {
        m_noticeVisible = false;
        emit noticeChanged();
    });
}

HomeScreenState::~HomeScreenState()
{
    m_tearingDown = true;
    // Runs that only served the screen end with it; the detached stop's own deletions run on.
    endPsRuns(PsKind::Counters);
    endPsRuns(PsKind::Route);
    _stopVpnDetached();
    _resumeRouteWorkWaiters(); // a start that waits for route work finds the screen gone
    // The monitors and the recovery, with their timers, go with the record as its children.
    m_noticeTimer.stop();
    _connectCtrl->stop();
}

void HomeScreenState::initState()
{
    // Routes that a crashed run left behind would cut the account's first request off: they go first.
    route_record::repairThen(this, timings.psCleanupLimit, [this] { _initUser(); });
}

void HomeScreenState::_selectTab(qint64 index) { assign(_tabIndex, index, &HomeScreenState::_tabIndexChanged); }

void HomeScreenState::_showNotice(const QString &text, std::chrono::milliseconds duration)
{
    if (m_tearingDown)
        return;
    m_noticeText = text;
    m_noticeVisible = true;
    m_noticeTimer.start(duration);
    emit noticeChanged();
}

void HomeScreenState::_showNotice(const QString &text, int durationMs)
{
    _showNotice(text, std::chrono::milliseconds(durationMs));
}

void HomeScreenState::openSheet(Sheet kind, QObject *model, bool dismissible)
{
    if (m_tearingDown || kind == Sheet::None)
        return;
    if (m_sheet != Sheet::None && m_sheet != kind)
        closeSheet(m_sheet);
    m_sheet = kind;
    m_sheetModel = model;
    m_sheetDismissible = dismissible;
    emit sheetChanged();
}

bool HomeScreenState::closeSheet(Sheet kind)
{
    if (m_sheet == Sheet::None || m_sheet != kind)
        return false;
    m_sheet = Sheet::None;
    m_sheetModel = nullptr;
    m_sheetDismissible = true;
    emit sheetChanged();
    emit sheetClosed(kind);
    return true;
}

void HomeScreenState::deleteWithSheet(QObject *model, Sheet kind)
{
    connect(this, &HomeScreenState::sheetClosed, model, [model, kind](Sheet closed) {
        if (closed == kind)
            model->deleteLater();
    });
}

void HomeScreenState::_dismissSheet()
{
    if (m_sheetDismissible)
        closeSheet(m_sheet);
}

void HomeScreenState::_closeSheet()
{
    closeSheet(m_sheet);
}
