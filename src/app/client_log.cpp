#include "app/client_log.h"

#include "app/rotating_log_file.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QStandardPaths>

#include <cstring>
#include <memory>

namespace clientlog {
namespace {
struct Sink {
    QMutex mutex;
    std::unique_ptr<RotatingLogFile> file;
    QtMessageHandler previous = nullptr;
    bool installed = false;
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

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Sink &s = sink();
    const QString text = lineText(context.category, message);
    if (s.previous != nullptr) {
        if (ownCategory(context.category)) {
            // The category is left out here: the message carries its own tag.
            const QMessageLogContext untagged(context.file, context.line, context.function, nullptr);
            s.previous(type, untagged, text);
        } else {
            s.previous(type, context, message);
        }
    }
    const QMutexLocker lock(&s.mutex);
    if (s.file) {
        const QDateTime now = QDateTime::currentDateTime();
        const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
        s.file->append((stamp + QLatin1Char(' ') + text).toUtf8());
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
}

} // namespace clientlog
