#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

/// What the fake programs recorded in their folders ($ZAVRU_FAKE_PS_DIR, $ZAVRU_FAKE_XRAY_DIR).
namespace fake_logs {
/// The folder of the fake programs (powershell.exe, cmd, xray...).
QString fakeBinDir();
/// $PATH with that folder first, so that the client finds the fakes before any real program.
QByteArray pathWithFakes();
/// The scripts the fake powershell.exe was given, in order; "<bad arguments>" for a run whose
/// switches were not exactly -NoProfile -ExecutionPolicy Bypass -Command <script>.
QStringList psScripts(const QString &psDir);
/// One object per start of the fake core: its arguments, document and pid.
QList<QJsonObject> coreStarts(const QString &coreDir);
/// Writes `content` to `name` in `dir` (replies, delays, control files of the fakes).
bool writeFile(const QString &dir, const QString &name, const QByteArray &content);
} // namespace fake_logs
