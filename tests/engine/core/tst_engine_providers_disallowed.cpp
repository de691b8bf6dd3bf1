// With the web proxy refusing the engine's providers, its parameters stay
// exactly as they were.

#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "ZolNetworkConfig.h"
#include "ZolSettings.h"

using ZolEngine::CoreEngine;

// Installs parameters with two recognisable providers, brings the engine up with the permission
// switched off, and reads the parameters back.
class TestEngineProvidersDisallowed : public QObject
{
    Q_OBJECT

private slots:
    void parametersUntouched()
    {
        // Must come before CoreEngine::instance(), so that the refusal already holds while the
        // engine is being made.
        ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/AllowCoreEngineParams"), false, true);
        QVERIFY(!ZolNetworkConfig::isCoreEngineOverrideParamsAllowed());
        // The providers not set here stay empty, which is what the negated checks below rely on: a
        // filled one would have come from elsewhere.
        ZolNetworkParameters own;
        own.appSecretProvider = [] { return QStringLiteral("web-proxy-own"); };
        own.uidProvider = [] { return quint64(31); };
        ZolNetworkConfig::setParameters(&own);

        CoreEngine* const engine = CoreEngine::instance();
        QVERIFY(engine);
        // Comparing earlier could miss a change made late in the engine's initialisation.
        QVERIFY(enginetest::waitForInit());

        const ZolNetworkParameters after = ZolNetworkConfig::getParameters();
        QCOMPARE(after.appSecretProvider(), QStringLiteral("web-proxy-own"));
        QCOMPARE(after.uidProvider(), quint64(31));
        QVERIFY(!after.dynamicUrlProvider);
        QVERIFY(!after.loginStateProvider);
        QVERIFY(!after.telephoneProvider);
        QVERIFY(!after.webDataProvider);
        QVERIFY(!after.clientVersionProvider);
        QVERIFY(!after.deviceIdProvider);
        CoreEngine::release();
    }
};

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineProvidersDisallowed)
#include "tst_engine_providers_disallowed.moc"
