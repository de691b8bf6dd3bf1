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
        // Part of a secret is no match; the whole registered text has to appear in the line.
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
            // noquote() keeps QDebug from adding quotes and escapes, so the recorded line can be
            // compared whole.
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
        // A line is recorded once however many secrets it holds. Each is replaced by its place in
        // the guard's list, counted from 1.
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first(), QStringLiteral("login with <secret 1> and <secret 2>"));
        guard.clear();
    }

    // What no line may show, registered or not; the recorded line has it masked.
    void clearSecretsOfAnyTest_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("recorded"); // empty: no violation
        const QString none;
        QTest::newRow("tracked telephone") << R"(track Login {"is_success":true,"phone_number":"13812345678"})"
                                           << R"(track Login {"is_success":true,"phone_number":"<telephone>"})";
        QTest::newRow("tracked telephone, masked")
            << R"(track Login {"login_type":"phone","phone_number":"***"})" << none;
        QTest::newRow("tracked telephone, empty") << R"(track Login {"phone_number":""})" << none;
        QTest::newRow("telephone") << "ZolEngine::LoginObject::onUserLogin 13900000000"
                                   << "ZolEngine::LoginObject::onUserLogin <telephone>";
        QTest::newRow("telephone, password masked") << "13900000000 *** 0" << "<telephone> *** 0";
        QTest::newRow("telephone in text") << QStringLiteral("账号13912345678登录") << QStringLiteral("账号<telephone>登录");
        QTest::newRow("telephone, display form") << "telephone 139****0000" << none;
        QTest::newRow("longer number") << "local id  139000000001" << none;
        QTest::newRow("time in ms") << "serverTime: 1700000000 1700000000123" << none;
        QTest::newRow("number in a name") << "file avatar_13900000000.png" << none;
        QTest::newRow("token in a query") << "POST /api/login?token=tok-93f1c2&x=1"
                                          << "POST /api/login?<signed query>&x=1";
        QTest::newRow("signed link") << "download error 203 Error transferring "
                                        "http://127.0.0.1:5/f.bin?Expires=1700000000&Signature=abcDEF123 - Not Found"
                                     << "download error 203 Error transferring "
                                        "http://127.0.0.1:5/f.bin?<signed query>&<signed query> - Not Found";
        QTest::newRow("user info") << "pic invalid (uid:7, url:http://reader:s3cr3t@127.0.0.1:1/a.png type 0)"
                                   << "pic invalid (uid:7, url:http://<user info>@127.0.0.1:1/a.png type 0)";
        QTest::newRow("harmless query") << "WebProxy request GET http://127.0.0.1:5/list?page=2&size=20" << none;
        QTest::newRow("loggable address") << "WebProxy failed http://127.0.0.1:5/f.bin error 203" << none;
        QTest::newRow("header") << "X-Zol-Token: tok-93f1c2" << "X-Zol-Token: <token>";
        QTest::newRow("JSON property") << R"({"uid":1,"access_token":"tok-93f1c2"})"
                                       << R"({"uid":1,"access_token":<token>})";
        QTest::newRow("password value") << "password=Pw-7731" << "password=<token>";
        QTest::newRow("bearer") << "Authorization Bearer eyJhbGciOi.x.y" << "Authorization Bearer <token>";
        QTest::newRow("masked value") << "Login AppSecret: ***" << none;
        QTest::newRow("short word") << "getAppSecret: User is logged in but appSecret is empty" << none;
        QTest::newRow("token named, not given") << "WebProxy token request succeeded error 0" << none;
    }

    void clearSecretsOfAnyTest()
    {
        QFETCH(QString, line);
        QFETCH(QString, recorded);
        zol::test::SecretGuard guard;
        // Seen by the guard, kept out of this test's own output.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QRegularExpression::escape(line)));
        qInfo().noquote() << line;
        const QStringList found = guard.violations();
        guard.clear();
        QCOMPARE(found, recorded.isEmpty() ? QStringList() : QStringList{recorded});
    }

    // The program that reads every CTest run's output: the lines pass through,
    // and a clear secret fails the run, named masked.
    void logGuardProgram_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("report"); // empty: none
        QTest::newRow("clean") << QByteArray("PASS   : T::a()\nQINFO  : T::b() track Login {\"phone_number\":\"***\"}\n")
                               << 0 << QByteArray();
        QTest::newRow("telephone") << QByteArray("PASS   : T::a()\nQINFO  : T::b() zol.login: 13900000000 *** 0\n")
                                   << 1 << QByteArray("   QINFO  : T::b() zol.login: <telephone> *** 0\n");
        QTest::newRow("last line without end") << QByteArray("QINFO  : T::c() ?sign=abcdef12") << 1
                                               << QByteArray("   QINFO  : T::c() ?<signed query>\n");
    }

    void logGuardProgram()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, report);
        QProcess guard;
        guard.start(QStringLiteral(ZOL_LOG_GUARD), QStringList());
        QVERIFY(guard.waitForStarted(30000));
        guard.write(input);
        guard.closeWriteChannel();
        QVERIFY(guard.waitForFinished(30000));
        QCOMPARE(guard.exitStatus(), QProcess::NormalExit);
        const QByteArray output = guard.readAllStandardOutput();
        QCOMPARE(guard.exitCode(), exitCode);
        QVERIFY2(output.startsWith(input), output.constData());
        if (report.isEmpty()) {
            QVERIFY2(!output.contains("FAIL!"), output.constData());
            return;
        }
        // The secret itself shows only in the passed-on line, never in the report.
        const QByteArray tail = output.mid(output.indexOf("FAIL!"));
        QVERIFY2(tail.startsWith("FAIL!  : a telephone, token or signed query reached the log in 1 line(s):\n"),
                 output.constData());
        QVERIFY2(tail.endsWith(report), output.constData());
    }

    void linesFromOtherThreadsAreSeen()
    {
        zol::test::SecretGuard guard({QStringLiteral("thread-secret")});
        QThread* writer = QThread::create([] { qInfo() << "from a worker:" << QStringLiteral("thread-secret"); });
        writer->start();
        // The line has surely been written once the thread has finished, so the count below does
        // not depend on timing.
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
        // With the inner guard gone its secret no longer counts, yet the outer guard must still be
        // receiving lines.
        qInfo() << "inner-secret" << "outer-secret";
        QCOMPARE(outer.violations().size(), 1);
        outer.clear();
    }

    void emptySecretIsIgnored()
    {
        // Every text contains the empty string, so an empty secret that was not ignored would turn
        // each line into a violation.
        zol::test::SecretGuard guard({QString()});
        qInfo() << "any line at all";
        QVERIFY(guard.violations().isEmpty());
    }

    // The failing paths run in a child process: a failed test is their result.
    void leakFailsTheTest_data()
    {
        // The names are test functions of this class; Qt Test runs only the function named on the
        // command line.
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
        // Merged so that the report is found whether the child writes it to standard output or
        // standard error.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {helper});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        // Qt Test exits with a value other than 0 when a test has failed, which here is the wanted
        // outcome.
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
