// Device linking: the link sheet, the owner's approval and its polling, the adopted id.
#include "account/account_api.h"
#include "account/account_log.h"
#include "account/account_session.h"
#include "account/link_device_model.h"
#include "account/link_waiting_model.h"
#include "account/preferences.h"
#include "core/frame.h"
#include "core/lifetime.h"

#include <qcorotimer.h>

using namespace account_api;

namespace {

const QString kLinked = QStringLiteral("Устройство привязано к аккаунту");
const QString kNotANumber = QStringLiteral("Введите числовой ID");
const QString kConnectionError = QStringLiteral("Ошибка подключения");
const QString kNoTelegram =
    QStringLiteral("У владельца не привязан Telegram — попросите его сначала привязать Telegram в приложении");
const QString kLimitReached = QStringLiteral("Достигнут лимит устройств для этого тарифа");
const QString kNotFound = QStringLiteral("Аккаунт с таким ID не найден");

/// The tap on "Привязать", from the typed text to the outcome.
QCoro::Task<> linkDevice(QPointer<AccountSession> guard, QPointer<LinkDeviceModel> model)
{
    // The flow can outlive both the session and the sheet, so it holds guarded pointers and takes
    // raw ones only for use up to the next wait.
    AccountSession *session = alive(guard);
    LinkDeviceModel *sheet = model.data();
    if (session == nullptr || sheet == nullptr)
        co_return;
    // Parsed before the sheet turns busy: a text that is no number costs no request and leaves the
    // sheet ready for another try.
    const std::optional<qint64> shortId = parseShortId(sheet->text());
    if (!shortId) {
        sheet->setErrorText(kNotANumber);
        co_return;
    }
    // Busy makes `submit` ignore further taps, so every path from here on has to go through
    // `settle`, or the sheet would stay locked.
    sheet->setBusy(true);
    sheet->setErrorText(std::nullopt);
    // Refusals and failures leave the sheet open, so the user can correct the id.
    // Not busy any more; `error` empty clears the error text.
    auto settle = [&model](const QString &error) {
        // Looked up at each call, since the sheet may have closed during the request. Capturing
        // `model` by reference holds across the wait because a coroutine's parameters live in its
        // frame.
        if (LinkDeviceModel *current = alive(model)) {
            current->setBusy(false);
            current->setErrorText(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        }
    };

    const platform::Fingerprint fingerprint = session->_getMachineFingerprint();
    if (!fingerprint.ok()) {
        qCDebug(lcAccount).noquote() << "[link] fingerprint:" << fingerprint.error;
        settle(kConnectionError);
        co_return;
    }
    const QUrl url = encodedUrl(session->deployment.apiUrl(QStringLiteral("/api/device/link")));
    // The timeout and the fingerprint are read before the coroutine suspends. After this wait
    // `session` may dangle, so it is not used again until it is reassigned from `guard`.
    const HttpResult result =
        co_await postJson(url, linkBody(*shortId, fingerprint.value), session->timings.linkTimeout);
    if (!result.answered()) {
        qCDebug(lcAccount).noquote() << "[link] request failed:" << result.error;
        settle(kConnectionError);
        co_return;
    }
    const ObjectResult parsed = parseObject(result.body, result.contentType);
    // A body that does not parse never reaches `decideLink`; a default-constructed decision stands
    // in for it.
    const LinkDecision decision = parsed.ok() ? decideLink(result.status, parsed.object) : LinkDecision{};
    switch (decision.outcome) {
    case LinkOutcome::Linked:
        // The link is made: the id is kept even when the screen is gone by now.
        if (!preferences::storeUserId(decision.userId)) {
            // Without a stored id the session is not switched either, because `adoptLinkedAccount`
            // expects the id to be in the store already.
            qCDebug(lcAccount).noquote() << "[link] the preference store cannot be written";
            settle(kConnectionError);
            co_return;
        }
        // Comes before the sheet is closed, because the model is deleted together with its sheet.
        settle({});
        if ((session = alive(guard)) == nullptr)
            co_return;
        session->frame().closeSheet(Frame::Sheet::LinkDevice);
        co_await session->adoptLinkedAccount(decision.userId);
        co_return;
    case LinkOutcome::Pending:
        settle({});
        if ((session = alive(guard)) == nullptr)
            co_return;
        session->frame().closeSheet(Frame::Sheet::LinkDevice);
        // Not awaited: a QCoro task starts at once, so the waiting sheet is opened before this
        // call returns, and the coroutine carries on after its task object is dropped. It makes
        // its own lifetime checks.
        session->_pollDeviceLinkStatus(decision.requestId); // runs on its own
        co_return;
    case LinkOutcome::NoTelegram:
        settle(kNoTelegram);
        co_return;
    case LinkOutcome::LimitReached:
        settle(kLimitReached);
        co_return;
    case LinkOutcome::NotFound:
        settle(kNotFound);
        co_return;
    case LinkOutcome::Failed:
        qCDebug(lcAccount).noquote() << "[link] unreadable reply, status" << result.status;
        settle(kConnectionError);
        co_return;
    }
}

} // namespace

LinkDeviceModel::LinkDeviceModel(AccountSession *session, QObject *parent) : QObject(parent), m_session(session) {}

void LinkDeviceModel::setText(const QString &text)
{
    // An unchanged text emits nothing, so a two-way binding with the input field cannot loop.
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
}

void LinkDeviceModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void LinkDeviceModel::setErrorText(std::optional<QString> text)
{
    // No text and an empty text are different values here: `hasError` is true for the empty one.
    // `settle` therefore turns an empty string into no text.
    if (m_errorText == text)
        return;
    m_errorText = std::move(text);
    emit errorTextChanged();
}

void LinkDeviceModel::submit()
{
    if (m_busy)
        return;
    // Runs up to its first wait before returning, so a valid id has already set `m_busy` by then
    // and a second tap is dropped. Passing `this` into a guarded pointer lets the request outlast
    // the sheet.
    linkDevice(m_session, this);
}

LinkWaitingModel::LinkWaitingModel(AccountSession *session, qint64 requestId, QObject *parent)
    : QObject(parent), m_session(session), m_requestId(requestId)
{
}

void LinkWaitingModel::cancel()
{
    if (!m_cancelled) {
        // Set before the sheet closes. The polling loop watches this flag and not the sheet, so
        // closing alone would not stop it.
        m_cancelled = true;
        emit cancelledChanged();
    }
    if (AccountSession *session = m_session.data())
        session->frame().closeSheet(Frame::Sheet::LinkWaiting);
}

QCoro::Task<> AccountSession::adoptLinkedAccount(QString userId)
{
    QPointer<AccountSession> self(this);
    // Copied before the load, because `this` may be gone when the coroutine resumes.
    const std::chrono::milliseconds noticeShort = timings.noticeShort;
    assign(_userId, std::move(userId), &AccountSession::_userIdChanged);
    // A failed load is reported through the status text and returns normally, so the notice below
    // follows in that case too: the link itself holds.
    co_await _loadAccount();
    if (AccountSession *session = alive(self))
        session->frame()._showNotice(kLinked, noticeShort);
}

void AccountSession::_showLinkDeviceDialog()
{
    if (m_tearingDown)
        return;
    auto *model = new LinkDeviceModel(this, this);
    // Ties the model to the sheet's life before the sheet opens. The session is also its parent,
    // which deletes it at the latest when the session goes.
    m_frame.deleteWithSheet(model, Frame::Sheet::LinkDevice);
    m_frame.openSheet(Frame::Sheet::LinkDevice, model, true);
}

QCoro::Task<> AccountSession::_pollDeviceLinkStatus(qint64 requestId)
{
    QPointer<AccountSession> self(this);
    if (m_tearingDown)
        co_return;
    // Everything used after a wait is copied now: the session may be gone by then.
    const Timings t = timings;
    const QUrl url =
        encodedUrl(deployment.apiUrl(QStringLiteral("/api/device/link/status/") + QString::number(requestId)));
    // Created without a parent, so the session's destruction does not delete it as a child: the
    // loop reads `cancelled` after a wait, before it knows whether the session still exists.
    FrameOwned<LinkWaitingModel> model(new LinkWaitingModel(this, requestId));
    m_frame.openSheet(Frame::Sheet::LinkWaiting, model.get(), false);

    // An outcome without approval: close the waiting sheet and say why, if the screen exists.
    auto finish = [&self](const QString &notice, std::chrono::milliseconds duration) {
        if (AccountSession *session = alive(self)) {
            session->frame().closeSheet(Frame::Sheet::LinkWaiting);
            session->frame()._showNotice(notice, duration);
        }
    };

    for (int poll = 1; poll <= t.linkPollCount; ++poll) {
        // The wait comes before each request, the first included. With a count of 3 and a delay of
        // 2 s, requests start after about 2, 4 and 6 s, plus the time the earlier replies took.
        co_await QCoro::sleepFor(t.linkPollDelay);
        // Either end is silent: a cancelled wait has closed its sheet already, and without a
        // session there is no screen to tell.
        if (model->cancelled() || !alive(self))
            co_return;
        const HttpResult result = co_await get(url, t.linkTimeout);
        if (!result.answered()) {
            if (!alive(self))
                co_return; // the screen went while the poll ran (at quit, its reply too)
            continue;      // a failed poll costs one poll
        }
        const ObjectResult parsed = parseObject(result.body, result.contentType);
        if (!parsed.ok())
            continue;
        const PollDecision decision = decidePoll(result.status, parsed.object);
        switch (decision.outcome) {
        case PollOutcome::Waiting:
            // Inside the switch, `continue` still applies to the loop, so this goes on to the next
            // poll.
            continue;
        case PollOutcome::Approved:
            // Kept even when the screen is gone: the next start uses the owner's account.
            if (!preferences::storeUserId(decision.userId)) {
                qCDebug(lcAccount).noquote() << "[link] the preference store cannot be written";
                // The approval is not adopted until its id is stored. The next poll asks again and
                // retries the write; after the last poll the wait ends as timed out.
                continue;
            }
            if (AccountSession *session = alive(self)) {
                // Closed before the figures load, so the waiting sheet does not stay up for the
                // length of that request.
                session->frame().closeSheet(Frame::Sheet::LinkWaiting);
                co_await session->adoptLinkedAccount(decision.userId);
            }
            co_return;
        case PollOutcome::Rejected:
            finish(QStringLiteral("Владелец отклонил запрос"), t.noticeLong);
            co_return;
        case PollOutcome::LimitReached:
            finish(QStringLiteral("Достигнут лимит устройств"), t.noticeLong);
            co_return;
        }
    }
    // Cancelling during the last request leaves the loop without passing the check at its top, so
    // the flag is tested once more to keep the time-out notice away.
    if (!model->cancelled())
        finish(QStringLiteral("Время ожидания истекло"), t.noticeLong);
}
