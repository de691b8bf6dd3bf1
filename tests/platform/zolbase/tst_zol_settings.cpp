#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <thread>
#include <vector>

#include "ZolSettings.h"


class ZolSettingsTest : public QObject
{
    Q_OBJECT

private:
    static ZolSettings* store() { return ZolSettings::instance(QString()); }

    // The value as a reader of the file sees it, converted back to the written type.
    static QVariant asWritten(QVariant read, const QVariant& written)
    {
        if (written.userType() == QMetaType::QStringList)
            return read.toStringList();
        read.convert(written.userType());
        return read;
    }

private slots:
    void defaultStoreIsOneObjectInTheDataFolder()
    {
        QVERIFY(store() != nullptr);
        QCOMPARE(ZolSettings::instance(""), store());
        QCOMPARE(ZolSettings::instance(), store());
        QVERIFY(ZolSettings::instance("other") != store());
        QCOMPARE(QFileInfo(store()->fileName()).absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }

    void namedStoreStaysInTheFolder()
    {
        const QString folder = QFileInfo(store()->fileName()).absolutePath();
        ZolSettings* odd = ZolSettings::instance("../../etc/x y");
        QCOMPARE(QFileInfo(odd->fileName()).absolutePath(), folder);
        QVERIFY(!QFileInfo(odd->fileName()).fileName().contains(".."));
    }

    void namedStoreReadsItsExistingFile()
    {
        const QString folder = QFileInfo(store()->fileName()).absolutePath();
        {
            QSettings file(folder + "/ZolSettings_preset.ini", QSettings::IniFormat);
            file.setValue("Group/Key", "from disk");
        }
        QCOMPARE(ZolSettings::instance("preset")->getSetting("Group/Key").toString(), QString("from disk"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text") << "Plain" << QVariant(QString("hello, world"));
        QTest::newRow("json text") << "noReminders"
                                   << QVariant(QString(R"([{"msgId":"7","exp":"2030-01-01","popDT":5,"noRem":1}])"));
        QTest::newRow("unicode") << "Unicode" << QVariant(QString::fromUtf8("中文 = ; \"q\""));
        QTest::newRow("int") << "Count" << QVariant(42);
        QTest::newRow("bool false") << "SendOsInfo" << QVariant(false);
        QTest::newRow("max quint64") << "Big" << QVariant(quint64(18446744073709551615ULL));
        QTest::newRow("grouped key") << "ZOLServerProxy/Server/Port" << QVariant(8080);
        QTest::newRow("list of one") << "HttpsErrorReason" << QVariant(QStringList{"601"});
        QTest::newRow("list") << "List" << QVariant(QStringList{"404", "a,b", ""});
        QTest::newRow("empty list") << "EmptyList" << QVariant(QStringList());
    }

    void roundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);

        store()->setSetting(key, value, true);
        QCOMPARE(asWritten(store()->getSetting(key, "default"), value), value);

        // Written at once: another reader of the file sees it without a further sync.
        QSettings file(store()->fileName(), QSettings::IniFormat);
        QVERIFY(file.contains(key));
        QCOMPARE(asWritten(file.value(key), value), value);
    }

    void unsyncedValueReachesTheFileOnSync()
    {
        store()->setSetting("Later", "v", false);
        QCOMPARE(store()->getSetting("Later").toString(), QString("v"));
        store()->sync();
        QCOMPARE(QSettings(store()->fileName(), QSettings::IniFormat).value("Later").toString(), QString("v"));
    }

    void removalGivesTheDefaultAgain_data()
    {
        QTest::addColumn<bool>("byInvalidValue");
        QTest::newRow("removeSettingKey") << false;
        QTest::newRow("invalid value") << true;
    }

    void removalGivesTheDefaultAgain()
    {
        QFETCH(bool, byInvalidValue);
        store()->setSetting("Gone", 5, true);
        if (byInvalidValue)
            store()->setSetting("Gone", QVariant(), true);
        else
            store()->removeSettingKey("Gone");
        QVERIFY(!store()->containsSetting("Gone"));
        QCOMPARE(store()->getSetting("Gone", 9).toInt(), 9);
        QVERIFY(!QSettings(store()->fileName(), QSettings::IniFormat).contains("Gone"));
    }

    void storesAreSeparate()
    {
        ZolSettings::instance("first")->setSetting("Shared", "one", true);
        QVERIFY(!ZolSettings::instance("second")->containsSetting("Shared"));
        QVERIFY(!store()->containsSetting("Shared"));
    }

    void localThenNet_data()
    {
        QTest::addColumn<QVariant>("local");
        QTest::addColumn<QVariant>("net");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QVariant>("expected");
        const QVariant none;
        QTest::newRow("local only") << QVariant("L") << none << QVariant("D") << QVariant("L");
        QTest::newRow("net only") << none << QVariant("N") << QVariant("D") << QVariant("N");
        QTest::newRow("local over net") << QVariant("L") << QVariant("N") << QVariant("D") << QVariant("L");
        QTest::newRow("neither") << none << none << QVariant("D") << QVariant("D");
        QTest::newRow("neither, invalid default") << none << none << none << none;
    }

    void localThenNet()
    {
        QFETCH(QVariant, local);
        QFETCH(QVariant, net);
        QFETCH(QVariant, defaultValue);
        QFETCH(QVariant, expected);
        const QString key = QString("Precedence/") + QTest::currentDataTag();
        store()->setSetting(key, local, true);
        store()->setBackgroundConfig(key, net);

        const QVariant got = store()->getLocalThenNet(key, defaultValue);
        QCOMPARE(got.isValid(), expected.isValid());
        QCOMPARE(got.toString(), expected.toString());
        // Local reads never see the net layer.
        QCOMPARE(store()->getSetting(key, "D").toString(), local.isValid() ? local.toString() : QString("D"));
        store()->setBackgroundConfig(key, QVariant());
    }

    void localRemovalFallsBackToNet()
    {
        store()->setBackgroundConfig("Fallback", "N");
        store()->setSetting("Fallback", "L", true);
        QCOMPARE(store()->getLocalThenNet("Fallback").toString(), QString("L"));
        store()->removeSettingKey("Fallback");
        QCOMPARE(store()->getLocalThenNet("Fallback").toString(), QString("N"));
        store()->clearBackgroundConfig();
    }

    void backgroundConfigClearAndFinish()
    {
        store()->clearBackgroundConfig();
        QVERIFY(!store()->isBackgroundConfigReady());
        QCOMPARE(store()->getBackgroundConfig("CoreEngine/os", true).toBool(), true);
        store()->setBackgroundConfig("CoreEngine/os", false);
        store()->backgroundConfigFinish();
        QVERIFY(store()->isBackgroundConfigReady());
        QCOMPARE(store()->getBackgroundConfig("CoreEngine/os", true).toBool(), false);
        store()->clearBackgroundConfig();
        QVERIFY(!store()->isBackgroundConfigReady());
        QCOMPARE(store()->getBackgroundConfig("CoreEngine/os", true).toBool(), true);
        // Background values are not written to the file.
        QVERIFY(!QSettings(store()->fileName(), QSettings::IniFormat).contains("CoreEngine/os"));
    }

    void clientLaneNamePerUser()
    {
        store()->setClientLaneName(5, "lane-a");
        store()->setClientLaneName(6, "lane-b");
        QCOMPARE(store()->getClientLaneName(5), QString("lane-a"));
        QCOMPARE(store()->getClientLaneName(6), QString("lane-b"));
        QCOMPARE(store()->getClientLaneName(7), QString());
        store()->setClientLaneName(5, QString());
        QCOMPARE(store()->getClientLaneName(5), QString());
    }

    void teenModeIsKept()
    {
        store()->setEnabledTeenModeConfig(ZolSettings::TeenModeConfig(6), true);
        store()->setEnabledTeenModeConfig(quint8(44));
        QVERIFY(store()->isTeenModeConfigEnabled(ZolSettings::TeenModeWebData));
        QCOMPARE(int(store()->teenModeNumber()), 44);
        store()->setEnabledTeenModeConfig(ZolSettings::TeenModeWebData, false);
        QVERIFY(!store()->isTeenModeConfigEnabled(ZolSettings::TeenModeWebData));
    }

    void uiLanguage()
    {
        store()->setUiLang("zh");
        QCOMPARE(store()->getUiLang(), QString("zh"));
        QCOMPARE(store()->getUiLocaleLang().language(), QLocale::Chinese);
        store()->setUiLang(QString());
        QCOMPARE(store()->getUiLang(), QLocale::system().name().section('_', 0, 0));
    }

    void concurrentUseFromThreads()
    {
        constexpr int threads = 8;
        constexpr int keys = 200;
        ZolSettings* s = ZolSettings::instance("concurrent");
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([s, t] {
                for (int k = 0; k < keys; ++k) {
                    const QString key = QString("T%1/K%2").arg(t).arg(k);
                    s->setSetting(key, t * 1000 + k, k % 50 == 0);
                    s->setBackgroundConfig(key, -1);
                    // Read own and neighbours' keys while others write.
                    s->getSetting(QString("T%1/K%2").arg((t + 1) % threads).arg(k));
                    s->getLocalThenNet(key);
                    if (k % 20 == 0)
                        s->removeSettingKey(QString("T%1/Scratch").arg(t));
                }
            });
        }
        for (auto& w : workers)
            w.join();

        for (int t = 0; t < threads; ++t) {
            for (int k = 0; k < keys; ++k) {
                const QString key = QString("T%1/K%2").arg(t).arg(k);
                QCOMPARE(s->getSetting(key).toInt(), t * 1000 + k);
                QCOMPARE(s->getLocalThenNet(key).toInt(), t * 1000 + k);
            }
        }
        s->sync();
        QSettings file(s->fileName(), QSettings::IniFormat);
        QCOMPARE(file.allKeys().size(), threads * keys);
        QCOMPARE(file.value("T7/K199").toInt(), 7199);
    }
};

QTEST_GUILESS_MAIN(ZolSettingsTest)
#include "tst_zol_settings.moc"
