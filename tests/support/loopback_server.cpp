/*
 * Runs a cpp-httplib server on its own thread and answers each request from the script of its
 * route. The constructor sends GET, POST, PUT and DELETE on every path to Impl::handle(), which
 * records the request, picks a reply by how often the route was asked before, and then answers at
 * once, byte by byte, or through streamRepeated(). The test's thread and the server's threads
 * share the scripts, the counters and the log under one mutex. The destructor sets a stop flag and
 * wakes the sleeping handlers first, so that a long scripted delay cannot hold up the shutdown.
 */
#include "loopback_server.h"

#include <httplib.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct LoopbackServer::Impl {
    httplib::Server server;
    std::thread thread;
    QByteArray address;
    int port = 0;

    // Guards `stopped`, `scripts`, `served` and `requests`; the waits on `stopping` use it too.
    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    QHash<QByteArray, QList<Reply>> scripts; ///< "METHOD path" -> replies
    QHash<QByteArray, int> served;           ///< "METHOD path" -> requests so far
    QList<Request> requests;
    // Raised when handle() starts and lowered once on each way out: directly for a plain body,
    // otherwise in the callback httplib runs when it releases the content provider.
    std::atomic<int> inFlight{0};

    static QByteArray key(const QByteArray &method, const QByteArray &path) { return method + ' ' + path; }
    /// Sends a reply whose body is repeated or whose length is announced falsely.
    void streamRepeated(const Reply &reply, httplib::Response &res);

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        ++inFlight;
        Request recorded;
        recorded.method = QByteArray::fromStdString(req.method);
        recorded.target = QByteArray::fromStdString(req.target);
        recorded.path = QByteArray::fromStdString(req.path);
        recorded.body = QByteArray::fromStdString(req.body);
        for (const auto &[name, value] : req.headers) {
            // httplib adds the peer's address as pseudo-headers; they were not sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            recorded.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        }

        Reply reply{404, {}, "text/plain", {}, {}};
        {
            // Recording and counting share one lock, so two simultaneous requests to a route get
            // different indexes. It is released before the delay, which would otherwise block the
            // other requests.
            std::lock_guard lock(mutex);
            requests.append(recorded);
            const QByteArray k = key(recorded.method, recorded.path);
            const int index = served.value(k);
            served[k] = index + 1;
            const auto it = scripts.constFind(k);
            // With two replies, indexes 0, 1, 2, 3 give replies 0, 1, 1, 1. A missing or empty
            // script leaves the 404 in place.
            if (it != scripts.cend() && !it->isEmpty())
                reply = it->at(std::min<qsizetype>(index, it->size() - 1));
        }
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mutex);
            // The wait gives up the mutex while it sleeps and ends early once `stopped` is set.
            stopping.wait_for(lock, reply.delay, [this] { return stopped; });
        }
        res.status = reply.status;
        for (const auto &[name, value] : reply.headers)
            res.set_header(name.toStdString(), value.toStdString());
        // Repetition and a false length take precedence over `byteDelay`, which is ignored in that
        // case.
        if (reply.repeat > 1 || reply.announcedLength) {
            streamRepeated(reply, res);
            return;
        }
        if (reply.byteDelay.count() <= 0) {
            res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
            --inFlight;
            return;
        }
        // A slow body: every byte arrives in time, the whole reply does not.
        res.set_chunked_content_provider(
            reply.contentType.toStdString(),
            [this, body = reply.body, pause = reply.byteDelay](size_t offset, httplib::DataSink &sink) {
                // `offset` counts the bytes already sent. A body of "abc" is written at offsets 0,
                // 1 and 2, and the call at offset 3 ends the reply; an empty body ends on the
                // first call.
                if (offset >= static_cast<size_t>(body.size())) {
                    sink.done();
                    return true;
                }
                std::unique_lock lock(mutex);
                // A true result means the server is stopping, not that the pause is over;
                // returning false aborts the transfer.
                if (stopping.wait_for(lock, pause, [this] { return stopped; }))
                    return false;
                // Unlocked before the write, so that a slow client does not hold the mutex.
                lock.unlock();
                return sink.write(body.constData() + offset, 1);
            },
            [this](bool) { --inFlight; });
    }
};

void LoopbackServer::Impl::streamRepeated(const Reply &reply, httplib::Response &res)
{
    // The lambdas keep their own copy, because httplib calls them after handle() has returned and
    // `reply` is gone.
    const QByteArray body = reply.body;
    const auto total = static_cast<size_t>(body.size() * std::max<qint64>(reply.repeat, 1));
    // Writes from `offset` up to the end of the repeated body; false once it is all sent, which
    // makes the server drop the connection when more was announced.
    auto writeFrom = [this, body, total](size_t offset, httplib::DataSink &sink) {
        if (offset >= total || body.isEmpty()) {
            return false;
        }
        {
            std::lock_guard lock(mutex);
            if (stopped)
                return false;
        }
        // Each call sends the rest of the current repetition. A 4-byte body repeated 3 times has a
        // total of 12; at offset 6, `at` is 2 and 2 bytes are written.
        const auto at = offset % static_cast<size_t>(body.size());
        const size_t length = std::min(static_cast<size_t>(body.size()) - at, total - offset);
        return sink.write(body.constData() + at, length);
    };
    const std::string contentType = reply.contentType.toStdString();
    auto done = [this](bool) { --inFlight; };
    if (reply.announcedLength) {
        res.set_content_provider(
            static_cast<size_t>(*reply.announcedLength), contentType,
            [writeFrom](size_t offset, size_t, httplib::DataSink &sink) { return writeFrom(offset, sink); }, done);
        return;
    }
    res.set_chunked_content_provider(
        contentType,
        [writeFrom, total](size_t offset, httplib::DataSink &sink) {
            // The end has to be signalled with done() here, since the false from writeFrom() would
            // break the chunked reply off.
            if (offset >= total) {
                sink.done();
                return true;
            }
            return writeFrom(offset, sink);
        },
        done);
}

LoopbackServer::LoopbackServer(const QByteArray &address) : d(std::make_unique<Impl>())
{
    d->address = address;
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); };
    d->server.Get(".*", handler);
    d->server.Post(".*", handler);
    d->server.Put(".*", handler);
    d->server.Delete(".*", handler);
    // One request per connection, so that stopping never waits out an idle keep-alive.
    d->server.set_keep_alive_max_count(1);
    // Bound on the calling thread, so the port is known before the constructor returns.
    d->port = d->server.bind_to_any_port(address.toStdString()); // listening from here on
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer()
{
    {
        // Set under the mutex, so that a handler between checking the flag and falling asleep
        // cannot miss the wake-up.
        std::lock_guard lock(d->mutex);
        d->stopped = true;
    }
    d->stopping.notify_all();
    // The thread sits in listen_after_bind() until stop() ends it, so join() has to come second.
    d->server.stop();
    d->thread.join();
}

int LoopbackServer::port() const
{
    return d->port;
}

QString LoopbackServer::url(const QString &path) const
{
    // The path is added after the arg() calls, so an escape in it such as %20 is not taken for a
    // placeholder.
    return QStringLiteral("http://%1:%2").arg(QString::fromLatin1(d->address)).arg(d->port) + path;
}

void LoopbackServer::on(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    onSequence(method, path, {reply});
}

void LoopbackServer::onSequence(const QByteArray &method, const QByteArray &path, const QList<Reply> &replies)
{
    std::lock_guard lock(d->mutex);
    d->scripts[Impl::key(method, path)] = replies;
}

QList<LoopbackServer::Request> LoopbackServer::requests() const
{
    std::lock_guard lock(d->mutex);
    // Returns a copy made under the lock, which the caller can read while more requests arrive.
    return d->requests;
}

int LoopbackServer::count(const QByteArray &method, const QByteArray &path) const
{
    std::lock_guard lock(d->mutex);
    return d->served.value(Impl::key(method, path));
}

int LoopbackServer::inFlight() const
{
    return d->inFlight.load();
}

QByteArray LoopbackServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool LoopbackServer::Request::hasHeader(const QByteArray &name) const
{
    // Tells a header sent with an empty value from an absent one, which header() cannot.
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
