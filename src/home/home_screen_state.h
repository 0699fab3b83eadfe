#pragma once

#include "account/account_values.h"
#include "home/animation_controller.h"
#include "core/assign.h"
#include "core/deployment.h"
#include "core/timings.h"
#include "monitoring/latency_probe.h"
#include "monitoring/session_clock.h"
#include "monitoring/traffic_meter.h"
#include "platform/fingerprint.h"
#include "tunnel/route_manager.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TunnelRecovery;

/// The state record of the client's one screen: the tunnel, the route bookkeeping, the
/// reconnect timer and the account, as plain fields under their own names. It owns the objects
/// that do one job each beside it: the connect animation (_connectCtrl), the three monitors
/// (the session clock, the latency probe and the traffic meter, each with its own timer and
/// figures, exposed as `clock`, `latency` and `traffic`) and the tunnel recovery. The
/// controller's operations are methods of this record; the views bind to its properties and
/// its objects' properties, call their invokable actions, and keep no state of their own.
///
/// "Update the state and request a redraw" is: assign the fields, then emit their change
/// signals (assign() does both). Coroutines ask alive() (lifetime.h) after every wait.
///
/// Where QML must start an asynchronous operation, the operation's own name is a
/// Q_INVOKABLE that returns at once, and its awaitable body is `<name>Async()`.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client creates its one state record in C++")

    // --- shown by the frame
    Q_PROPERTY(QString _statusText MEMBER _statusText NOTIFY _statusTextChanged)
    Q_PROPERTY(bool _accountLoaded MEMBER _accountLoaded NOTIFY _accountLoadedChanged)
    Q_PROPERTY(qint64 _tabIndex MEMBER _tabIndex NOTIFY _tabIndexChanged)
    // --- tunnel
    Q_PROPERTY(bool _connected MEMBER _connected NOTIFY _connectedChanged)
    Q_PROPERTY(bool _connecting MEMBER _connecting NOTIFY _connectingChanged)
    Q_PROPERTY(QVariant _errorText READ errorTextValue NOTIFY _errorTextChanged)
    Q_PROPERTY(AnimationController *_connectCtrl READ connectCtrl CONSTANT)
    Q_PROPERTY(int radarCycleMs READ radarCycleMs CONSTANT)
    // --- monitoring
    Q_PROPERTY(SessionClock *clock READ clock CONSTANT)
    Q_PROPERTY(LatencyProbe *latency READ latency CONSTANT)
    Q_PROPERTY(TrafficMeter *traffic READ traffic CONSTANT)
    // --- account
    Q_PROPERTY(QVariant _userId READ userIdValue NOTIFY _userIdChanged)
    Q_PROPERTY(double _balance MEMBER _balance NOTIFY _balanceChanged)
    Q_PROPERTY(qint64 _daysLeft MEMBER _daysLeft NOTIFY _daysLeftChanged)
    Q_PROPERTY(QString _tariff MEMBER _tariff NOTIFY _tariffChanged)
    Q_PROPERTY(qint64 _tariffPrice MEMBER _tariffPrice NOTIFY _tariffPriceChanged)
    Q_PROPERTY(QVariant _shortId READ shortIdValue NOTIFY _shortIdChanged)
    Q_PROPERTY(bool _isActive MEMBER _isActive NOTIFY _isActiveChanged)
    // --- deployment texts (help sheet)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    Q_PROPERTY(QString supportHandle READ supportHandle CONSTANT)
    Q_PROPERTY(QString siteHost READ siteHost CONSTANT)
    // --- the frame's shared services: one modal sheet and one transient notice at a time
    Q_PROPERTY(Sheet sheetKind READ sheetKind NOTIFY sheetChanged)
    Q_PROPERTY(QObject *sheetModel READ sheetModel NOTIFY sheetChanged)
    Q_PROPERTY(bool sheetDismissible READ sheetDismissible NOTIFY sheetChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool noticeVisible READ noticeVisible NOTIFY noticeChanged)

public:
    /// The modal sheets, by kind; SheetHost.qml maps each kind to its view.
    enum class Sheet { None, About, Help, LinkDevice, LinkWaiting, Tariff };
    Q_ENUM(Sheet)

    explicit HomeScreenState(Deployment deployment = Deployment::fromBuild(), Timings timings = {},
                             QObject *parent = nullptr);
    ~HomeScreenState() override;

    HomeScreenState(const HomeScreenState &) = delete;
    HomeScreenState &operator=(const HomeScreenState &) = delete;

    /// On creation of the screen: starts _initUser without waiting (_connectCtrl already exists).
    void initState();
    /// The destructor has begun. It starts the stop sequence without waiting and resumes the
    /// starts that wait for route work, so that their frames end; QPointers to the record still
    /// answer meanwhile, so alive() asks this too and those starts find the screen gone.
    bool tearingDown() const { return m_tearingDown; }

    const Deployment deployment;
    const Timings timings;

    // ------------------------------------------------------------------ the record, in order
    QString _statusText = QStringLiteral("Запуск...");
    std::optional<QString> _userId;
    bool _accountLoaded = false;
    qint64 _tabIndex = 0;
    bool _connected = false;
    bool _connecting = false;
    std::optional<QString> _errorText;
    QProcess *_xrayProcess = nullptr; ///< the core of the last start; compared by identity
    std::optional<QString> _tunIfIndex;
    std::optional<QString> _bypassRouteHost;
    bool _userStopped = false;
    std::unique_ptr<QTimer> _reconnectTimer;
    AnimationController *_connectCtrl = nullptr;
    double _balance = account_api::kAccountDefaults.balance;
    qint64 _daysLeft = account_api::kAccountDefaults.daysLeft;
    QString _tariff = account_api::kAccountDefaults.tariff;
    qint64 _tariffPrice = account_api::kAccountDefaults.tariffPrice;
    std::optional<qint64> _shortId = account_api::kAccountDefaults.shortId;
    bool _isActive = account_api::kAccountDefaults.isActive;
    std::optional<QString> _uuid3xui = account_api::kAccountDefaults.uuid3xui;

    /// Update the state and request a redraw, one field: assigns and emits when it changed.
    template <typename T, typename U> void assign(T &field, U &&value, void (HomeScreenState::*changed)())
    {
        ::assign(*this, field, std::forward<U>(value), changed);
    }

    // ------------------------------------------------------------------ tunnel
    /// The core's configuration document, compact JSON.
    QString _buildConfig() const;
    /// Tap handler of every connect control.
    Q_INVOKABLE void _toggleConnect();
    QCoro::Task<> _toggleConnectAsync();
    QCoro::Task<> _startVpn();
    QCoro::Task<> _stopVpn();
    QCoro::Task<> _onXrayExited(QProcess *handle);
    void _startReconnectTimer();
    void _stopReconnectTimer();
    /// Runs the route script and records its routes; gives the routes this run added.
    QCoro::Task<RecordedRoutes> _setupWindowsRouting();
    QCoro::Task<> _cleanupWindowsRouting();

    // ------------------------------------------------------------------ monitoring
    SessionClock *clock() const { return m_clock; }
    LatencyProbe *latency() const { return m_latency; }
    TrafficMeter *traffic() const { return m_traffic; }

    // ------------------------------------------------------------------ account
    QCoro::Task<> _initUser();
    QCoro::Task<> _registerDevice(QString id);
    /// The device fingerprint, read afresh; `error` is set when it cannot be read.
    platform::Fingerprint _getMachineFingerprint() const;
    QCoro::Task<> _loadAccount();
    Q_INVOKABLE void _showLinkDeviceDialog();
    QCoro::Task<> _pollDeviceLinkStatus(qint64 requestId);
    Q_INVOKABLE void _showTariffDialog();
    Q_INVOKABLE void _changeTariff(const QString &key);
    QCoro::Task<> _changeTariffAsync(QString key);
    Q_INVOKABLE void _openUrl();

    // ------------------------------------------------------------------ screens
    Q_INVOKABLE void _showAboutDialog();
    Q_INVOKABLE void _showHelpDialog();
    /// Puts "#" + short id, else the account id, else "" on the clipboard, with its notice.
    Q_INVOKABLE void _copyAccountId();

    // ------------------------------------------------------------------ frame services
    /// Selects a tab (a navigation tap).
    Q_INVOKABLE void _selectTab(qint64 index);
    /// Shows a transient notice at the bottom of the screen for `duration`.
    void _showNotice(const QString &text, std::chrono::milliseconds duration);
    Q_INVOKABLE void _showNotice(const QString &text, int durationMs);
    /// Opens the modal sheet of `kind` in place of any other: `model` is handed to it, and
    /// `dismissible` lets a tap outside close it. Sheet::None opens nothing.
    void openSheet(Sheet kind, QObject *model = nullptr, bool dismissible = true);
    /// Closes the sheet if `kind` is the one open; returns whether it was.
    bool closeSheet(Sheet kind);
    bool isSheetOpen(Sheet kind) const { return kind != Sheet::None && m_sheet == kind; }
    /// Deletes `model` (later) once the sheet of `kind` closes: a sheet's own state lives as
    /// long as the sheet.
    void deleteWithSheet(QObject *model, Sheet kind);
    /// A tap outside the sheet: closes it when it may be dismissed.
    Q_INVOKABLE void _dismissSheet();
    /// The sheet's own close request ("Закрыть", "Отмена" and the like).
    Q_INVOKABLE void _closeSheet();

    // --- property accessors
    QVariant errorTextValue() const { return _errorText ? QVariant(*_errorText) : QVariant(); }
    QVariant userIdValue() const { return _userId ? QVariant(*_userId) : QVariant(); }
    QVariant shortIdValue() const { return _shortId ? QVariant(*_shortId) : QVariant(); }
    AnimationController *connectCtrl() const { return _connectCtrl; }
    /// One cycle of the connect button's rings (Timings::radarCycle).
    int radarCycleMs() const { return static_cast<int>(timings.radarCycle.count()); }
    QString supportEmail() const { return deployment.supportEmail; }
    QString supportHandle() const { return deployment.supportHandle; }
    QString siteHost() const { return deployment.siteHost; }
    Sheet sheetKind() const { return m_sheet; }
    QObject *sheetModel() const { return m_sheetModel; }
    bool sheetDismissible() const { return m_sheetDismissible; }
    QString noticeText() const { return m_noticeText; }
    bool noticeVisible() const { return m_noticeVisible; }

    /// Test seam: where the device fingerprint comes from (the platform's by default).
    std::function<platform::Fingerprint()> fingerprintSource;

    // ------------------------------------------------------------------ recovery
    /// Restarts the tunnel after network changes and when it stops carrying anything
    /// (tunnel_recovery.cpp); main() gives it the system's change source.
    TunnelRecovery *recovery() const { return m_recovery; }
    /// Puts `text` into the home tab's banner (_errorText); the next start clears it.
    void _showErrorBanner(const QString &text);

signals:
    void _statusTextChanged();
    void _userIdChanged();
    void _accountLoadedChanged();
    void _tabIndexChanged();
    void _connectedChanged();
    void _connectingChanged();
    void _errorTextChanged();
    void _balanceChanged();
    void _daysLeftChanged();
    void _tariffChanged();
    void _tariffPriceChanged();
    void _shortIdChanged();
    void _isActiveChanged();
    void sheetChanged();
    /// The sheet of `kind` was closed, by its owner, its own button or a tap outside.
    void sheetClosed(HomeScreenState::Sheet kind);
    void noticeChanged();

private:
    /// Hands the routes and the core to a clean-up that outlives the record (disposal).
    void _stopVpnDetached();
    /// The monitors run while the tunnel is up: started once it is, stopped once it is down.
    void startMonitors();
    void stopMonitors();

    /// A start's route work (its route script and the clean-up after it) while it lives.
    class RouteWork {
    public:
        explicit RouteWork(HomeScreenState &state);
        ~RouteWork();
        RouteWork(const RouteWork &) = delete;
        RouteWork &operator=(const RouteWork &) = delete;

    private:
        QPointer<HomeScreenState> m_state;
    };
    /// Resumes the starts that wait for the route work to end.
    void _resumeRouteWorkWaiters();
    int m_routeWork = 0;
    std::vector<std::coroutine_handle<>> m_routeWorkWaiters;

    bool m_tearingDown = false;
    // Children of the record, made in its constructor.
    SessionClock *m_clock = nullptr;
    LatencyProbe *m_latency = nullptr;
    TrafficMeter *m_traffic = nullptr;
    TunnelRecovery *m_recovery = nullptr;
    Sheet m_sheet = Sheet::None;
    QPointer<QObject> m_sheetModel;
    bool m_sheetDismissible = true;
    QString m_noticeText;
    bool m_noticeVisible = false;
    QTimer m_noticeTimer;
};
