// The service's private file on Linux: created 0600 under a name of its own and renamed over
// what had its name; when it cannot be written, nothing is, and nothing is left behind.
#include "platform/private_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestPrivateFile : public QObject {
    Q_OBJECT
private slots:
    void write_data();
    void write();
};

void TestPrivateFile::write_data()
{
    QTest::addColumn<QString>("atName"); // what is at the name before: "", "file", "folder"
    QTest::addColumn<bool>("written");
    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("a file open to others") << QStringLiteral("file") << true;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
}

void TestPrivateFile::write()
{
    QFETCH(QString, atName);
    QFETCH(bool, written);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(QStringLiteral("config.json"));
    if (atName == QLatin1String("file")) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    } else if (atName == QLatin1String("folder")) {
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("config.json")));
    }

    std::string error;
    QCOMPARE(platform::writePrivateFile(path.toStdString(), "{\"id\":1}", &error), written);
    QCOMPARE(error.empty(), written);
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("config.json")});
    struct stat info {};
    QCOMPARE(::stat(path.toLocal8Bit().constData(), &info), 0);
    if (written) {
        QCOMPARE(info.st_mode & 0777, mode_t{0600});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{\"id\":1}"));
    } else {
        QVERIFY(S_ISDIR(info.st_mode));
        QVERIFY2(QString::fromStdString(error).contains(path), error.c_str());
    }

    // No folder at all.
    QVERIFY(!platform::writePrivateFile(root.filePath(QStringLiteral("missing/config.json")).toStdString(), "{}",
                                        &error));
    QVERIFY(!QFile::exists(root.filePath(QStringLiteral("missing"))));
}

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_private_file.moc"
