// Own executable: the pass phrase is read once per process.
#include <QtTest>

#include "EngineTestMain.h"
#include "AvatarManagerPrivate.h"
#include "LogRecorder.h"
#include "RawCipher.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"

class DatabaseEmptyPassPhraseTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyPhraseGivesAPlainMiscDb()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ZolBaseUtils::setServer2path(dir.path());
        // Has to be set before the store opens anything, because the first read of the phrase
        // fixes it for the process.
        ZolSettings::instance()->setSetting(QStringLiteral("databasePassPhrase"), QString(""));

        AvatarManagerPrivate store(nullptr);
        LogRecorder log;
        store.createTables();
        QCOMPARE(log.count(QtWarningMsg), 0);
        QCOMPARE(AvatarManagerPrivate::SqliteFactory::passPhrase(), QString(""));

        // The store is still open, so WAL side files may stand next to the database. Entries are
        // sorted by name and Misc.db comes before Misc.db-shm and Misc.db-wal, so first() picks
        // it.
        QCOMPARE(folderEntries(dir.path() + QStringLiteral("/history")).filter(QStringLiteral(".db")).first(),
                 QStringLiteral("Misc.db"));
        const QString path = dir.path() + QStringLiteral("/history/Misc.db");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A plain SQLite file starts with this text, while an encrypted one starts with a random
        // salt.
        QVERIFY(file.read(16).startsWith("SQLite format 3"));
        RawDb raw(path, nullptr);
        // column() gives values as text, so the count is compared with "5".
        QCOMPARE(raw.column("select count(*) from sqlite_master where type='table'"), QStringList{"5"});

        // Kept for the process: a later change of the setting is not seen.
        ZolSettings::instance()->setSetting(QStringLiteral("databasePassPhrase"), QStringLiteral("other"));
        QCOMPARE(AvatarManagerPrivate::SqliteFactory::passPhrase(), QString(""));
        ZolBaseUtils::setServer2path(QString());
    }
};

ZOL_ENGINE_TEST_GUILESS_MAIN(DatabaseEmptyPassPhraseTest)
#include "tst_database_empty_passphrase.moc"
