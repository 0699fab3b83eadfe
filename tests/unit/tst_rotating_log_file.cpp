// The rotating log file: the bound on each file and on their number, the order of the records
// across the files, a folder that cannot be made, and links planted where the files go.
#include "app/rotating_log_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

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
    void linksAreReplaced_data();
    void linksAreReplaced();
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

void TestRotatingLogFile::linksAreReplaced_data()
{
    // In a folder of the test: "victim" (a file that must stay as it is), "elsewhere" (a
    // folder that must stay empty), "logs" (the log's folder).
    QTest::addColumn<QString>("link");   // where the link is planted
    QTest::addColumn<QString>("target"); // what it names
    QTest::addColumn<QString>("kind");   // "symbolic", "folder" (a link to a folder) or "hard"
    QTest::addColumn<int>("notices");    // lines the log reports about it
    QTest::newRow("a link to a file") << "logs/client.log"
                                      << "victim"
                                      << "symbolic" << 1;
    QTest::newRow("a dangling link") << "logs/client.log"
                                     << "missing"
                                     << "symbolic" << 1;
    QTest::newRow("a hard link") << "logs/client.log"
                                 << "victim"
                                 << "hard" << 1;
    QTest::newRow("a folder link") << "logs"
                                   << "elsewhere"
                                   << "folder" << 1;
    QTest::newRow("a dangling folder link") << "logs"
                                            << "missing"
                                            << "folder" << 1;
    QTest::newRow("a link at an older file, rotated away") << "logs/client.2.log"
                                                           << "victim"
                                                           << "symbolic" << 0;
}

void TestRotatingLogFile::linksAreReplaced()
{
    namespace fs = std::filesystem;
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, kind);
    QFETCH(int, notices);
    QTemporaryDir dir;
    const fs::path root = QFile::encodeName(dir.path()).toStdString();
    fs::create_directories(root / "logs");
    fs::create_directories(root / "elsewhere");
    QFile victim(dir.filePath(QStringLiteral("victim")));
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("precious\n") > 0);
    victim.close();
    const fs::path at = root / link.toStdString();
    const fs::path to = root / target.toStdString();
    if (kind == u"hard")
        fs::create_hard_link(to, at);
    else if (kind == u"folder" && fs::remove(at))
        fs::create_directory_symlink(to, at);
    else
        fs::create_symlink(to, at);

    RotatingLogFile log(dir.filePath(QStringLiteral("logs")), QStringLiteral("client"), 10, 3);
    for (const char *record : {"1111", "2222", "3333", "4444", "5555"}) // rotates twice
        log.append(record);
    const QStringList said = log.takeNotices();
    QCOMPARE(said.size(), notices);
    for (const QString &line : said)
        QVERIFY2(line.startsWith(u"[log] ") && line.contains(u"link"), qPrintable(line));

    // Nothing outside the log's folder was touched.
    QCOMPARE(content(victim.fileName()), QByteArray("precious\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(QDir(dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
    // The log went on, in a real folder and a real file.
    const QFileInfo folder(dir.filePath(QStringLiteral("logs")));
    QVERIFY(folder.isDir() && !folder.isSymLink());
    const QFileInfo current(log.currentPath());
    QVERIFY(current.isFile() && !current.isSymLink());
    QCOMPARE(content(log.currentPath()), QByteArray("5555\n"));
    QCOMPARE(content(log.pathOf(1)), QByteArray("3333\n4444\n"));
}

QTEST_GUILESS_MAIN(TestRotatingLogFile)
#include "tst_rotating_log_file.moc"
