// Identity and account loading: the persisted account id, registration, the account document.
#include "account/account_api.h"
#include "account/account_log.h"
#include "account/account_session.h"
#include "account/preferences.h"
#include "core/frame.h"
#include "core/lifetime.h"

// Defines the category that account_log.h declares. It must be defined in exactly one source file,
// or linking fails.
Q_LOGGING_CATEGORY(lcAccount, "zavru.account")

using namespace account_api;

namespace {
const QString kRegisterError = QStringLiteral("Ошибка сети при регистрации: ");
const QString kLoadNetworkError = QStringLiteral("Ошибка сети при загрузке аккаунта: ");
const QString kLoadStatusError = QStringLiteral("Ошибка загрузки аккаунта: ");
} // namespace

platform::Fingerprint AccountSession::_getMachineFingerprint() const
{
    // A source set by a test takes precedence; an empty function object falls back to the
    // platform.
    return m_fingerprintSource ? m_fingerprintSource() : platform::machineFingerprint();
}

// Brings the session from nothing to a loaded account in a fixed order: find or create the id,
// register the device under it, then load the document.
QCoro::Task<> AccountSession::_initUser()
{
    assign(_statusText, QStringLiteral("Инициализация..."), &AccountSession::_statusTextChanged);

    // A store that cannot be read or written stops the start here, with this text on view.
    const preferences::StoredId stored = preferences::readUserId();
    if (!stored.ok) {
        qCDebug(lcAccount).noquote() << "[account] the preference store cannot be read";
        co_return;
    }
    QString id;
    // An id already in the store is used as it stands, even an empty text; only an absent key
    // leads to a new one.
    if (stored.id) {
        id = *stored.id;
    } else {
        id = preferences::newAccountId();
        // Stored before it is registered. In the other order, a start cut short in between would
        // leave the service with an id that this device has forgotten, and the next start would
        // make another.
        if (!preferences::storeUserId(id)) {
            qCDebug(lcAccount).noquote() << "[account] the preference store cannot be written";
            co_return;
        }
    }
    // Must precede both steps below: registration may replace it with a recovered id, and
    // `_loadAccount` returns at once when it is not set.
    _userId = id;

    QPointer<AccountSession> self(this);
    co_await _registerDevice(id);
    if (!alive(self))
        co_return;
    // Loads by `_userId` and not by the local `id`, so a recovered account is the one fetched.
    // Registration failures return normally, so the load is tried after them as well.
    co_await _loadAccount();
}

QCoro::Task<> AccountSession::_registerDevice(QString id)
{
    assign(_statusText, QStringLiteral("Регистрация устройства..."), &AccountSession::_statusTextChanged);
    // Touches the session through `this`, so after a wait it may be called only once `alive` has
    // confirmed the session.
    auto failed = [this](const QString &why) {
        qCDebug(lcAccount).noquote() << "[account] registration failed:" << why;
        assign(_statusText, kRegisterError + why, &AccountSession::_statusTextChanged);
    };

    const platform::Fingerprint fingerprint = _getMachineFingerprint();
    if (!fingerprint.ok()) {
        failed(fingerprint.error);
        co_return;
    }

    QPointer<AccountSession> self(this);
    const HttpResult result = co_await postJson(encodedUrl(deployment.apiUrl(QStringLiteral("/api/device/register"))),
                                                registerBody(id, fingerprint.value), timings.apiTimeout);
    if (!alive(self))
        co_return; // a reply after disposal is dropped
    if (!result.answered()) {
        failed(result.error);
        co_return;
    }
    if (result.status != 200)
        co_return;
    const ObjectResult parsed = parseObject(result.body, result.contentType);
    if (!parsed.ok()) {
        failed(parsed.error);
        co_return;
    }
    RegisterReply reply;
    if (const QString error = readRegisterReply(parsed.object, reply); !error.isEmpty()) {
        failed(error);
        co_return;
    }
    // Acts only on a different id. If the device registered as A and the reply recovers B, B is
    // stored and becomes `_userId`; if the reply names A again, nothing is written.
    if (reply.recovered && reply.userId && *reply.userId != id) {
        // The store is changed before the field, so a failed write leaves both on the old id.
        if (!preferences::storeUserId(*reply.userId)) {
            failed(QStringLiteral("the preference store cannot be written"));
            co_return;
        }
        _userId = *reply.userId;
    }
}

QCoro::Task<> AccountSession::_loadAccount()
{
    if (!_userId)
        co_return;
    assign(_statusText, QStringLiteral("Загрузка данных аккаунта..."), &AccountSession::_statusTextChanged);
    auto failed = [this](const QString &why) {
        qCDebug(lcAccount).noquote() << "[account] account load failed:" << why;
        assign(_statusText, kLoadNetworkError + why, &AccountSession::_statusTextChanged);
    };

    QPointer<AccountSession> self(this);
    const std::optional<QUrl> url = urlWithId(deployment.apiUrl(QStringLiteral("/api/user/")), *_userId);
    if (!url) {
        failed(QStringLiteral("the account id cannot be sent in a URL"));
        co_return;
    }
    const HttpResult result = co_await get(*url, timings.apiTimeout);
    // Checked before the first use of a member or of `failed`, since the session may have been
    // destroyed during the request.
    if (!alive(self))
        co_return;
    if (!result.answered()) {
        failed(result.error);
        co_return;
    }
    // A reply with another status shows its number, so a 404 ends the text with "404". The
    // account's fields stay as they were.
    if (result.status != 200) {
        assign(_statusText, kLoadStatusError + QString::number(result.status), &AccountSession::_statusTextChanged);
        co_return;
    }
    const ObjectResult parsed = parseObject(result.body, result.contentType);
    if (!parsed.ok()) {
        failed(parsed.error);
        co_return;
    }

    // One state update: the fields in their order; a field of another type ends the copy there.
    AccountValues values{_balance, _daysLeft, _tariff, _tariffPrice, _shortId, _isActive, _uuid3xui};
    // `values` starts from the current fields, so those the copy does not reach before an error
    // keep their present value, and assigning them below emits nothing.
    const QString error = copyAccountFields(parsed.object, values);
    assign(_balance, values.balance, &AccountSession::_balanceChanged);
    assign(_daysLeft, values.daysLeft, &AccountSession::_daysLeftChanged);
    assign(_tariff, values.tariff, &AccountSession::_tariffChanged);
    assign(_tariffPrice, values.tariffPrice, &AccountSession::_tariffPriceChanged);
    assign(_shortId, values.shortId, &AccountSession::_shortIdChanged);
    assign(_isActive, values.isActive, &AccountSession::_isActiveChanged);
    _uuid3xui = values.uuid3xui; // read by the core's configuration, shown nowhere
    // Tested only after the assignments, so the fields read before the error still reach the
    // views, while `_accountLoaded` is left as it was.
    if (!error.isEmpty()) {
        failed(error);
        co_return;
    }
    // Comes after the figures, so a view that reacts to this signal finds them already in place.
    assign(_accountLoaded, true, &AccountSession::_accountLoadedChanged);
    assign(_statusText, QStringLiteral("Готово"), &AccountSession::_statusTextChanged);
}
