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

    Q_PROPERTY(QString _statusText READ statusText NOTIFY _statusTextChanged)
    Q_PROPERTY(bool _accountLoaded READ accountLoaded NOTIFY _accountLoadedChanged)
    Q_PROPERTY(QVariant _userId READ userIdValue NOTIFY _userIdChanged)
    Q_PROPERTY(double _balance READ balance NOTIFY _balanceChanged)
    Q_PROPERTY(qint64 _daysLeft READ daysLeft NOTIFY _daysLeftChanged)
    Q_PROPERTY(QString _tariff READ tariff NOTIFY _tariffChanged)
    Q_PROPERTY(qint64 _tariffPrice READ tariffPrice NOTIFY _tariffPriceChanged)
    Q_PROPERTY(QVariant _shortId READ shortIdValue NOTIFY _shortIdChanged)
    Q_PROPERTY(bool _isActive READ isActive NOTIFY _isActiveChanged)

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
    /// The loading view's text (_statusText).
    const QString &statusText() const { return _statusText; }
    /// The account this device uses, once known (_userId).
    const std::optional<QString> &userId() const { return _userId; }
    /// The account's document was read in full (_accountLoaded).
    bool accountLoaded() const { return _accountLoaded; }
    double balance() const { return _balance; }
    qint64 daysLeft() const { return _daysLeft; }
    const QString &tariff() const { return _tariff; }
    qint64 tariffPrice() const { return _tariffPrice; }
    const std::optional<qint64> &shortId() const { return _shortId; }
    bool isActive() const { return _isActive; }
    /// The client id for the core's document (_uuid3xui).
    const std::optional<QString> &uuid3xui() const { return _uuid3xui; }
    QVariant userIdValue() const { return _userId ? QVariant(*_userId) : QVariant(); }
    QVariant shortIdValue() const { return _shortId ? QVariant(*_shortId) : QVariant(); }

    /// Test, tour and bench seam: the account's fields as a test sets them up. `edit` changes a
    /// copy of them; each field it changed is assigned with its change signal.
    struct StateForTest {
        QString statusText;
        std::optional<QString> userId;
        bool accountLoaded = false;
        double balance = 0.0;
        qint64 daysLeft = 0;
        QString tariff;
        qint64 tariffPrice = 0;
        std::optional<qint64> shortId;
        bool isActive = false;
        std::optional<QString> uuid3xui;
    };
    void setStateForTest(const std::function<void(StateForTest &)> &edit);
    /// Test seam: where the device fingerprint comes from (the platform's by default).
    void setFingerprintSourceForTest(std::function<platform::Fingerprint()> source)
    {
        m_fingerprintSource = std::move(source);
    }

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

    /// Device linking's outcome: this device now uses the account `userId`, which is stored
    /// already; its figures load, and a notice says so.
    QCoro::Task<> adoptLinkedAccount(QString userId);

    Frame &frame() const { return m_frame; }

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
    /// Update the state and request a redraw, one field: assigns and emits when it changed.
    template <typename T, typename U> void assign(T &field, U &&value, void (AccountSession::*changed)());

    Frame &m_frame;
    bool m_tearingDown = false;
    std::function<platform::Fingerprint()> m_fingerprintSource; ///< a test's, else the platform's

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
};

template <typename T, typename U> void AccountSession::assign(T &field, U &&value, void (AccountSession::*changed)())
{
    ::assign(*this, field, std::forward<U>(value), changed);
}
