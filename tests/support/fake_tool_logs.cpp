/*
 * Reads back the logs to which the fake programs append one JSON line per run, and writes the
 * files that steer them. A log that can't be opened reads as no runs.
 */
#include "fake_tool_logs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace fake_logs {
namespace {
QList<QByteArray> lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> result = file.readAll().split('\n');
    // Each record ends with a line break, so the split leaves an empty last piece that would
    // otherwise count as a run.
    result.removeAll(QByteArray());
    return result;
}
} // namespace

QString fakeBinDir()
{
    return QStringLiteral(ZAVRU_TEST_BIN_DIR "/fakebin");
}

QByteArray pathWithFakes()
{
    return QFile::encodeName(fakeBinDir()) + ':' + qgetenv("PATH");
}

QStringList psScripts(const QString &psDir)
{
    const QStringList switches{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                               QStringLiteral("Bypass"), QStringLiteral("-Command")};
    QStringList scripts;
    for (const QByteArray &line : lines(QDir(psDir).filePath(QStringLiteral("calls.log")))) {
        QStringList args;
        for (const QJsonValue &arg : QJsonDocument::fromJson(line).array())
            args << arg.toString();
        // Four switches and the script make five arguments; a mismatch still adds an entry, so the
        // list's size stays the number of logged runs.
        scripts << (args.size() == 5 && args.mid(0, 4) == switches ? args[4] : QStringLiteral("<bad arguments>"));
    }
    return scripts;
}

QList<QJsonObject> coreStarts(const QString &coreDir)
{
    QList<QJsonObject> starts;
    for (const QByteArray &line : lines(QDir(coreDir).filePath(QStringLiteral("starts.log"))))
        starts << QJsonDocument::fromJson(line).object();
    return starts;
}

bool writeFile(const QString &dir, const QString &name, const QByteArray &content)
{
    QFile file(QDir(dir).filePath(name));
    // An earlier file of that name is replaced, not appended to.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}
} // namespace fake_logs
