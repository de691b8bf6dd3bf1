// A whole session of the real engine under one message handler: sign-in,
// profile, system messages, a failed download, a direct delivery to a thread
// without an event loop, sign-out, release and the process's end. Every line
// of the library and its stand-ins goes to a zol.* category (a client silences
// them all with "zol.*=false"), and none shows the account, the password, the
// lane name or a link's tokens.

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

#include "FileDownloader.h"
#include "LocalHttpServer.h"
#include "SecretGuard.h"
#include "ServerProxyQt/ListenerSupport.h"
#include "StateStore.h"
#include "SysMsgTestSupport.h"
#include "TestLogForward.h"

using namespace sysmsgtest;

namespace {

const QString kPhone = QStringLiteral("13900000000");
const QString kPassword = QStringLiteral("pass-word-1"); // the one signIn() uses
const QString kLane = QStringLiteral("lane-5e0a7c");
const QString kLinkToken = QStringLiteral("tok-41d8e2");

struct Line
{
    QByteArray category;
    QString message;
};

// Every line written while recording, from any thread; passed on to the
// handler installed before (QtTest's), or printed once QtTest is done.
struct Recording
{
    QMutex mutex; // guards all below
    QList<Line> lines;
    QtMessageHandler previous = nullptr;
};

Recording& recording()
{
    static Recording* const instance = new Recording; // outlives the statics torn down at exit
    return *instance;
}

void recordLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&recording().mutex);
        recording().lines.append(Line{QByteArray(context.category ? context.category : ""), message});
        previous = recording().previous;
    }
    if (previous)
        forwardTestLog(previous, type, context, message);
    else
        std::fprintf(stderr, "%s: %s\n", context.category ? context.category : "", qPrintable(message));
}

void startRecording(QtMessageHandler previous)
{
    {
        QMutexLocker locker(&recording().mutex);
        recording().lines.clear();
        recording().previous = previous;
    }
    qInstallMessageHandler(&recordLine);
}

QList<Line> recordedLines()
{
    QMutexLocker locker(&recording().mutex);
    return recording().lines;
}

// Lines in neither a zol.* category nor one of Qt's own ("qt.*").
QStringList strayLines(const QList<Line>& lines)
{
    QStringList stray;
    for (const Line& line : lines) {
        if (!line.category.startsWith("zol.") && !line.category.startsWith("qt."))
            stray << QStringLiteral("[%1] %2").arg(QString::fromLatin1(line.category), line.message);
    }
    return stray;
}

// After main(): the lines of the shut-down, the state store's thread among them.
void checkLinesOfTheShutDown()
{
    const QList<Line> lines = recordedLines();
    QStringList problems = strayLines(lines);
    bool storeStopped = false;
    for (const Line& line : lines)
        storeStopped |= line.message == QLatin1String("thread quit success");
    if (!storeStopped)
        problems << QStringLiteral("the state store's thread did not report its end");
    if (problems.isEmpty())
        return;
    std::fprintf(stdout, "FAIL!  : lines of the shut-down outside zol.*:\n   %s\n",
                 qPrintable(problems.join(QStringLiteral("\n   "))));
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace

class TestEngineSessionLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeSession();
};

void TestEngineSessionLog::initTestCase()
{
    // Installed after QtTest's own handler, which it passes the lines on to.
    startRecording(qInstallMessageHandler(nullptr));
}

void TestEngineSessionLog::wholeSession()
{
    zol::test::SecretGuard guard({kPassword, kLane, kLinkToken});
    StateStore::instance();
    ZolEngine::CoreEngine* const engine = startedEngine();
    QVERIFY(engine);
    QVERIFY(signIn(engine, 4242, kPhone));

    // The profile, its web data naming a lane; a failed reply of the engine's.
    GetUserDataInfoNew::Response profile;
    profile.cfgInfo.configText =
        QStringLiteral(R"({"features":{"ClientLaneName":"%1"},"seat":"row-3"})").arg(kLane).toStdString();
    QVERIFY(ServerProxy::instance().deliver(profile));
    QVERIFY(enginetest::deliverWithCode<GetUserLogonInfo::Response>(5));
    MaintenanceInfo::Response maintenance;
    maintenance.maintenanceInfo = QStringLiteral("<html>%1</html>").arg(kLinkToken).toStdString();
    QVERIFY(ServerProxy::instance().deliver(maintenance));
    QVERIFY(settle(engine));

    // System messages, with a bystander on this thread, which runs no event
    // loop meanwhile: it is called directly, with a warning.
    QObject bystander;
    int seen = 0;
    ListenHandle handle =
        listen<SystemNoticeInform>(&bystander, [&seen](std::shared_ptr<SystemNoticeInform>) { ++seen; });
    QVERIFY(deliverPush(6, record(501, 17, QByteArray())));
    QVERIFY(deliverPush(6, record(502, 17, QByteArray()), true));
    QVERIFY(enginetest::deliverWithCode<DeleteSystemMessage::Response>(5));
    QVERIFY(settle(engine));
    QCOMPARE(seen, 1);
    handle = ListenHandle();

    // A signed link that fails.
    LocalHttpServer server;
    server.setRoute("GET", "/static/signed.bin", LocalHttpServer::Reply::failing(404));
    FileDownloader downloader(
        QUrl(server.url(QStringLiteral("/static/signed.bin?token=%1&expires=1900000000").arg(kLinkToken))));
    QSignalSpy failed(&downloader, &FileDownloader::error);
    downloader.startDownload();
    QVERIFY(failed.wait(30000));

    QVERIFY(signOut(engine));
    ZolEngine::CoreEngine::release();

    const QList<Line> lines = recordedLines();
    const QStringList stray = strayLines(lines);
    QVERIFY2(stray.isEmpty(), qPrintable(stray.join(QLatin1Char('\n'))));
    // The session reached each part that logs.
    QSet<QByteArray> categories;
    for (const Line& line : lines)
        categories.insert(line.category);
    for (const char* category : {"zol.engine", "zol.login", "zol.profile", "zol.sysmsg", "zol.base",
                                 "zol.serverproxy", "zol.webproxy"})
        QVERIFY2(categories.contains(category), category);
    for (const Line& line : lines)
        QVERIFY2(!line.message.contains(kPhone), qPrintable(line.message));
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

int main(int argc, char* argv[])
{
    // Registered before any of the library's statics exist: it runs after
    // they are destroyed.
    std::atexit(&checkLinesOfTheShutDown);
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        TestEngineSessionLog test;
        result = QTest::qExec(&test, argc, argv);
        // QtTest's handler is gone; the lines from here on are printed by ours.
        startRecording(nullptr);
    }
    return result;
}

#include "tst_engine_session_log.moc"
