#pragma once

#include "channel/service_protocol.h"
#include "core/deployment.h"

#include <QObject>
#include <QPointer>
#include <qcorotask.h>

#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLocalSocket;
class QTimer;

/// The window's end of the service's channel as a connection: the socket, its frames, the
/// request ids and the reply limit. It is opened on first use (and again after it was lost) and
/// greeted with the protocol's version; each request waits for its reply, and the service's
/// events come out as signals. Whatever the service sends goes through the codec: a frame that
/// is not one of the protocol's ends the channel, and reads as a service that does not answer.
///
/// Where the system has a stand-in for the service (Linux), the channel starts it when nothing
/// answers; otherwise a channel that cannot be opened fails with a text that says so.
class ServiceChannel : public QObject {
    Q_OBJECT
public:
    /// Whether the channel starts the stand-in (platform/service_stand_in.h) when nothing answers.
    enum class StandIn { StartWhenMissing, Never };

    /// `socketName` empty: the system's place (platform::serviceSocketName()). `deployment` is
    /// what a stand-in is started for; a request unanswered after `replyLimit` gives the
    /// service up.
    ServiceChannel(Deployment deployment, std::chrono::milliseconds replyLimit, QString socketName, StandIn standIn,
                   QObject *parent = nullptr);
    ~ServiceChannel() override;

    /// Opens and greets the channel unless it is open; false (with the problem) when it cannot be.
    QCoro::Task<bool> ensureReady();
    /// Starts the stand-in, where the channel starts one, when its socket is not there, and
    /// returns at once: the program loads meanwhile, and the channel's next opening waits for
    /// this stand-in instead of starting another. Nothing is sent.
    void startStandInAhead();
    /// Sends `request` under a fresh id once the channel is ready, and waits for its reply;
    /// nothing when the channel could not be opened or failed meanwhile.
    QCoro::Task<std::optional<service_protocol::ReplyBody>> call(service_protocol::Request request);
    /// Closes the connection: whatever waits resumes with nothing. The service deletes the routes
    /// and ends the core by itself.
    void close();
    /// Ends the channel for good, as its destructor does: it closes, and every request and wait
    /// resumes and finds the channel gone; the channel starts nothing from then on.
    void shutDown();

    /// The channel was shut down (or its destructor has begun): the coroutines it resumes find it
    /// gone.
    bool tearingDown() const { return m_tearingDown; }
    /// Whether the channel is open and greeted.
    bool isReady() const { return m_ready; }
    /// Why the service cannot be used, after a failed attempt.
    QString problem() const { return m_problem; }

    /// What the window says when nothing answers, when another window owns the service, and
    /// when the service speaks another version of the protocol.
    static QString unavailableText();
    static QString busyText();
    static QString versionText();

signals:
    /// A chunk of the core's output; `error` for standard error.
    void coreOutput(bool error, const QString &chunk);
    /// A core that the service started for this window has exited.
    void coreExited(qint64 pid);
    /// The connection is gone, or was never had: the service's session ended, and every core it
    /// started with it.
    void closed();

private:
    struct Pending {
        std::optional<service_protocol::ReplyBody> reply;
        std::coroutine_handle<> waiter;
        bool done = false;
    };
    struct Waiting {
        service_protocol::Op op;
        std::shared_ptr<Pending> pending;
    };
    struct AheadStart;
    class ReplyAwaiter;
    class SettledAwaiter;
    class Pause;

    QCoro::Task<> open();
    /// One attempt: connects (starting the stand-in where there is one) and greets.
    QCoro::Task<> connectAndGreet();
    /// Starts the stand-in; false when it cannot be started.
    bool startStandIn();
    /// Sends `request` under a fresh id on the open channel; its reply is awaited on what it returns.
    std::shared_ptr<Pending> send(service_protocol::Request request);
    /// `id` is still unanswered after the reply limit: the service is given up.
    void onReplyOverdue(qint64 id, service_protocol::Op op);
    void onReadyRead();
    void onEvent(const service_protocol::Event &event);
    void onReply(service_protocol::Reply reply);
    void onDisconnected();
    /// Fails every pending reply and reports the session's end.
    void drop(const QString &problem);
    void settle();

    const Deployment m_deployment;
    const std::chrono::milliseconds m_replyLimit;
    const QString m_socketName;
    const StandIn m_standIn;
    QPointer<QLocalSocket> m_socket;
    service_protocol::FrameReader m_reader;
    bool m_ready = false;
    bool m_opening = false;
    bool m_tearingDown = false;
    QString m_problem;
    qint64 m_nextId = 0;
    std::map<qint64, Waiting> m_pending;
    std::vector<std::coroutine_handle<>> m_settledWaiters;
    /// The stand-in's start that startStandInAhead() began, until an opening takes it over.
    std::unique_ptr<AheadStart> m_ahead;
    /// The waits between attempts, by their timers.
    std::map<QTimer *, std::coroutine_handle<>> m_pauses;
};
