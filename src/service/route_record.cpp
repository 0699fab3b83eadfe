#include "service/route_record.h"

#include "core/lifetime.h"
#include "core/pending_cleanups.h"
#include "channel/tunnel_log.h"
#include "service/route_cleanup.h"
#include "service/run_ps.h"

#include <QHostAddress>
#include <QSettings>

#include <algorithm>

namespace route_record {
namespace {
const QString kIndexKey = QString::fromLatin1(kTunIfIndexKey);
const QString kHostKey = QString::fromLatin1(kBypassRouteHostKey);

std::optional<QString> stored(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key).toString();
}

bool isDottedIpv4(const QString &text)
{
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv4Protocol &&
           address.toString() == text;
}

void write(const RecordedRoutes &routes)
{
    QSettings settings;
    for (const auto &[key, value] : {std::pair{kIndexKey, routes.tunIfIndex}, {kHostKey, routes.bypassRouteHost}}) {
        if (value)
            settings.setValue(key, *value);
        else
            settings.remove(key);
    }
    settings.sync(); // on disk now: the next thing that happens may be a crash
    if (settings.status() != QSettings::NoError)
        qCDebug(lcTunnel).noquote() << QStringLiteral("[route] the route record cannot be written");
}

QCoro::Task<> repairAndContinue(RecordedRoutes stale, std::chrono::milliseconds limit, QPointer<QObject> guard,
                                std::function<void()> next)
{
    {
        PendingCleanups::Token busy; // an exiting client lets the deletion finish
        qCDebug(lcTunnel).noquote() << QStringLiteral("[route] deleting the routes a previous run left behind");
        co_await deleteRoutes(stale, limit);
        clear();
    }
    if (alive(guard))
        next();
}
} // namespace

bool namesAnotherHost(const std::optional<QString> &bypassRouteHost, const QString &serverAddress)
{
    return bypassRouteHost && (*bypassRouteHost != serverAddress || !isDottedIpv4(*bypassRouteHost));
}

RecordedRoutes validRoutes(const std::optional<QString> &tunIfIndex, const std::optional<QString> &bypassRouteHost,
                           const QString &serverAddress)
{
    RecordedRoutes routes;
    if (namesAnotherHost(bypassRouteHost, serverAddress))
        return routes; // not a record this client wrote: none of it goes into a command
    if (tunIfIndex && isInterfaceIndex(*tunIfIndex))
        routes.tunIfIndex = tunIfIndex;
    routes.bypassRouteHost = bypassRouteHost;
    return routes;
}

void remember(const RecordedRoutes &routes)
{
    write(routes);
}

void forget(const RecordedRoutes &routes)
{
    if (routes.empty())
        return;
    QSettings settings;
    if (stored(settings, kIndexKey) == routes.tunIfIndex && stored(settings, kHostKey) == routes.bypassRouteHost)
        write({});
}

std::optional<RecordedRoutes> load(const QString &serverAddress)
{
    std::optional<QString> index;
    std::optional<QString> host;
    {
        const QSettings settings;
        index = stored(settings, kIndexKey);
        host = stored(settings, kHostKey);
    }
    if (!index && !host)
        return std::nullopt;
    if (namesAnotherHost(host, serverAddress)) {
        // The client only ever records its own server: whoever wrote this, nothing runs for it.
        qCDebug(lcTunnel).noquote() << QStringLiteral(
            "[route] the route record names a host other than the server: dropped");
        clear();
        return std::nullopt;
    }
    return validRoutes(index, host, serverAddress);
}

void clear()
{
    write({});
}

void repairThen(QPointer<QObject> guard, const QString &serverAddress, std::chrono::milliseconds limit,
                std::function<void()> next)
{
    std::optional<RecordedRoutes> stale = load(serverAddress);
    if (!stale) {
        next();
        return;
    }
    repairAndContinue(std::move(*stale), limit, std::move(guard), std::move(next));
}

} // namespace route_record

QCoro::Task<> deleteRoutes(RecordedRoutes routes, std::chrono::milliseconds limit)
{
    const QString script = routeCleanupScript(routes);
    if (!script.isEmpty()) {
        const PsRun ignored = co_await runPowerShell(script, PsKind::Cleanup, limit);
        Q_UNUSED(ignored)
    } // the output tells nothing: a route that is gone fails silently
    // Deleted: the next start has nothing left to repair.
    route_record::forget(routes);
}
