#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QtTest>

#include <limits>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ZolSettings.h"

namespace {

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // write() may only fill QFile's buffer and still report the full size, so flush() is needed to
    // learn whether the bytes could be handed over.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// The store's file and whatever lies beside it under names that start with it.
QStringList filesOf(const QString& path)
{
    const QFileInfo info(path);
    // Hidden entries and folders are included, so a leftover copy shows up whatever its kind. QDir
    // sorts by name by default, which lets callers compare with a fixed list.
    return QDir(info.absolutePath()).entryList({info.fileName() + "*"}, QDir::AllEntries | QDir::Hidden);
}

} // namespace


class ZolSettingsTest : public QObject
{
    Q_OBJECT

private:
    static ZolSettings* store() { return ZolSettings::instance(QString()); }

    // The value as a reader of the file sees it, converted back to the written type.
    static QVariant asWritten(QVariant read, const QVariant& written)
    {
        // An INI file does not tell a list of one from plain text: "601" comes back as a string.
        // toStringList() turns it into a list with that one element.
        if (written.userType() == QMetaType::QStringList)
            return read.toStringList();
        // Numbers and booleans come back from the file as text, such as "42". convert() works in
        // place, which is why read is taken by value.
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
        // The name holds separators, parent steps and a space. Used unchanged as part of a path,
        // it would lead out of the data folder.
        ZolSettings* odd = ZolSettings::instance("../../etc/x y");
        QCOMPARE(QFileInfo(odd->fileName()).absolutePath(), folder);
        QVERIFY(!QFileInfo(odd->fileName()).fileName().contains(".."));
    }

    void namedStoreReadsItsExistingFile()
    {
        const QString folder = QFileInfo(store()->fileName()).absolutePath();
        {
            // QSettings writes its changes when it is destroyed, so the scope has to end before
            // the store first opens this file.
            QSettings file(folder + "/ZolSettings_preset.ini", QSettings::IniFormat);
            file.setValue("Group/Key", "from disk");
        }
        QCOMPARE(ZolSettings::instance("preset")->getSetting("Group/Key").toString(), QString("from disk"));
    }

    // Keys of a file that QSettings lists unnormalized ("/" alone, or with a
    // leading slash before a byte that is not UTF-8) are kept under the key
    // that reaches them, and a save writes no nameless line.
    void oddKeysInTheFileAreKeptNormalized_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("saved");
        QTest::newRow("slash and equals") << QByteArray("/==\nKept=1\n") << QStringList{"Added", "Kept"};
        QTest::newRow("slash only") << QByteArray("[General]\n/=x\nKept=1\n") << QStringList{"Added", "Kept"};
        QTest::newRow("slash before a Latin-1 byte")
            << QByteArray("/\xa3=x\nKept=1\n") << QStringList{"Added", "Kept", QString::fromLatin1("\xa3")};
    }

    void oddKeysInTheFileAreKeptNormalized()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, saved);
        const QString name = QString("odd_%1").arg(QTest::currentDataTag()).replace(' ', '_');
        const QString folder = QFileInfo(store()->fileName()).absolutePath();
        QVERIFY(writeBytes(folder + "/ZolSettings_" + name + ".ini", file));
        ZolSettings* s = ZolSettings::instance(name);
        QVERIFY(s->setSetting("Added", 2, true));
        for (const QString& key : saved)
            QVERIFY2(s->containsSetting(key), qPrintable(key));
        QCOMPARE(QSettings(s->fileName(), QSettings::IniFormat).allKeys(), saved);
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
        QTest::newRow("group named General in another case") << "GenerAl/Inside" << QVariant(QString("v"));
        QTest::newRow("list of one") << "HttpsErrorReason" << QVariant(QStringList{"601"});
        QTest::newRow("list") << "List" << QVariant(QStringList{"404", "a,b", ""});
        QTest::newRow("empty list") << "EmptyList" << QVariant(QStringList());
    }

    void roundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);

        // The last argument asks for the file to be written within the call.
        store()->setSetting(key, value, true);
        QCOMPARE(asWritten(store()->getSetting(key, "default"), value), value);

        // Written at once: another reader of the file sees it without a further sync.
        QSettings file(store()->fileName(), QSettings::IniFormat);
        // Checked apart from the value, since a missing key and a stored empty list both read back
        // as an empty list.
        QVERIFY(file.contains(key));
        QCOMPARE(asWritten(file.value(key), value), value);
    }

    void unsyncedValueReachesTheFileOnSync()
    {
        // Without the immediate write, the value is promised in memory at once and in the file
        // after sync().
        store()->setSetting("Later", "v", false);
        QCOMPARE(store()->getSetting("Later").toString(), QString("v"));
        store()->sync();
        QCOMPARE(QSettings(store()->fileName(), QSettings::IniFormat).value("Later").toString(), QString("v"));
    }

    void removalGivesTheDefaultAgain_data()
    {
        QTest::addColumn<bool>("byInvalidValue");
        // Removing a key and storing an invalid QVariant must have the same effect, in memory and
        // in the file.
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
        // The default differs from the stored 5, so an old value that is still there cannot pass.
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
        // An invalid QVariant stands for a layer that has no value.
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
        // The row's tag becomes part of the key, as in "Precedence/net only", so no row sees what
        // another one stored.
        const QString key = QString("Precedence/") + QTest::currentDataTag();
        // For rows without a local value this call removes the key, as the removal test above
        // shows.
        store()->setSetting(key, local, true);
        store()->setBackgroundConfig(key, net);

        const QVariant got = store()->getLocalThenNet(key, defaultValue);
        // toString() gives empty text for an invalid value, so validity is compared separately.
        QCOMPARE(got.isValid(), expected.isValid());
        QCOMPARE(got.toString(), expected.toString());
        // Local reads never see the net layer.
        QCOMPARE(store()->getSetting(key, "D").toString(), local.isValid() ? local.toString() : QString("D"));
        // Takes the key out of the net layer again, because the store outlives this row.
        store()->setBackgroundConfig(key, QVariant());
    }

    void localRemovalFallsBackToNet()
    {
        store()->setBackgroundConfig("Fallback", "N");
        store()->setSetting("Fallback", "L", true);
        QCOMPARE(store()->getLocalThenNet("Fallback").toString(), QString("L"));
        // Only the local value goes; the net value it was hiding has to appear again.
        store()->removeSettingKey("Fallback");
        QCOMPARE(store()->getLocalThenNet("Fallback").toString(), QString("N"));
        store()->clearBackgroundConfig();
    }

    void backgroundConfigClearAndFinish()
    {
        // Starts from an empty background layer, whatever earlier slots have left in the shared
        // store.
        store()->clearBackgroundConfig();
        QVERIFY(!store()->isBackgroundConfigReady());
        QCOMPARE(store()->getBackgroundConfig("CoreEngine/os", true).toBool(), true);
        // The opposite of the default asked for below, so reading false proves that the stored
        // value was used.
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
        // Clearing the name of one user has to read back as no name, the same as for user 7, who
        // never had one.
        store()->setClientLaneName(5, QString());
        QCOMPARE(store()->getClientLaneName(5), QString());
    }

    void teenModeIsKept()
    {
        store()->setEnabledTeenModeConfig(ZolSettings::TeenModeConfig(6), true);
        // Here the same method takes a number, which teenModeNumber() returns. It runs after the
        // flag was set, so the next check also shows that the flag survives it.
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
        // Without a chosen language the system's is used, cut before the underscore: "en_US" gives
        // "en".
        QCOMPARE(store()->getUiLang(), QLocale::system().name().section('_', 0, 0));
    }

    // The file is the one QSettings writes for the same values, byte for byte,
    // so QSettings reads every value back as from its own file.
    void fileIsTheOneQSettingsWrites_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QByteArray allBytes;
        for (int b = 0; b < 256; ++b)
            allBytes += char(b);
        QVariantMap all;
        // Each value becomes a row of its own and also joins the map for the last row, so a
        // failure in the combined file can be traced to a single value. Keys must differ, or the
        // later one replaces the earlier in that map.
        const auto add = [&all](const char* tag, const QString& key, const QVariant& value) {
            QTest::newRow(tag) << QVariantMap{{key, value}};
            all.insert(key, value);
        };
        add("text", "Plain", QString("hello world"));
        add("separators", "Group/Sep", QString("a;b,c=d"));
        add("spaces at the ends", "Group/Spaces", QString("  padded "));
        add("quotes and backslashes", "Group/Quotes", QString("say \"hi\" \\ there"));
        // The space after \x7f is needed: a hex escape takes in all hex digits that follow, and
        // the "e" of "end" is one.
        add("control characters", "Group/Control", QString("tab\tline\nret\r\x01\x1f\x7f end"));
        // Where é is written as a hex escape, the "1" after it must be escaped too, or a reader
        // would take it as a further digit of the same number.
        add("non-ASCII before hex digits", "Group/Hex", QString::fromUtf8("é1Fa中b 😀c"));
        // QSettings marks typed values with a leading at sign, so plain text that starts with one
        // has to be written differently from a real variant.
        add("leading at sign", "Group/At", QString("@Variant(not really)"));
        // Joined from pieces, because a string literal converted to QString ends at the first nul.
        add("nul character", "Group/Nul", QString("a") + QChar(0) + QString("b"));
        add("empty text", "Group/Empty", QString(""));
        add("numbers", "Numbers/Int", -42);
        add("unsigned", "Numbers/UInt", 4000000000u);
        add("long long", "Numbers/LongLong", qlonglong(-9000000000LL));
        add("max quint64", "Numbers/Big", quint64(std::numeric_limits<quint64>::max()));
        add("double", "Numbers/Double", 0.1);
        add("bool", "Numbers/Bool", true);
        add("all bytes", "Bytes/All", allBytes);
        add("empty bytes", "Bytes/Empty", QByteArray());
        add("empty list", "Lists/Empty", QStringList());
        add("list of one", "Lists/One", QStringList{"only"});
        add("list", "Lists/Many", QStringList{"a", "b,c", " d ", "@e", ""});
        add("variant list", "Lists/Variants", QVariantList{1, QString("two"), 3.5});
        // Apart from the string list of one, because QVariant::toList() does not turn plain text
        // into a list as toStringList() does.
        add("variant list of one", "Lists/VariantOne", QVariantList{42});
        add("map", "Other/Map", QVariantMap{{"k", 1}, {"l", QString("v")}});
        // UTC keeps the written bytes independent of the time zone of the machine.
        add("date and time", "Other/DateTime", QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
        add("date", "Other/Date", QDate(2030, 1, 2));
        add("geometry", "Other/Rect", QRect(1, -2, 30, 40));
        add("size", "Other/Size", QSize(5, 6));
        add("point", "Other/Point", QPoint(-7, 8));
        add("top-level key", "TopLevel", QString("no group"));
        // Keys without a group go into a section called General, so a real group of that name
        // needs another spelling in the file.
        add("group named General", "General/Inside", QString("escaped section"));
        // Only the first part becomes the section; the rest stays in the key, with backslashes
        // between the parts.
        add("deep key", "A/B/C/D", QString("deep"));
        add("key needing escapes", QString::fromUtf8("Group/key with space %;=键"), QString("v"));
        add("key with backslash", "Group/back\\slash", QString("v"));
        // With the groups in one file, the order of sections and keys and the lines between them
        // are compared too.
        QTest::newRow("all together") << all;
    }

    void fileIsTheOneQSettingsWrites()
    {
        QFETCH(QVariantMap, values);
        // A store for each tag, so the file holds the values of this row and no others.
        ZolSettings* s = ZolSettings::instance(QString("format_") + QTest::currentDataTag());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QVERIFY(s->setSetting(it.key(), it.value()));
        QVERIFY(s->sync());

        const QString reference = QFileInfo(s->fileName()).absolutePath() + "/qsettings_reference.ini";
        // All rows use the same reference file. QSettings would merge the new values into an old
        // one and keep the keys of the row before.
        QFile::remove(reference);
        {
            QSettings qt(reference, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                qt.setValue(it.key(), it.value());
            qt.sync();
            QCOMPARE(qt.status(), QSettings::NoError);
        }
        // Latin-1 maps each byte to one character, so nothing is lost and a mismatch is printed as
        // text.
        QCOMPARE(QString::fromLatin1(fileBytes(s->fileName())), QString::fromLatin1(fileBytes(reference)));
    }

    void keysAreNormalizedAsQSettingsDoes()
    {
        // Leading, trailing and doubled slashes drop out, so this is the key "Norm/Key".
        QVERIFY(store()->setSetting("//Norm//Key/", "v", true));
        QCOMPARE(store()->getSetting("Norm/Key").toString(), QString("v"));
        QVERIFY(store()->containsSetting("/Norm/Key"));
        QCOMPARE(QSettings(store()->fileName(), QSettings::IniFormat).value("Norm/Key").toString(), QString("v"));
        // Removing a group removes the keys under it.
        QVERIFY(store()->setSetting("Norm/Other", 1));
        QVERIFY(store()->removeSettingKey("Norm"));
        QVERIFY(!store()->containsSetting("Norm/Key"));
        QVERIFY(!store()->containsSetting("Norm/Other"));
    }

    // A write on a nearly full disk, with little room left for the file: it is
    // reported as failed and the old file stays byte for byte, or it is
    // reported as done and the file is complete. The file is smaller than Qt's
    // write buffer, so only a final flush can fail.
    void writeOnANearlyFullDisk_data() { ChildProcess::addFillLevelRows(); }

    void writeOnANearlyFullDisk()
    {
        QFETCH(int, level);
        QFETCH(int, offset);

        ZolSettings* s = ZolSettings::instance("fill");
        for (int i = 0; i < 40; ++i)
            s->setSetting(QString("Fill/Key%1").arg(i), QString(60, QChar('a' + i % 26)));
        QVERIFY(s->sync());
        const QString path = s->fileName();
        const QByteArray old = fileBytes(path);

        // Makes the complete file clearly larger than the old one, which leaves sizes in between
        // for the limit to fall on.
        const QString added = QString::fromUtf8("新").repeated(400);
        // Returns 0 for success and 1 for a reported failure, in the manner of an exit code, since
        // runWithFileSizeLimit() hands back a number.
        const auto change = [&] { return s->setSetting("Fill/Added", added, true) ? 0 : 1; };
        // A first run with the largest possible limit yields the bytes of a complete file, to
        // compare with and to measure.
        QCOMPARE(ChildProcess::runWithFileSizeLimit(std::numeric_limits<qint64>::max(), change), 0);
        const QByteArray complete = fileBytes(path);
        QVERIFY(complete.size() > old.size());
        // Puts the old bytes back, so the limited run starts from the same file as the first.
        QVERIFY(writeBytes(path, old));

        const qint64 room = ChildProcess::roomFor(level, offset, old.size(), complete.size());
        const int written = ChildProcess::runWithFileSizeLimit(room, change);

        // Success is expected exactly when the whole file fits. If it takes 5000 bytes, room for
        // 5000 must give 0 and room for 4999 must give 1.
        QCOMPARE(written, room >= complete.size() ? 0 : 1);
        QCOMPARE(fileBytes(path), written == 0 ? complete : old);
        // No temporary copy may stay beside the file, whether the write went through or not.
        QCOMPARE(filesOf(path), QStringList{QFileInfo(path).fileName()});
    }

    // A failed write keeps the values in memory; the next sync writes them.
    void failedWriteIsReportedAndRepeated()
    {
        const QString folder = QFileInfo(store()->fileName()).absolutePath();
        const QString path = folder + "/ZolSettings_blocked.ini";
        // A folder in the place of the file makes the write fail, whatever the rights of the user
        // running the test.
        QVERIFY(QDir().mkpath(path));
        ZolSettings* s = ZolSettings::instance("blocked");
        QCOMPARE(s->fileName(), path);

        // Has to be announced before the call. Qt Test also fails the slot if the warning does not
        // come, so the message itself is checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^settings not saved to .*ZolSettings_blocked.ini"));
        QVERIFY(!s->setSetting("Kept", "v", true));
        QCOMPARE(s->getSetting("Kept").toString(), QString("v"));

        // With the folder gone the path is free, and sync() alone must write the value without its
        // being set again.
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(s->sync());
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Kept").toString(), QString("v"));
    }

    void staleCopiesGoWhenTheStoreOpens()
    {
        const QString folder = QFileInfo(store()->fileName()).absolutePath();
        const QString path = folder + "/ZolSettings_stale.ini";
        {
            QSettings file(path, QSettings::IniFormat);
            file.setValue("Key", "kept");
        }
        // A suffix of six letters, as QTemporaryFile gives its files, makes this look like a copy
        // left by an interrupted write.
        QVERIFY(writeBytes(path + ".QwErTy", fileBytes(path)));
        // A neighbour with another kind of suffix is not the store's own and must survive the
        // cleaning.
        QVERIFY(writeBytes(path + ".bak", "mine"));

        QCOMPARE(ZolSettings::instance("stale")->getSetting("Key").toString(), QString("kept"));
        QStringList expected{"ZolSettings_stale.ini", "ZolSettings_stale.ini.bak"};
        QCOMPARE(filesOf(path), expected);
    }

    void concurrentUseFromThreads()
    {
        constexpr int threads = 8;
        constexpr int keys = 200;
        ZolSettings* s = ZolSettings::instance("concurrent");
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, since the loop goes on counting while the
            // workers run. Workers make no checks of their own; the results are compared after
            // they have ended.
            workers.emplace_back([s, t] {
                for (int k = 0; k < keys; ++k) {
                    const QString key = QString("T%1/K%2").arg(t).arg(k);
                    // Thread and key give a value of their own, 7199 for thread 7 and key 199, so
                    // mixed-up writes show. Every fiftieth key is written to the file at once,
                    // which makes file writes overlap with other calls.
                    s->setSetting(key, t * 1000 + k, k % 50 == 0);
                    s->setBackgroundConfig(key, -1);
                    // Read own and neighbours' keys while others write.
                    s->getSetting(QString("T%1/K%2").arg((t + 1) % threads).arg(k));
                    s->getLocalThenNet(key);
                    // This key is never set, so the removals compete with the writes without
                    // changing the number of keys.
                    if (k % 20 == 0)
                        s->removeSettingKey(QString("T%1/Scratch").arg(t));
                }
            });
        }
        // All workers must have ended before the values are read; a thread still joinable when the
        // vector is destroyed would end the program.
        for (auto& w : workers)
            w.join();

        for (int t = 0; t < threads; ++t) {
            for (int k = 0; k < keys; ++k) {
                const QString key = QString("T%1/K%2").arg(t).arg(k);
                QCOMPARE(s->getSetting(key).toInt(), t * 1000 + k);
                // The background layer holds -1 under the same key, so the local value has to win
                // here too.
                QCOMPARE(s->getLocalThenNet(key).toInt(), t * 1000 + k);
            }
        }
        s->sync();
        QSettings file(s->fileName(), QSettings::IniFormat);
        // 8 * 200 = 1600 keys: a lost write makes the count smaller, and a stray key makes it
        // larger.
        QCOMPARE(file.allKeys().size(), threads * keys);
        QCOMPARE(file.value("T7/K199").toInt(), 7199);
    }
};

QTEST_GUILESS_MAIN(ZolSettingsTest)
#include "tst_zol_settings.moc"
