#include "app/client_log.h"

#include "app/rotating_log_file.h"
#include "channel/core_lines.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace clientlog {
namespace {
/// The core's output is written behind one of these tags, a chunk at a time (the controller logs what the service
/// forwards, tunnel_controller.cpp).
constexpr std::array<QStringView, 2> kCoreTags{u"[xray] ", u"[xray-err] "};

struct Sink {
    QMutex mutex;
    std::unique_ptr<RotatingLogFile> file;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    /// Each stream's line under way, judged once it is whole.
    std::array<core_lines::Filter, kCoreTags.size()> partial;
};

Sink &sink()
{
    static Sink instance;
    return instance;
}

bool ownCategory(const char *category)
{
    return category != nullptr && std::strncmp(category, "zavru.", 6) == 0;
}

/// Which of kCoreTags the message begins with, if any.
std::optional<std::size_t> coreStream(const char *category, QStringView message)
{
    if (!ownCategory(category))
        return std::nullopt;
    for (std::size_t i = 0; i < kCoreTags.size(); ++i) {
        if (message.startsWith(kCoreTags[i]))
            return i;
    }
    return std::nullopt;
}

QByteArray stamped(const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    return (stamp + QLatin1Char(' ') + text).toUtf8();
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Sink &s = sink();
    const QString text = lineText(context.category, message);
    const std::optional<std::size_t> core = coreStream(context.category, message);
    // The rest of a line that came in two reads: its line break, with nothing before it.
    const bool emptyRecord = core && text.size() == kCoreTags[*core].size();
    // The category is left out of the client's own lines: the message carries its own tag.
    const QMessageLogContext untagged(context.file, context.line, context.function, nullptr);
    if (s.previous != nullptr && !emptyRecord) {
        if (ownCategory(context.category))
            s.previous(type, untagged, text);
        else
            s.previous(type, context, message);
    }
    QStringList notices;
    {
        const QMutexLocker lock(&s.mutex);
        if (!s.file)
            return;
        if (core) {
            // The file keeps the core's warnings and errors alone: its other lines name the
            // places the user visits.
            const QStringView tag = kCoreTags[*core];
            for (const QString &line : s.partial[*core].take(QStringView(message).sliced(tag.size())))
                s.file->append(stamped(tag.toString() + line));
        } else {
            s.file->append(stamped(text));
        }
        notices = s.file->takeNotices();
        for (const QString &notice : std::as_const(notices))
            s.file->append(stamped(notice));
        s.file->takeNotices();
    }
    if (s.previous != nullptr) {
        for (const QString &notice : std::as_const(notices))
            s.previous(QtWarningMsg, untagged, notice);
    }
}
} // namespace

QString defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("logs"));
}

QString lineText(const char *category, const QString &message)
{
    QStringView body(message);
    if (body.endsWith(u"\r\n"))
        body.chop(2);
    else if (body.endsWith(u'\n'))
        body.chop(1);
    if (ownCategory(category) || category == nullptr || std::strcmp(category, "default") == 0)
        return body.toString();
    return QString::fromUtf8(category) + QStringLiteral(": ") + body.toString();
}

void install(const QString &folder)
{
    Sink &s = sink();
    {
        const QMutexLocker lock(&s.mutex);
        s.partial = {};
        s.file = folder.isEmpty()
                     ? nullptr
                     : std::make_unique<RotatingLogFile>(folder, QStringLiteral("zavru-vpn"), kFileBytes, kFileCount);
    }
    if (!s.installed) {
        s.previous = qInstallMessageHandler(&handle);
        s.installed = true;
    }
}

void uninstall()
{
    Sink &s = sink();
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previous);
    s.installed = false;
    const QMutexLocker lock(&s.mutex);
    s.file.reset();
    s.partial = {};
}

} // namespace clientlog
