// The rotating log file: the bound on each file and on their number, the order of the records
// across the files, and a folder that cannot be made.
#include "app/rotating_log_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray content(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

class TestRotatingLogFile : public QObject {
    Q_OBJECT
private slots:
    void rotation_data();
    void rotation();
    void unmakeableFolderDropsRecords();
};

void TestRotatingLogFile::rotation_data()
{
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QByteArrayList>("files"); // newest first; "<missing>" where none is kept

    // Files of 10 bytes, three of them: "aaaa\n" takes 5.
    QTest::newRow("fits one file") << QByteArrayList{"aaaa", "bbbb"}
                                   << QByteArrayList{"aaaa\nbbbb\n", "<missing>", "<missing>"};
    QTest::newRow("one byte over moves the file down")
        << QByteArrayList{"aaaa", "bbbbb"} << QByteArrayList{"bbbbb\n", "aaaa\n", "<missing>"};
    QTest::newRow("the oldest is dropped") << QByteArrayList{"1111", "2222", "3333", "4444", "5555", "6666", "7777"}
                                           << QByteArrayList{"7777\n", "5555\n6666\n", "3333\n4444\n"};
    QTest::newRow("a record longer than a file is cut to fit one")
        << QByteArrayList{"aa", "0123456789abcdef", "bb"} << QByteArrayList{"bb\n", "012345678\n", "aa\n"};
    QTest::newRow("a line break inside a record stays")
        << QByteArrayList{"a\r\nb", "c\nd"} << QByteArrayList{"a\r\nb\nc\nd\n", "<missing>", "<missing>"};
}

void TestRotatingLogFile::rotation()
{
    QFETCH(QByteArrayList, records);
    QFETCH(QByteArrayList, files);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("logs/deeper"));
    {
        RotatingLogFile log(folder, QStringLiteral("client"), 10, 3);
        QVERIFY(!QFile::exists(log.currentPath())); // nothing is made before the first record
        for (const QByteArray &record : records)
            log.append(record);
        QCOMPARE(log.currentPath(), QDir(folder).filePath(QStringLiteral("client.log")));
        QCOMPARE(log.pathOf(2), QDir(folder).filePath(QStringLiteral("client.2.log")));
        for (int age = 0; age < files.size(); ++age)
            QCOMPARE(content(log.pathOf(age)), files[age]);
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), files.size() - files.count("<missing>"));

    // A later run appends to what the last one left.
    RotatingLogFile again(folder, QStringLiteral("client"), 10, 3);
    again.append("z");
    QVERIFY(content(again.currentPath()).endsWith("z\n"));
    QVERIFY(content(again.currentPath()).size() <= 10);
}

void TestRotatingLogFile::unmakeableFolderDropsRecords()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("logs")));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    RotatingLogFile log(blocker.fileName(), QStringLiteral("client"), 10, 3);
    log.append("lost");
    log.append("lost too");
    QVERIFY(!QFile::exists(log.currentPath()));
}

QTEST_GUILESS_MAIN(TestRotatingLogFile)
#include "tst_rotating_log_file.moc"
