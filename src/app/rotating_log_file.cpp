#include "app/rotating_log_file.h"

#include <QDir>

#include <algorithm>

RotatingLogFile::RotatingLogFile(QString folder, QString name, qint64 maxBytes, int fileCount)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_maxBytes(std::max<qint64>(maxBytes, 2)),
      m_fileCount(std::max(fileCount, 1))
{
}

QString RotatingLogFile::pathOf(int age) const
{
    const QString file = age == 0 ? m_name + QStringLiteral(".log") : QStringLiteral("%1.%2.log").arg(m_name).arg(age);
    return QDir(m_folder).filePath(file);
}

void RotatingLogFile::append(QByteArrayView record)
{
    if (m_failed || (!m_file.isOpen() && !open()))
        return;
    // One byte of every file is kept for the line break.
    record = record.first(std::min<qsizetype>(record.size(), m_maxBytes - 1));
    if (m_file.size() > 0 && m_file.size() + record.size() + 1 > m_maxBytes) {
        rotate();
        if (!m_file.isOpen())
            return;
    }
    QByteArray line;
    line.reserve(record.size() + 1);
    line.append(record).append('\n');
    m_file.write(line);
}

bool RotatingLogFile::open()
{
    m_file.setFileName(currentPath());
    m_failed =
        !QDir().mkpath(m_folder) || !m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    return !m_failed;
}

void RotatingLogFile::rotate()
{
    m_file.close();
    QFile::remove(pathOf(m_fileCount - 1));
    for (int age = m_fileCount - 2; age >= 0; --age)
        QFile::rename(pathOf(age), pathOf(age + 1));
    // A current file that could not be moved aside (held open elsewhere) starts over.
    m_file.setFileName(currentPath());
    m_failed = !m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}
