#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

/// A scripted HTTP server for tests: cpp-httplib on loopback, an ephemeral port, its own
/// thread. Each route (method + exact path) answers with scripted replies; every request is
/// recorded, answered or not. Unscripted routes answer 404 with an empty body.
///
///     LoopbackServer server;
///     server.on("GET", "/api/user/abc", {200, R"({"balance": 12})"});
///     server.onSequence("GET", "/poll", {{200, R"({"status":"pending"})"}, {200, R"({"status":"approved"})"}});
///     ... server.url("/api/user/abc") ... server.requests() ...
class LoopbackServer {
public:
    /// One scripted reply.
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        std::chrono::milliseconds delay{0}; ///< wait before answering
        /// When set, the body is sent one byte at a time with this pause before each byte.
        std::chrono::milliseconds byteDelay{0};
        /// The body is streamed this many times over, chunked unless `announcedLength` is set:
        /// a huge reply that the server never holds in memory.
        qint64 repeat = 1;
        /// The Content-Length to announce instead of the real size. A larger value makes a
        /// truncated reply: the body is sent, then the connection closes.
        std::optional<qint64> announcedLength{};
        /// Further headers of the reply, such as a redirect's Location.
        QList<QPair<QByteArray, QByteArray>> headers{};
    };

    /// One request as it arrived.
    struct Request {
        QByteArray method;
        QByteArray target; ///< the request target exactly as sent (still percent-encoded)
        QByteArray path;   ///< the path as the server decoded it
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        /// The value of the first header named `name` (case-insensitive); empty when absent.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    /// Listens on `address`, a loopback address ("127.0.0.2" is another host than the default).
    explicit LoopbackServer(const QByteArray &address = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() const;
    /// "http://<address>:<port>" + path.
    QString url(const QString &path = {}) const;

    /// Every request to `method` `path` gets `reply` (replaces that route's script).
    void on(const QByteArray &method, const QByteArray &path, const Reply &reply);
    /// Successive requests get successive replies; the last one repeats.
    void onSequence(const QByteArray &method, const QByteArray &path, const QList<Reply> &replies);

    /// The requests received so far, in order of arrival.
    QList<Request> requests() const;
    /// How many requests reached `method` `path`.
    int count(const QByteArray &method, const QByteArray &path) const;
    /// How many requests are being answered right now (delays included).
    int inFlight() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
