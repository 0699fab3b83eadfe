#include "service/run_ps.h"

#include <QRegularExpression>

QStringList psOutputLines(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r?\n"));
    QStringList lines;
    for (const QString &piece : output.split(lineBreak)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}
