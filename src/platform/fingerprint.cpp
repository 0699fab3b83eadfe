/*
 * Reads an id file into a Fingerprint; a missing file is a success with the fallback text.
 */
#include "platform/fingerprint.h"

#include <QFile>

namespace platform {

Fingerprint readMachineIdFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {QString::fromLatin1(kUnknownFingerprint), {}};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure itself; without this check a failed read would pass as an empty
    // or shortened id.
    if (file.error() != QFileDevice::NoError)
        return {{}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    return {QString::fromUtf8(bytes).trimmed(), {}};
}

} // namespace platform
