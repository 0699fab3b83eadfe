/*
 * Writes log records to a current file and shifts the files along by renaming when the next record
 * would not fit. The first append opens the folder, then the file; later ones go straight to the
 * size check. Problems met while opening are gathered as notices, which the caller must fetch, and
 * a failure to open ends all further writing by this object.
 */
#include "app/rotating_log_file.h"

#include <QDir>

#include <algorithm>
#include <utility>

namespace {
std::filesystem::path fsPath(const QString &path)
{
    return {path.toStdU16String()};
}
} // namespace

// Two bytes is the least limit that holds one byte of a record and its line break.
RotatingLogFile::RotatingLogFile(QString folder, QString name, qint64 maxBytes, int fileCount)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_maxBytes(std::max<qint64>(maxBytes, 2)),
      m_fileCount(std::max(fileCount, 1))
{
}

QString RotatingLogFile::fileName(int age) const
{
    return age == 0 ? m_name + QStringLiteral(".log") : QStringLiteral("%1.%2.log").arg(m_name).arg(age);
}

QString RotatingLogFile::pathOf(int age) const
{
    return QDir(m_folder).filePath(fileName(age));
}

QStringList RotatingLogFile::takeNotices()
{
    return std::exchange(m_notices, {});
}

void RotatingLogFile::append(QByteArrayView record)
{
    if (m_failed || (!m_file.isOpen() && !open()))
        return;
    // One byte of every file is kept for the line break.
    record = record.first(std::min<qsizetype>(record.size(), m_maxBytes - 1));
    // With a limit of 100, a file of 60 bytes takes a record of 39 (60 + 39 + 1 = 100), while one
    // of 40 rotates first. An empty file is never rotated.
    if (m_file.size() > 0 && m_file.size() + record.size() + 1 > m_maxBytes) {
        rotate();
        if (!m_file.isOpen())
            return;
    }
    QByteArray line;
    line.reserve(record.size() + 1);
    line.append(record).append('\n');
    m_file.write(line.constData(), static_cast<std::size_t>(line.size()));
}

bool RotatingLogFile::open()
{
    const platform::OpenOutcome folder = m_dir.open(fsPath(QDir::cleanPath(m_folder)));
    if (folder == platform::OpenOutcome::ReplacedLink)
        m_notices
            << QStringLiteral("[log] %1 was a link; a folder took its place").arg(QDir::toNativeSeparators(m_folder));
    if (folder == platform::OpenOutcome::Failed) {
        m_failed = true;
        m_notices << QStringLiteral("[log] no log file: %1").arg(QString::fromStdString(m_dir.error()));
        return false;
    }
    return openCurrent(false);
}

bool RotatingLogFile::openCurrent(bool truncate)
{
    const platform::OpenOutcome file = m_dir.openFile(fsPath(fileName(0)), truncate, m_file);
    if (file == platform::OpenOutcome::ReplacedLink)
        m_notices << QStringLiteral("[log] %1 was a link; a file took its place")
                         .arg(QDir::toNativeSeparators(currentPath()));
    m_failed = file == platform::OpenOutcome::Failed;
    if (m_failed)
        m_notices << QStringLiteral("[log] no log file: %1").arg(QString::fromStdString(m_dir.error()));
    return !m_failed;
}

void RotatingLogFile::rotate()
{
    m_file.close();
    m_dir.remove(fsPath(fileName(m_fileCount - 1)));
    // Oldest first, so each target name has been vacated: with three files, .2 is removed, .1
    // becomes .2, and the current one becomes .1. With one file the loop does not run.
    for (int age = m_fileCount - 2; age >= 0; --age)
        m_dir.rename(fsPath(fileName(age)), fsPath(fileName(age + 1)));
    // A current file that could not be moved aside (held open elsewhere) starts over.
    openCurrent(true);
}
