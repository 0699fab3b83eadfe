#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

/// An append-only text log that keeps a bounded number of bounded files in one folder:
/// "<name>.log" is written, "<name>.1.log" is the one before it, and so on up to
/// fileCount - 1. The folder and the file are opened at the first record, so a client that
/// logs nothing touches nothing. Each record is one write to the system, without a flush to
/// the disk. Not thread-safe: the caller serialises.
class RotatingLogFile {
public:
    RotatingLogFile(QString folder, QString name, qint64 maxBytes, int fileCount);

    /// Appends `record` and a line break. When that would take the file past maxBytes, the
    /// files move down one place first (the oldest is dropped); a record longer than a whole
    /// file is cut to fit one.
    void append(QByteArrayView record);

    /// The file being written ("<folder>/<name>.log").
    QString currentPath() const { return pathOf(0); }
    /// The file that holds the records `age` rotations back (0: the current one).
    QString pathOf(int age) const;

private:
    bool open();
    void rotate();

    QString m_folder;
    QString m_name;
    qint64 m_maxBytes;
    int m_fileCount;
    QFile m_file;
    bool m_failed = false; ///< the folder or the file could not be opened: records are dropped
};
