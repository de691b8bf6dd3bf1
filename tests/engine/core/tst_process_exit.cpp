// The process ends with work in flight: a client that quits with thousands of
// queued system-message commands, downloads and avatar writes under way, and
// never calls release(). Each run is a child process of its own (the engine is
// made once per process), several at once so that the end meets the work at
// different points.

#include <QtTest>

#include <QBuffer>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>

#include "AvatarManager.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "FileDownloadManager.h"
#include "FileTransferState.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "sysmsgmanager.h"
#include "ZolProcessExit.h"

namespace {

constexpr int kUsers = 120;
constexpr int kSysMsgCommands = 6000;
constexpr int kDownloads = 24;
constexpr qint64 kDownloadBytes = qint64(4) << 20;
constexpr int kAvatarSide = 48;

QString downloadPath(const QString& dir, int index)
{
    return QStringLiteral("%1/downloads/%2.bin").arg(dir).arg(index);
}

QByteArray avatarPng(int uid)
{
    QImage image(kAvatarSide, kAvatarSide, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(uid % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString avatarDescription(int uid)
{
    const QString path = QStringLiteral("/u/%1.png").arg(uid);
    return QStringLiteral(R"({"small":"%1","medium":"%1","large":"%1"})").arg(path);
}

// The child's log: warnings to stderr; any line once the application object
// has gone is reported, as nothing of the library may log then.
std::atomic<bool> g_appGone{false};
QtMessageHandler g_defaultHandler = nullptr;
std::unique_ptr<LocalHttpServer> g_server;

void childMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_appGone.load()) {
        std::fprintf(stderr, "late log line: [%s] %s\n", context.category ? context.category : "",
                     qPrintable(message));
        std::fflush(stderr);
        return;
    }
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_defaultHandler(type, context, message);
}

// Starts the work and quits the application after ZOL_EXIT_QUIT_MS.
int childWork(int argc, char** argv)
{
    g_defaultHandler = qInstallMessageHandler(childMessages);
    const QString dir = QString::fromLocal8Bit(qgetenv("ZOL_EXIT_DIR"));
    const int quitMs = qEnvironmentVariableIntValue("ZOL_EXIT_QUIT_MS");
    {
        QGuiApplication app(argc, argv);
        // Its replies are still streaming when every thread of the library
        // has ended; its own thread stops next, before the application object
        // is gone, as a thread still handling events races with that end.
        g_server = std::make_unique<LocalHttpServer>();
        ZolProcessExit::add(ZolProcessExit::ServerProxy + 1, [] { g_server.reset(); });
        LocalHttpServer* const server = g_server.get();
        ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
        if (!engine || !enginetest::waitForInit() || !localnode::chooseLocalNode(engine, *server))
            return 10;

        for (int uid = 1; uid <= kUsers; ++uid)
            server->setRoute("GET", QStringLiteral("/static/u/%1.png").arg(uid),
                             LocalHttpServer::Reply::file(avatarPng(uid)).withDelay(uid % 4 == 0 ? 30 : 0));
        server->setRoute("GET", QStringLiteral("/files/big.bin"), LocalHttpServer::Reply::streamed(kDownloadBytes));

        AvatarManager& store = AvatarManager::instance();
        for (int uid = 1; uid <= kUsers; ++uid)
            store.downloadUserAvatar(quint64(uid), avatarDescription(uid), {}, ZolBaseUtils::AvatarSmall, true);

        FileDownloadManager::instance();
        for (int i = 0; i < kDownloads; ++i)
            emit FileTransferState::instance()->signalAddDownloadFile(
                server->url(QStringLiteral("/files/big.bin")), downloadPath(dir, i),
                QUuid::createUuid().toString(QUuid::WithoutBraces));

        SysMsgManager* const manager = SysMsgManager::instance();
        // The manager's init() has connected its command signals.
        if (!QMetaObject::invokeMethod(manager, [] {}, Qt::BlockingQueuedConnection))
            return 11;
        for (int i = 0; i < kSysMsgCommands; ++i)
            emit manager->signalsSetToReadChannelMsgs(2, {quint64(i + 1)});

        QTimer::singleShot(quitMs, &app, &QCoreApplication::quit);
        app.exec();
    }
    g_appGone = true;
    // A thread left running would log or crash in this time.
    QThread::msleep(300);
    return 0;
}

// Opens the store the work child left and reads every avatar it holds.
int childVerify(int argc, char** argv)
{
    g_defaultHandler = qInstallMessageHandler(childMessages);
    QGuiApplication app(argc, argv);
    AvatarManager& store = AvatarManager::instance();
    for (int uid = 1; uid <= kUsers; ++uid) {
        if (!store.hasAavatar(quint64(uid)))
            continue;
        const QPixmap picture = store.getUserAvatar(quint64(uid));
        if (picture.isNull() || picture.width() != kAvatarSide) {
            std::fprintf(stderr, "stored avatar %d is not whole\n", uid);
            return 20;
        }
    }
    return 0;
}

} // namespace

class TestProcessExit : public QObject
{
    Q_OBJECT

private slots:
    void quitWithWorkInFlight_data();
    void quitWithWorkInFlight();
};

void TestProcessExit::quitWithWorkInFlight_data()
{
    QTest::addColumn<int>("quitMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("after 20 ms") << 20;
    QTest::newRow("after 150 ms") << 150;
}

void TestProcessExit::quitWithWorkInFlight()
{
    QFETCH(int, quitMs);
    constexpr int kChildren = 4;

    struct Child
    {
        std::unique_ptr<QTemporaryDir> home;
        std::unique_ptr<QProcess> process;
    };
    auto environmentFor = [](const QString& home, const QByteArray& mode, int quitAfter) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
        env.insert(QStringLiteral("ZOL_EXIT_CHILD"), QString::fromLatin1(mode));
        env.insert(QStringLiteral("ZOL_EXIT_DIR"), home);
        env.insert(QStringLiteral("ZOL_EXIT_QUIT_MS"), QString::number(quitAfter));
        return env;
    };
    auto runChild = [](QProcess& process, const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), QStringList());
    };
    // Every child of a row ends within one deadline; a child that hangs at
    // the end is killed and fails the row.
    QDeadlineTimer deadline(150000);
    auto checkFinished = [&deadline](QProcess& process, const char* what) {
        if (!process.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            process.kill();
            process.waitForFinished();
            QFAIL(qPrintable(QStringLiteral("%1 did not end: %2")
                                 .arg(QLatin1String(what), QString::fromLocal8Bit(process.readAllStandardError().right(4000)))));
        }
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        // The engine is gone by the end: it is never asked for again.
        for (const char* marker : {"late log line", "AddressSanitizer", "LeakSanitizer", "runtime error",
                                   "QThread: Destroyed while thread", "instance has destroyed"}) {
            const int at = errors.indexOf(QLatin1String(marker));
            QVERIFY2(at < 0, qPrintable(QStringLiteral("%1 printed \"%2\": %3")
                                            .arg(QLatin1String(what), QLatin1String(marker),
                                                 errors.mid(qMax(0, at - 1000), 4000))));
        }
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(QStringLiteral("%1 exited with %2: %3")
                                .arg(QLatin1String(what))
                                .arg(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1)
                                .arg(errors.right(4000))));
    };

    std::vector<Child> children(kChildren);
    for (Child& child : children) {
        child.home = std::make_unique<QTemporaryDir>();
        QVERIFY(child.home->isValid());
        QVERIFY(QDir(child.home->path()).mkpath(QStringLiteral("downloads")));
        child.process = std::make_unique<QProcess>();
        runChild(*child.process, environmentFor(child.home->path(), "work", quitMs));
    }
    for (Child& child : children) {
        checkFinished(*child.process, "work child");
        if (QTest::currentTestFailed())
            return;
    }

    const QByteArray whole = LocalHttpServer::streamedContent(0, kDownloadBytes);
    for (Child& child : children) {
        // A download is there whole or not at all.
        for (int i = 0; i < kDownloads; ++i) {
            QFile file(downloadPath(child.home->path(), i));
            if (!file.exists())
                continue;
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == whole, qPrintable(file.fileName()));
        }
        QProcess verify;
        runChild(verify, environmentFor(child.home->path(), "verify", 0));
        checkFinished(verify, "verify child");
        if (QTest::currentTestFailed())
            return;
    }
}

int main(int argc, char** argv)
{
    const QByteArray mode = qgetenv("ZOL_EXIT_CHILD");
    // A child does not outlive a test that was killed.
    if (!mode.isEmpty())
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mode == "work")
        return childWork(argc, argv);
    if (mode == "verify")
        return childVerify(argc, argv);
    QCoreApplication app(argc, argv);
    TestProcessExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_process_exit.moc"
