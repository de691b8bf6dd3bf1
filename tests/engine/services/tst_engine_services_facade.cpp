// The facade's own services seen from outside: the network-parameter
// providers as the web proxy calls them, and the requests of the one-shot
// services, from the client's thread and from the engine's.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <thread>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "CoreEngineImpl.h"
#include "SecretGuard.h"
#include "ServicesTestSupport.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"

using namespace servicestest;
using ZolEngine::CoreEngine;
using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

// Distinctive enough to be searched for in the log: providers() checks that it never gets there.
const QString kSecret = QStringLiteral("qwertzuiop");
const QString kTelephone = QStringLiteral("13812345678");

// One provider's answer as text, so that one table holds all six.
using ProviderCall = std::function<QString(const ZolNetworkParameters&)>;

} // namespace

// Lets a QVariant carry the function, which a column of test data needs. The macro specializes a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ProviderCall)

class TestEngineServicesFacade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void providers_data();
    void providers();
    void providersLeaveTheWebProxysOwnFields();
    void requests_data();
    void requests();
    void processorNameFromTheRegistryLayer();

private:
    CoreEngine* m_engine = nullptr;
    // Holds the crash file of requests() and removes the directory with its contents when the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

void TestEngineServicesFacade::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Stored before the engine is created, so the secret is there however early the engine reads
    // it.
    ZolSettings::instance()->setSetting(QString::fromLatin1(ZolEngine::CoreEngineImpl::kDefaultAppSecretKey),
                                        kSecret, true);
    // The web proxy's own providers in the places the engine leaves alone.
    ZolNetworkParameters own = ZolNetworkConfig::getParameters();
    // Starts from the current parameters and changes two fields, so the others keep their values.
    // It has to happen before the engine registers its own providers; only then can
    // providersLeaveTheWebProxysOwnFields show that these two survive.
    own.clientVersionProvider = [] { return QStringLiteral("own-version"); };
    own.deviceIdProvider = [] { return QStringLiteral("own-device"); };
    ZolNetworkConfig::setParameters(&own);

    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(enginetest::waitForInit());
    // Blocking, so telephone and user id are in place before the first table is built.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setTelephone", Qt::BlockingQueuedConnection,
                                      Q_ARG(QString, kTelephone)));
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setUid", Qt::BlockingQueuedConnection,
                                      Q_ARG(qulonglong, 4242)));
}

void TestEngineServicesFacade::cleanupTestCase()
{
    CoreEngine::release();
}

void TestEngineServicesFacade::providers_data()
{
    QTest::addColumn<ProviderCall>("call");
    QTest::addColumn<QString>("expected");

    QTest::newRow("application secret")
        << ProviderCall([](const ZolNetworkParameters& p) { return p.appSecretProvider(); }) << kSecret;
    // The expected value comes from the engine itself when the table is built. The row therefore
    // checks that provider and facade agree, not a fixed address.
    QTest::newRow("dynamic address")
        << ProviderCall([](const ZolNetworkParameters& p) { return p.dynamicUrlProvider(); })
        << CoreEngine::instance()->cdnDynamicUrl();
    // Nobody signed in: the record's id does not count yet.
    QTest::newRow("sign-in state")
        << ProviderCall([](const ZolNetworkParameters& p) { return QString::number(p.loginStateProvider()); })
        << "0";
    // initTestCase has set the id 4242, yet the provider answers 0 because it goes by the sign-in
    // and not by the record.
    QTest::newRow("user id")
        << ProviderCall([](const ZolNetworkParameters& p) { return QString::number(p.uidProvider()); }) << "0";
    QTest::newRow("telephone")
        << ProviderCall([](const ZolNetworkParameters& p) { return p.telephoneProvider(); }) << kTelephone;
    QTest::newRow("web data")
        << ProviderCall([](const ZolNetworkParameters& p) { return p.webDataProvider(); })
        << CoreEngine::instance()->webData();
}

void TestEngineServicesFacade::providers()
{
    QFETCH(ProviderCall, call);
    QFETCH(QString, expected);
    // Set up before the first provider call, so that the check at the end covers all three calls.
    zol::test::SecretGuard guard({kSecret});
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();

    QCOMPARE(call(parameters), expected);
    // The web proxy asks from its request threads.
    QString fromWorker;
    // Fetches the parameters anew on the worker, so reading them from another thread is covered
    // along with the call itself.
    std::thread worker([&] { fromWorker = call(ZolNetworkConfig::getParameters()); });
    worker.join();
    QCOMPARE(fromWorker, expected);
    QString fromEngine;
    // A provider that handed its work to the engine thread and waited for it would wait for itself
    // here.
    QVERIFY(onEngineThread(m_engine, [&] { fromEngine = call(parameters); }));
    QCOMPARE(fromEngine, expected);
    ZOL_VERIFY_NO_SECRET_IN_LOG(guard);
}

void TestEngineServicesFacade::providersLeaveTheWebProxysOwnFields()
{
    const ZolNetworkParameters parameters = ZolNetworkConfig::getParameters();
    // Checked first because calling an empty std::function throws std::bad_function_call.
    QVERIFY(parameters.clientVersionProvider && parameters.deviceIdProvider);
    QCOMPARE(parameters.clientVersionProvider(), QStringLiteral("own-version"));
    QCOMPARE(parameters.deviceIdProvider(), QStringLiteral("own-device"));
}

void TestEngineServicesFacade::requests_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("onEngine");
    // Three services from two threads give six rows. The text is the name of the request expected
    // in the journal and also selects the call in requests().
    for (const char* service : {"LoginComplete", "GetClassTimeStatistics", "CollectClientStatisticLog"}) {
        QTest::addRow("%s from the client's thread", service) << QString::fromLatin1(service) << false;
        QTest::addRow("%s from the engine's thread", service) << QString::fromLatin1(service) << true;
    }
}

void TestEngineServicesFacade::requests()
{
    QFETCH(QString, service);
    QFETCH(bool, onEngine);

    const QString crashFile = m_dir.filePath(QStringLiteral("client.dmp"));
    {
        QFile file(crashFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The inner block closes the file at its end, so all 2048 bytes are written out before the
        // upload reads it.
        file.write(QByteArray(2048, 'd'));
    }
    // Starts at a value that counts as failure, so a call that never ran cannot pass for the
    // expected 0.
    int result = -1;
    const std::function<void()> call = [&] {
        if (service == QLatin1String("LoginComplete")) {
            result = m_engine->requestLoginReady();
        } else if (service == QLatin1String("GetClassTimeStatistics")) {
            // The first id is larger than 4294967295, the most that 32 bits hold, so shortening it
            // on the way would show. The call returns nothing, hence the 0 set by hand.
            m_engine->requestClassTimeStatistics(9000000000ull, 7, 0);
            result = 0;
        } else {
            result = m_engine->requestUploadCrashFile(crashFile);
        }
    };

    ServerProxy::instance().journal().clear();
    QThread* caller = QThread::currentThread();
    if (onEngine) {
        caller = m_engine->thread();
        // The lambda refers to local variables. That works because this thread waits until the
        // engine thread has run it.
        QVERIFY(onEngineThread(m_engine, call));
    } else {
        call();
    }
    QCOMPARE(result, 0);

    const QList<SentRequest> sent = ServerProxy::instance().journal().requests();
    // One call makes exactly one request, with no side request of another kind.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().name, service);
    // These services send from the thread that calls them and do not pass the work to the engine
    // thread first.
    QCOMPARE(sent.first().thread, caller);
    const QVariantMap fields = sent.first().fields;
    if (service == QLatin1String("GetClassTimeStatistics")) {
        QCOMPARE(fields.value(QStringLiteral("id1")).toULongLong(), 9000000000ull);
        QCOMPARE(fields.value(QStringLiteral("id2")).toULongLong(), 7ull);
        QCOMPARE(fields.value(QStringLiteral("id3")).toULongLong(), 0ull);
    } else if (service == QLatin1String("CollectClientStatisticLog")) {
        QCOMPARE(fields.value(QStringLiteral("name")).toString(), QStringLiteral("zipfile"));
        // The extension is that of the dump, although the content is an archive: "PK" is how a ZIP
        // file begins.
        QCOMPARE(fields.value(QStringLiteral("extension")).toString(), QStringLiteral("dmp"));
        QVERIFY(fields.value(QStringLiteral("content")).toByteArray().startsWith("PK"));
    }
}

void TestEngineServicesFacade::processorNameFromTheRegistryLayer()
{
    QFile cpuInfo(QStringLiteral("/proc/cpuinfo"));
    QVERIFY2(cpuInfo.open(QIODevice::ReadOnly), "/proc/cpuinfo cannot be read");
    // Empty when the description names no model (some ARM systems).
    QString modelName;
    for (const QByteArray& line : cpuInfo.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        // A line such as "model name : Some  CPU" is cut at its first colon, so further colons
        // stay in the value. The key is trimmed because padding precedes the colon. Lines without
        // a colon, or with nothing before it, are skipped.
        if (colon > 0 && line.left(colon).trimmed() == "model name") {
            // simplified() also reduces runs of blanks inside the name, so the engine has to
            // return it in that form.
            modelName = QString::fromUtf8(line.mid(colon + 1)).simplified();
            // The file repeats the name for every logical processor; the first one is enough.
            break;
        }
    }
    QCOMPARE(m_engine->getProcessorName(), modelName);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineServicesFacade)
#include "tst_engine_services_facade.moc"
