/*
 * Guards the list of config key names against typos, reordering, loss and duplicates. The names
 * are spelled out a second time here and compared with what the header returns, position by
 * position. Further checks look at pairs that are easy to confuse and at upper and lower case. The
 * last test goes through two functions defined in another source file, because the header gives
 * each source file its own string objects and their texts must still agree.
 */
#include <QSet>
#include <QtTest>

#include "DynamicConfigKeys.h"

const QString* secondUnitKeyAddress();
QStringList secondUnitKeys();

class TestDynamicConfigKeys : public QObject
{
    Q_OBJECT

private:
    // Written out independently of the header, so a typo in either shows.
    static QStringList expectedKeys()
    {
        // Order counts here: allKeysInOrder compares by index, so a new key must go at the same
        // position as in the header's list.
        return {
            // general keys
            "ShowLexaro", "YearReport", "ResponderToolDelay", "EnableZDB4", "NewBoard", "NewBoardMoleManger2",
            "EnableSmallTabBlackboardCOS", "CurveAcceCpuUsageThreshold", "OpenCollaborativeDocument",
            "OpenNewEraser", "EnableGeometer", "EnableSharingWidgetMin", "EnableSettingNewData",
            "EnableSettingPPTBoardReserved", "sharewidgetNewColor", "multiClientForOldStudent",
            "SuportOnlineStuGroup", "isAutoUpdate", "ShowQuestionnaires", "UploadMultipleImages",
            "ExamMultipleImagesSync", "AccountUpgradeConfig", "MacLowVersionDisabledTime", "ShowLMS",
            "AdvancedHardwareCoding", "CosUploadUseClientDomain", "BanSentryErrorLog", "showClassEvaluation",
            "ShowTodo", "ClassroomFPSValue", "VideoFPSValue", "LowFPSInterval", "SendFPSLogInterval",
            "OpenVideoFPSLogUpload", "CloudeSpacePollFileStatusTime", "UnknowMsgSourceUid", "CefVSyncEnable",
            "NotRecordingListId", "AIbot", "Camera_Rem_Reslution_Pelorinx", "UseNewAppleMirror",
            "VirtualCameraUsered", "UseNewPrepareLessonPackage", "EnableFPSEventsCollect", "UseCosSDK3",
            "CosRetry", "UploadImage5Minutes", "baggage", "UseStreamWebShare", "reminderType",
            "disable_ippt_offline", "offline_version", "weixinNotice", "CR_GuidedUseLMS", "SmallBBMaxNum",
            "UploadLog", "cr_tb_disable_grid", "Collabspace", "EnableClassEffect", "openConfirmLogin",
            "TrackHttpProxy", "DebugSign", "SynRollingPPTFlag", "DisablePDFOnePageMode", "DevToolPort",
            "LowCpuScoreThreshold", "CacheFlowPercent", "CacheFlowPercent2", "RHPSupportPercent",
            "RHPSupportPercent1", "SslKeyLogFile", "CronetSslKeyLogFile", "EnableCronePerLog", "EnableDebugWasm",
            "EnableMatrixCalc", "LessonReportPopup",
            // grey-release keys
            "showZDoc_HuiDu", "hideLexaroTestBank_HuiDu", "showClassFiles_HuiDu", "isPullDept", "storage_info",
            "ippt_offline_HuiDu",
        };
    }

private slots:
    void allKeysInOrder()
    {
        const QStringList expected = expectedKeys();
        // Pins the size of the handwritten list itself, so dropping a key from both lists still
        // fails. Adding a key means raising this number too.
        QCOMPARE(expected.size(), 82);
        const QStringList actual = DynamicConfigKeys::allKeys();
        // Comes before the loop because a failed QCOMPARE leaves the function, which keeps
        // actual.at(i) within range.
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(actual.at(i) == expected.at(i),
                     qPrintable(QStringLiteral("key %1: %2 != %3").arg(i).arg(actual.at(i), expected.at(i))));
    }

    void keysAreDistinct()
    {
        const QStringList keys = DynamicConfigKeys::allKeys();
        // A set keeps one of each text, so two equal keys would make it smaller than the list.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    }

    void lookAlikeKeysAreDistinct_data()
    {
        QTest::addColumn<QString>("shorter");
        QTest::addColumn<QString>("longer");
        // Here and in the next row the longer key is the shorter one plus a digit.
        QTest::newRow("CacheFlowPercent") << DynamicConfigKeys::CacheFlowPercent << DynamicConfigKeys::CacheFlowPercent2;
        QTest::newRow("RHPSupportPercent") << DynamicConfigKeys::RHPSupportPercent
                                           << DynamicConfigKeys::RHPSupportPercent1;
        // In this pair the shorter key is the tail of the longer one, not its start.
        QTest::newRow("SslKeyLogFile") << DynamicConfigKeys::SslKeyLogFile << DynamicConfigKeys::CronetSslKeyLogFile;
    }

    void lookAlikeKeysAreDistinct()
    {
        QFETCH(QString, shorter);
        QFETCH(QString, longer);
        QVERIFY(shorter != longer);
        QVERIFY(QString::compare(shorter, longer, Qt::CaseSensitive) != 0);
        // Counts whole entries that are equal, not substrings, so CacheFlowPercent2 does not add
        // to the count for CacheFlowPercent.
        QCOMPARE(DynamicConfigKeys::allKeys().count(shorter), 1);
        QCOMPARE(DynamicConfigKeys::allKeys().count(longer), 1);
    }

    void keysKeepTheirCase()
    {
        QCOMPARE(DynamicConfigKeys::ippt_offline_HuiDu, QStringLiteral("ippt_offline_HuiDu"));
        QVERIFY(DynamicConfigKeys::ippt_offline_HuiDu != QStringLiteral("IPPT_offline_HuiDu"));
        QCOMPARE(DynamicConfigKeys::showClassEvaluation, QStringLiteral("showClassEvaluation"));
    }

    void everyUnitHoldsTheSameTexts()
    {
        // Each unit has its own copy (internal linkage) with the same text.
        QVERIFY(secondUnitKeyAddress() != &DynamicConfigKeys::ippt_offline_HuiDu);
        // The addresses differ, so this compares two separate strings by their characters.
        QCOMPARE(*secondUnitKeyAddress(), DynamicConfigKeys::ippt_offline_HuiDu);
        QCOMPARE(secondUnitKeys(), DynamicConfigKeys::allKeys());
    }
};

QTEST_GUILESS_MAIN(TestDynamicConfigKeys)
#include "test_dynamic_config_keys.moc"
