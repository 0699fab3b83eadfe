#pragma once

#include "account/account_values.h"
#include "core/assign.h"
#include "core/deployment.h"
#include "core/timings.h"
#include "platform/fingerprint.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

#include <functional>
#include <optional>

class Frame;

namespace account_api {
/// What the copy button puts on the clipboard: "#" + short id, else the account id, else "".
QString copiedIdText(std::optional<qint64> shortId, const std::optional<QString> &userId);
} // namespace account_api

/// The user's account: the persisted account id, the device's registration, the account's
/// figures as the service last gave them, and the flows that change them (linking this device
/// to another account, changing the tariff, topping up). It owns the account's fields; the
/// views bind to them and call its invokable actions. Sheets and notices go through the frame.
///
/// Where QML must start an asynchronous operation, the operation's own name is a Q_INVOKABLE
/// that returns at once, and its awaitable body is `<name>Async()`.
class AccountSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The client creates its one account session in C++")

    Q_PROPERTY(QString _statusText MEMBER _statusText NOTIFY _statusTextChanged)
    Q_PROPERTY(bool _accountLoaded MEMBER _accountLoaded NOTIFY _accountLoadedChanged)
    Q_PROPERTY(QVariant _userId READ userIdValue NOTIFY _userIdChanged)
    Q_PROPERTY(double _balance MEMBER _balance NOTIFY _balanceChanged)
    Q_PROPERTY(qint64 _daysLeft MEMBER _daysLeft NOTIFY _daysLeftChanged)
    Q_PROPERTY(QString _tariff MEMBER _tariff NOTIFY _tariffChanged)
    Q_PROPERTY(qint64 _tariffPrice MEMBER _tariffPrice NOTIFY _tariffPriceChanged)
    Q_PROPERTY(QVariant _shortId READ shortIdValue NOTIFY _shortIdChanged)
    Q_PROPERTY(bool _isActive MEMBER _isActive NOTIFY _isActiveChanged)

public:
    /// Opens its sheets and notices in `frame`, which outlives it.
    AccountSession(Deployment deployment, Timings timings, Frame &frame, QObject *parent = nullptr);
    ~AccountSession() override;

    AccountSession(const AccountSession &) = delete;
    AccountSession &operator=(const AccountSession &) = delete;

    /// The destructor has begun: coroutines that resume meanwhile find the session gone.
    bool tearingDown() const { return m_tearingDown; }

    const Deployment deployment;
    const Timings timings;

    // ------------------------------------------------------------------ the account's fields
    QString _statusText = QStringLiteral("Запуск...");
    std::optional<QString> _userId;
    bool _accountLoaded = false;
    double _balance = account_api::kAccountDefaults.balance;
    qint64 _daysLeft = account_api::kAccountDefaults.daysLeft;
    QString _tariff = account_api::kAccountDefaults.tariff;
    qint64 _tariffPrice = account_api::kAccountDefaults.tariffPrice;
    std::optional<qint64> _shortId = account_api::kAccountDefaults.shortId;
    bool _isActive = account_api::kAccountDefaults.isActive;
    std::optional<QString> _uuid3xui = account_api::kAccountDefaults.uuid3xui;

    /// Update the state and request a redraw, one field: assigns and emits when it changed.
    template <typename T, typename U> void assign(T &field, U &&value, void (AccountSession::*changed)());

    // ------------------------------------------------------------------ flows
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
    /// Puts "#" + short id, else the account id, else "" on the clipboard, with its notice.
    Q_INVOKABLE void _copyAccountId();

    Frame &frame() const { return m_frame; }

    /// Test seam: where the device fingerprint comes from (the platform's by default).
    std::function<platform::Fingerprint()> fingerprintSource;

    QVariant userIdValue() const { return _userId ? QVariant(*_userId) : QVariant(); }
    QVariant shortIdValue() const { return _shortId ? QVariant(*_shortId) : QVariant(); }

signals:
    void _statusTextChanged();
    void _userIdChanged();
    void _accountLoadedChanged();
    void _balanceChanged();
    void _daysLeftChanged();
    void _tariffChanged();
    void _tariffPriceChanged();
    void _shortIdChanged();
    void _isActiveChanged();

private:
    Frame &m_frame;
    bool m_tearingDown = false;
};

template <typename T, typename U> void AccountSession::assign(T &field, U &&value, void (AccountSession::*changed)())
{
    ::assign(*this, field, std::forward<U>(value), changed);
}
