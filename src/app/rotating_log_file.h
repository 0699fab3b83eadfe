#pragma once

#include "platform/own_files.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

/// An append-only text log that keeps a bounded number of bounded files in one folder:
/// "<name>.log" is written, "<name>.1.log" is the one before it, and so on up to
/// fileCount - 1. The folder and the file are opened at the first record, so a client that
/// logs nothing touches nothing. Each record is one write to the system, without a flush to
/// the disk. The folder and the files are made, appended to, truncated and renamed at their
/// own names, never through a link: a link found at the folder or at the current file is
/// replaced by a real folder or file. Not thread-safe: the caller serialises.
class RotatingLogFile {
public:
    RotatingLogFile(QString folder, QString name, qint64 maxBytes, int fileCount);

    /// Appends `record` and a line break. When that would take the file past maxBytes, the
    /// files move down one place first (the oldest is dropped); a record longer than a whole
    /// file is cut to fit one.
    void append(QByteArrayView record);

    /// What the log file itself has to report since the last call (a link replaced, a folder
    /// or file that cannot be written), one line each, tagged "[log] ".
    QStringList takeNotices();

    /// The file being written ("<folder>/<name>.log").
    QString currentPath() const { return pathOf(0); }
    /// The file that holds the records `age` rotations back (0: the current one).
    QString pathOf(int age) const;

private:
    QString fileName(int age) const;
    bool open();
    bool openCurrent(bool truncate);
    void rotate();

    QString m_folder;
    QString m_name;
    qint64 m_maxBytes;
    int m_fileCount;
    platform::OwnFolder m_dir;
    platform::OwnFile m_file;
    QStringList m_notices;
    bool m_failed = false; ///< the folder or the file could not be opened: records are dropped
};
