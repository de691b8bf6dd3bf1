// The secret guard of the test harness: what it catches and what it lets by.

#include <QProcess>
#include <QtTest>

#include "SecretGuard.h"

class TestSecretGuard : public QObject
{
    Q_OBJECT

private slots:
    void cleanLinesPass()
    {
        zol::test::SecretGuard guard({QStringLiteral("hunter2")});
        qInfo() << "nothing to see" << "***";
        qWarning("hunter without the number");
        QVERIFY(guard.violations().isEmpty());
        QVERIFY(guard.verify(__FILE__, __LINE__));
    }

    void lineWithASecretIsRecordedMasked_data()
    {
        QTest::addColumn<int>("level");
        QTest::newRow("info") << int(QtInfoMsg);
        QTest::newRow("warning") << int(QtWarningMsg);
        QTest::newRow("debug") << int(QtDebugMsg);
    }

    void lineWithASecretIsRecordedMasked()
    {
        QFETCH(int, level);
        zol::test::SecretGuard guard({QStringLiteral("hunter2"), QStringLiteral("s3cr3t")});
        const QString line = QStringLiteral("login with hunter2 and s3cr3t");
        switch (level) {
        case QtInfoMsg:
            qInfo().noquote() << line;
            break;
        case QtWarningMsg:
            qWarning().noquote() << line;
            break;
        default:
            qDebug().noquote() << line;
            break;
        }
        const QStringList found = guard.violations();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first(), QStringLiteral("login with <secret 1> and <secret 2>"));
        guard.clear();
    }

    // Tracked telephones count as secrets without being registered.
    void trackedTelephone_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("recorded"); // empty: no violation
        QTest::newRow("clear") << R"(track Login {"is_success":true,"phone_number":"13812345678"})"
                               << R"(track Login {"is_success":true,"phone_number":"<telephone>"})";
        QTest::newRow("masked") << R"(track Login {"login_type":"phone","phone_number":"***"})" << QString();
        QTest::newRow("empty") << R"(track Login {"phone_number":""})" << QString();
    }

    void trackedTelephone()
    {
        QFETCH(QString, line);
        QFETCH(QString, recorded);
        zol::test::SecretGuard guard;
        qInfo().noquote() << line;
        const QStringList found = guard.violations();
        guard.clear();
        QCOMPARE(found, recorded.isEmpty() ? QStringList() : QStringList{recorded});
    }

    void linesFromOtherThreadsAreSeen()
    {
        zol::test::SecretGuard guard({QStringLiteral("thread-secret")});
        QThread* writer = QThread::create([] { qInfo() << "from a worker:" << QStringLiteral("thread-secret"); });
        writer->start();
        QVERIFY(writer->wait(30000));
        delete writer;
        QCOMPARE(guard.violations().size(), 1);
        guard.clear();
    }

    void nestedGuardsEachWatchTheirOwn()
    {
        zol::test::SecretGuard outer({QStringLiteral("outer-secret")});
        {
            zol::test::SecretGuard inner({QStringLiteral("inner-secret")});
            qInfo() << "inner-secret";
            QCOMPARE(inner.violations().size(), 1);
            QCOMPARE(outer.violations().size(), 0);
            inner.clear();
        }
        qInfo() << "inner-secret" << "outer-secret";
        QCOMPARE(outer.violations().size(), 1);
        outer.clear();
    }

    void emptySecretIsIgnored()
    {
        zol::test::SecretGuard guard({QString()});
        qInfo() << "any line at all";
        QVERIFY(guard.violations().isEmpty());
    }

    // The failing paths run in a child process: a failed test is their result.
    void leakFailsTheTest_data()
    {
        QTest::addColumn<QString>("helper");
        QTest::newRow("verify") << "leakCheckedByVerify";
        QTest::newRow("guard destroyed unchecked") << "leakLeftToTheDestructor";
    }

    void leakFailsTheTest()
    {
        QFETCH(QString, helper);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZOL_SECRET_GUARD_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {helper});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitCode() != 0, output.constData());
        QVERIFY2(output.contains("a secret reached the log"), output.constData());
        // The report names the line with the value masked.
        QVERIFY2(output.contains("e.g.: oops <secret 1>"), output.constData());
    }
};

// The failing paths, run only in the child process of leakFailsTheTest.
class SecretGuardLeaks : public QObject
{
    Q_OBJECT

private slots:
    void leakCheckedByVerify()
    {
        zol::test::SecretGuard guard({QStringLiteral("the-leaked-value")});
        qInfo("%s", "oops the-leaked-value");
        ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
    }

    void leakLeftToTheDestructor()
    {
        zol::test::SecretGuard guard({QStringLiteral("the-leaked-value")});
        qInfo("%s", "oops the-leaked-value");
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    if (!qEnvironmentVariableIsEmpty("ZOL_SECRET_GUARD_CHILD")) {
        SecretGuardLeaks leaks;
        return QTest::qExec(&leaks, argc, argv);
    }
    TestSecretGuard test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_secret_guard.moc"
