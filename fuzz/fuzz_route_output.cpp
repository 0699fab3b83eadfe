// The route script's output: whatever PowerShell prints, the bypass host is the server (or the
// one recorded before) and appears only after a gateway line, the interface index is recorded
// only when it is the second line and all ASCII digits, 10 at most, and the clean-up is made of the fixed
// deletions and nothing else (the index is pasted into a command).
#include "fuzz_support.h"
#include "service/route_cleanup.h"
#include "service/route_script.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kServer = QStringLiteral("203.0.113.10");

/// The output's non-blank lines, trimmed.
QStringList lines(const QString &output)
{
    QStringList out;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            out << line.trimmed();
    }
    return out;
}

bool asciiDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    return true;
}

void checkCleanup(const RecordedRoutes &routes)
{
    const QString script = routeCleanupScript(routes);
    fuzz::require(routes.empty() == script.isEmpty(), "a clean-up ran with nothing recorded, or none with routes");
    if (script.isEmpty())
        return;
    static const QRegularExpression halfRange(
        QStringLiteral("\\Aroute delete (0|128)\\.0\\.0\\.0 mask 128\\.0\\.0\\.0 0\\.0\\.0\\.0 IF [0-9]+\\z"));
    const QStringList commands = script.split(QStringLiteral("; "));
    qsizetype expected = (routes.tunIfIndex ? 2 : 0) + (routes.bypassRouteHost ? 1 : 0);
    fuzz::require(commands.size() == expected, "the clean-up has other commands than the recorded routes");
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (routes.tunIfIndex && i < 2)
            fuzz::require(halfRange.match(commands[i]).hasMatch(), "a half-range deletion is not the fixed command");
        else
            fuzz::require(commands[i] == QStringLiteral("route delete ") + kServer,
                          "the host-route deletion names something else than the server");
    }
}

void checkRoutes(const QString &output, const RecordedRoutes &routes, bool recordedBefore)
{
    const QStringList seen = lines(output);
    const bool gateway = !seen.isEmpty();
    fuzz::require(routes.bypassRouteHost.has_value() == (gateway || recordedBefore),
                  "the bypass host is recorded without a gateway, or lost");
    if (routes.bypassRouteHost)
        fuzz::require(*routes.bypassRouteHost == kServer, "the bypass host is not the server");
    const bool index = seen.size() >= 2 && seen.at(1).size() <= 10 && asciiDigits(seen.at(1));
    fuzz::require(routes.tunIfIndex.has_value() == (index && routes.bypassRouteHost.has_value()),
                  "the interface index is recorded when it should not be, or lost");
    if (routes.tunIfIndex)
        fuzz::require(*routes.tunIfIndex == seen.at(1), "the interface index is not the printed one");
    checkCleanup(routes);
}

} // namespace

namespace {
void checkInput(const uint8_t *data, size_t size)
{
    const QString output = fuzz::utf8Text(data, size);
    checkRoutes(output, routesFromScriptOutput(output, kServer), false);
    checkRoutes(output, parseRoutes(output, kServer, kServer), true);
}
} // namespace

ZAVRU_FUZZ_TARGET(checkInput)
