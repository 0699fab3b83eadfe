#include "account/account_api.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <qcorotask.h>

#include <coroutine>
#include <memory>
#include <utility>

// The calls themselves; building the requests and reading the replies is in account_replies.cpp.
namespace account_api {
namespace {

/// Deletes a reply when the call's frame ends, unless its manager took it down first.
struct ReplyGuard {
    QPointer<QNetworkReply> reply;
    ~ReplyGuard()
    {
        if (reply)
            reply->deleteLater();
    }
};

/// Suspends until the reply has finished, or has been deleted unfinished: the manager, and the
/// replies with it, goes with the application after the event loop has ended, and a frame left
/// waiting for a reply that no longer exists would never end (the call's caller neither).
class ReplyDone {
public:
    explicit ReplyDone(QNetworkReply *reply) : m_state(std::make_unique<State>()) { m_state->reply = reply; }
    bool await_ready() const { return !m_state->reply || m_state->reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        State *state = m_state.get();
        state->waiter = waiter;
        // Resumed from the event loop, as a finished reply is reported from within its own
        // processing; a deleted one resumes the call at once.
        state->finished = QObject::connect(state->reply, &QNetworkReply::finished, &state->context,
                                           [state] { state->resume(); }, Qt::QueuedConnection);
        state->destroyed =
            QObject::connect(state->reply, &QObject::destroyed, &state->context, [state] { state->resume(); });
    }
    void await_resume() const {}

private:
    struct State {
        QPointer<QNetworkReply> reply;
        QObject context; ///< the connections' receiver: a queued report dies with the awaiter
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        std::coroutine_handle<> waiter;
        void resume()
        {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            if (const std::coroutine_handle<> next = std::exchange(waiter, {}))
                next.resume();
        }
    };
    std::unique_ptr<State> m_state;
};

/// Whether the transfer itself failed: a network-layer error, or a body that could not be read
/// as HTTP. Qt also turns an HTTP error status into an error (400 into an "invalid operation",
/// 404 into "not found"...); that is the server's answer and is read as one.
bool brokeOff(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError) ||
           error == QNetworkReply::ProtocolFailure;
}

QCoro::Task<HttpResult> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                             std::chrono::milliseconds timeout)
{
    QNetworkAccessManager *manager = network();
    // A redirect is an answer like any other status: following it would send the body (the
    // account id, the fingerprint) wherever the server points, and read a reply from there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The time-out covers the whole call, counted from here, not the idle time between bytes.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeout);

    QNetworkReply *started = verb == "POST" ? manager->post(request, body) : manager->get(request);
    ReplyGuard guard{started};
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, started, [&timedOut, started] {
        timedOut = true;
        started->abort(); // the connection goes with the reply, so this never outlives it
    });
    // The reply is held in memory until it is complete: a body beyond the cap, announced or
    // arriving, ends the call instead of being buffered and parsed on the event loop.
    bool tooLarge = false;
    auto checkSize = [&tooLarge, started] {
        const QVariant announced = started->header(QNetworkRequest::ContentLengthHeader);
        if (tooLarge || (announced.toLongLong() <= kMaxReplyBytes && started->bytesAvailable() <= kMaxReplyBytes))
            return;
        tooLarge = true;
        started->abort();
    };
    started->setReadBufferSize(kMaxReplyBytes + 1); // the network is not read further ahead
    QObject::connect(started, &QNetworkReply::metaDataChanged, started, checkSize);
    QObject::connect(started, &QNetworkReply::readyRead, started, checkSize);

    co_await ReplyDone(started);
    deadline.stop();

    HttpResult result;
    QNetworkReply *reply = guard.reply.data();
    if (reply == nullptr) {
        result.error = QStringLiteral("the request was cancelled");
        co_return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.error = QStringLiteral("time-out after %1 ms").arg(timeout.count());
    } else if (tooLarge) {
        result.error = QStringLiteral("the reply is larger than %1 bytes").arg(kMaxReplyBytes);
    } else if (!status.isValid() || brokeOff(reply->error())) {
        // A reply that breaks off after its status line (the connection closed before the
        // announced length or the last chunk) is not an answer, whatever status it began with.
        result.error = reply->errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("no reply");
    } else {
        result.status = status.toInt();
        result.body = reply->readAll();
        result.contentType = reply->rawHeader("Content-Type");
    }
    co_return result;
}

} // namespace

QNetworkAccessManager *network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Replies are read as they are: no cache, no cookies carried between calls.
        manager->setCookieJar(nullptr);
    }
    return manager;
}

QCoro::Task<HttpResult> get(QUrl url, std::chrono::milliseconds timeout)
{
    return send(QNetworkRequest(url), "GET", {}, timeout);
}

QCoro::Task<HttpResult> postJson(QUrl url, QByteArray body, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    return send(request, "POST", std::move(body), timeout);
}

} // namespace account_api
