// A second start of the client hands over to the running one and exits.
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondInstanceActivatesTheFirst();
    void staleSocketIsTakenOver();
    void secondStartOfTheAppExits();
};

void TestSingleInstance::secondInstanceActivatesTheFirst()
{
    const QString key = QStringLiteral("zavru-test-") + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance first(key);
    QVERIFY(first.claim());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    SingleInstance second(key);
    QVERIFY(!second.claim());
    QVERIFY(activated.wait(2000));
}

void TestSingleInstance::staleSocketIsTakenOver()
{
    const QString key = QStringLiteral("zavru-test-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        SingleInstance first(key);
        QVERIFY(first.claim());
    } // gone, as after a crash or an ordinary exit
    SingleInstance next(key);
    QVERIFY(next.claim());
}

void TestSingleInstance::secondStartOfTheAppExits()
{
    // The real executable: a second start must come back at once with exit code 0 while the
    // first keeps running.
    const QString app = QStringLiteral(ZAVRU_APP_PATH);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"),
               QDir::tempPath() + QStringLiteral("/zavru-single-") + QUuid::createUuid().toString(QUuid::Id128));
    QDir().mkpath(env.value(QStringLiteral("HOME")));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(app, {});
    QVERIFY(first.waitForStarted(5000));
    QTest::qWait(1500); // let it claim the socket

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(app, {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000))
        first.kill();
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
