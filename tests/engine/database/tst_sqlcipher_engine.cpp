#include <QtTest>

#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RawCipher.h"
#include "SQLite/Database.h"
#include "ZolSQLite/ZolSqlQuery.h"

using ZolSQLite::ZolSqlQuery;

namespace {

const char* const kSecret = "s3cr'et-Phrase";

// How a value of valuesRoundTrip is bound.
enum Kind { Text, Url, Blob, Int, UInt, U64, I64, Real, Null };

// Creates the file when it is missing and sets no key, so a caller that needs one has to call
// key() before the first statement.
std::shared_ptr<SQLite::Database> openPlain(const QString& path)
{
    return std::make_shared<SQLite::Database>(path.toUtf8().constData(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                              1000);
}

// Statements compiled on db and not finalized.
QList<sqlite3_stmt*> liveStatements(const std::shared_ptr<SQLite::Database>& db)
{
    QList<sqlite3_stmt*> live;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db->getHandle(), nullptr); s; s = sqlite3_next_stmt(db->getHandle(), s))
        live << s;
    return live;
}

std::shared_ptr<SQLite::Database> openWal(const QString& path)
{
    auto db = openPlain(path);
    db->exec("PRAGMA journal_mode=WAL;");
    db->exec("create table if not exists t(k INTEGER PRIMARY KEY, v TEXT, w TEXT)");
    return db;
}

QVariant readV(const std::shared_ptr<SQLite::Database>& db, int k)
{
    ZolSqlQuery q(db);
    q.prepare(QStringLiteral("select v from t where k=:k"));
    q.bindValue(QStringLiteral(":k"), k);
    return q.exec() && q.hasRow() ? q.value(0) : QVariant(QStringLiteral("<no row>"));
}

bool writeKV(const std::shared_ptr<SQLite::Database>& db, int k, const QString& v)
{
    ZolSqlQuery q(db);
    q.prepare(QStringLiteral("insert or replace into t (k, v) VALUES(:k, :v)"));
    q.bindValue(QStringLiteral(":k"), k);
    q.bindValue(QStringLiteral(":v"), v);
    return q.exec();
}

} // namespace

class SqlCipherEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // m_dir is shared by the whole class, so the counter keeps the files apart: engine1.db,
        // engine2.db and so on.
        m_path = m_dir.filePath(QStringLiteral("engine%1.db").arg(++m_counter));
    }

    void openFailureThrowsWithTheEngineText()
    {
        try {
            SQLite::Database db(m_dir.filePath(QStringLiteral("missing/x.db")).toUtf8().constData(),
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
            // QFAIL records the failure and returns; it does not throw, so the handler below
            // cannot catch it.
            QFAIL("opened a file in a missing folder");
        } catch (const SQLite::Exception& e) {
            QCOMPARE(e.getErrorCode(), SQLITE_CANTOPEN);
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("unable to open")));
        }
        // Read-only on a missing file does not create it.
        QVERIFY_EXCEPTION_THROWN(SQLite::Database(m_path.toStdString(), SQLite::OPEN_READONLY), SQLite::Exception);
        QVERIFY(!QFile::exists(m_path));
    }

    void execRunsStatementsAndThrowsOnFailure()
    {
        SQLite::Database db(m_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A pragma that answers a row is not a failure.
        QCOMPARE(db.exec("PRAGMA journal_mode=WAL;"), 0);
        db.exec("create table t(a INTEGER); insert into t values(1); insert into t values(2);");
        QCOMPARE(db.exec("update t set a=a+1"), 2);
        try {
            db.exec("insert into nowhere values(1)");
            QFAIL("no exception");
        } catch (const std::exception& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("no such table")));
        }
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<int>("kind");
        // Holds a quote, comment marks and letters outside ASCII, so a value pasted into the SQL
        // or damaged by a change of encoding would show.
        QTest::newRow("text") << "TEXT" << QVariant(QStringLiteral("a'b; --\u00e9\u4e2d")) << int(Text);
        QTest::newRow("empty text") << "TEXT" << QVariant(QString("")) << int(Text);
        QTest::newRow("url") << "TEXT" << QVariant(QStringLiteral("https://h.example/a b?x=1")) << int(Url);
        // The length 7 is given because the data starts with a zero byte; without it the array
        // would end there and be empty.
        QTest::newRow("blob") << "BLOB" << QVariant(QByteArray("\x00\x01\xff png", 7)) << int(Blob);
        QTest::newRow("empty blob") << "BLOB" << QVariant(QByteArray()) << int(Blob);
        QTest::newRow("int") << "INTEGER" << QVariant(-42) << int(Int);
        QTest::newRow("unsigned int max") << "INTEGER" << QVariant(std::numeric_limits<quint32>::max()) << int(UInt);
        // Stored as -1, since SQLite integers are signed 64-bit; the value 1 << 63 in the next row
        // is stored as the smallest qint64. INTEGER PRIMARY KEY makes the column the rowid, so
        // unsigned ids are tried as keys too.
        QTest::newRow("quint64 max") << "INTEGER PRIMARY KEY" << QVariant(std::numeric_limits<quint64>::max())
                                     << int(U64);
        QTest::newRow("quint64 above signed range") << "INTEGER PRIMARY KEY" << QVariant(quint64(1) << 63)
                                                    << int(U64);
        QTest::newRow("qint64 min") << "INTEGER" << QVariant(std::numeric_limits<qint64>::min()) << int(I64);
        QTest::newRow("real") << "REAL" << QVariant(2.5) << int(Real);
        QTest::newRow("unbound is null") << "BLOB" << QVariant() << int(Null);
    }

    void valuesRoundTrip()
    {
        QFETCH(QString, declared);
        QFETCH(QVariant, expected);
        QFETCH(int, kind);
        auto db = openPlain(m_path);
        ZolSqlQuery create(db);
        QVERIFY2(create.exec(QStringLiteral("create table t(v %1, tag TEXT)").arg(declared)), qPrintable(create.lastError()));

        ZolSqlQuery insert(db);
        QVERIFY(insert.prepare(QStringLiteral("insert into t (v, tag) VALUES(:v, :tag)")));
        // Picks the bindValue() overload by kind. Null has no case and leaves :v unbound, which
        // SQLite stores as NULL.
        switch (kind) {
        case Text: insert.bindValue(QStringLiteral(":v"), expected.toString()); break;
        case Url: insert.bindValue(QStringLiteral(":v"), QUrl(expected.toString())); break;
        case Blob: insert.bindValue(QStringLiteral(":v"), expected.toByteArray()); break;
        case Int: insert.bindValue(QStringLiteral(":v"), expected.toInt()); break;
        case UInt: insert.bindValue(QStringLiteral(":v"), expected.toUInt()); break;
        case U64: insert.bindValue(QStringLiteral(":v"), quint64(expected.toULongLong())); break;
        case I64: insert.bindValue(QStringLiteral(":v"), qint64(expected.toLongLong())); break;
        case Real: insert.bindValue(QStringLiteral(":v"), expected.toDouble()); break;
        default: break;
        }
        insert.bindValue(QStringLiteral(":tag"), "row");
        QVERIFY2(insert.exec(), qPrintable(insert.lastError()));
        QCOMPARE(insert.numRowsAffected(), 1);

        ZolSqlQuery select(db);
        QVERIFY(select.prepare(QStringLiteral("select v, tag from t where tag=:tag")));
        select.bindValue(QStringLiteral(":tag"), QStringLiteral("row"));
        QVERIFY(select.exec());
        QVERIFY(select.hasRow());
        const QVariant byName = select.value(QStringLiteral("v"));
        QCOMPARE(select.value(0), byName);
        switch (kind) {
        case Text: QCOMPARE(byName.toString(), expected.toString()); break;
        // The expected text goes through QUrl too, because QUrl may write an address differently
        // from how it was given.
        case Url: QCOMPARE(byName.toString(), QUrl(expected.toString()).toString()); break;
        case Blob:
            QCOMPARE(byName.toByteArray(), expected.toByteArray());
            // An empty blob may come back null, but one with bytes may not.
            QVERIFY(!byName.isNull() || expected.toByteArray().isEmpty());
            break;
        case UInt: QCOMPARE(byName.toUInt(), expected.toUInt()); break;
        case U64: QCOMPARE(byName.toULongLong(), expected.toULongLong()); break;
        case Real: QCOMPARE(byName.toDouble(), expected.toDouble()); break;
        case Null: QVERIFY(!byName.isValid()); QVERIFY(byName.toByteArray().isEmpty()); break;
        default: QCOMPARE(byName.toLongLong(), expected.toLongLong()); break;
        }
        QCOMPARE(select.value(QStringLiteral("tag")).toString(), QStringLiteral("row"));
        // An unknown column name, or an index past the two columns, gives an invalid QVariant
        // instead of failing.
        QVERIFY(!select.value(QStringLiteral("nothing")).isValid());
        QVERIFY(!select.value(7).isValid());
        // The table holds one row, so stepping on ends the result and clears hasRow().
        QVERIFY(!select.next());
        QVERIFY(!select.hasRow());
    }

    void rowsColumnsAndRerun()
    {
        auto db = openPlain(m_path);
        ZolSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("create table t(a INTEGER, b TEXT default '')")));
        // limit 0 gives no row, yet the columns are known from the prepared statement, so
        // hasColumn() can answer for an empty table.
        QVERIFY(q.exec(QStringLiteral("select * from t limit 0;")));
        QVERIFY(!q.hasRow());
        QVERIFY(q.hasColumn(QStringLiteral("a")));
        // Column names are matched without regard to case, as in SQLite itself.
        QVERIFY(q.hasColumn(QStringLiteral("B")));
        QVERIFY(!q.hasColumn(QStringLiteral("c")));

        ZolSqlQuery insert(db);
        QVERIFY(insert.prepare(QStringLiteral("insert into t (a) VALUES(:a)")));
        // One prepared statement serves all three inserts: binding again and calling exec() starts
        // it over.
        for (int i = 1; i <= 3; ++i) {
            insert.bindValue(QStringLiteral(":a"), i);
            QVERIFY(insert.exec());
        }
        // The table has no INTEGER PRIMARY KEY, so this is the rowid SQLite gave, 1 to 3 in turn.
        QCOMPARE(insert.lastInsertId(), qint64(3));
        QVERIFY(q.exec(QStringLiteral("select a, b from t order by a")));
        QList<int> seen;
        // Starts from hasRow() because exec() already stands on the first row; beginning with
        // next() would skip the value 1.
        for (bool row = q.hasRow(); row; row = q.next())
            seen << q.value(0).toInt();
        QCOMPARE(seen, (QList<int>{1, 2, 3}));
        QVERIFY(q.exec());  // runs again from the first row
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toString(), QString(""));
    }

    void failuresGiveErrorTextsWithoutCrash_data()
    {
        QTest::addColumn<bool>("emptyConnection");
        QTest::newRow("empty connection") << true;
        QTest::newRow("missing table") << false;
    }

    void failuresGiveErrorTextsWithoutCrash()
    {
        QFETCH(bool, emptyConnection);
        std::shared_ptr<SQLite::Database> db = emptyConnection ? nullptr : openPlain(m_path);
        ZolSqlQuery q(db);
        QVERIFY(!q.prepare(QStringLiteral("select avatar from UserHead where uid=:uid")));
        QVERIFY(!q.lastError().isEmpty());
        // Binding after a failed prepare() must neither crash nor let the exec() below succeed.
        q.bindValue(QStringLiteral(":uid"), quint64(1));
        q.bindValue(QStringLiteral(":uid"), QByteArray("x"));
        QVERIFY(!q.exec());
        QVERIFY(!q.lastError().isEmpty());
        QVERIFY(!q.hasRow());
        QVERIFY(!q.next());
        QVERIFY(!q.value(0).isValid());
        QVERIFY(!q.value(QStringLiteral("avatar")).isValid());
        QVERIFY(!q.hasColumn(QStringLiteral("avatar")));
        QVERIFY(!q.exec(QStringLiteral("insert into UserHead (uid) VALUES(1)")));
        QVERIFY(!q.lastError().isEmpty());
        QCOMPARE(q.numRowsAffected(), 0);
        if (!emptyConnection)
            QVERIFY2(q.lastError().contains(QStringLiteral("no such table")), qPrintable(q.lastError()));
    }

    void refusesTextAfterTheStatement()
    {
        auto db = openPlain(m_path);
        ZolSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("create table t(a INTEGER);")));
        // The whole text is refused before anything runs: the insert in front is not carried out
        // either, as the count of 0 shows. A single closing semicolon, as above, is accepted.
        QVERIFY(!q.exec(QStringLiteral("insert into t values(1); drop table t")));
        QVERIFY(q.lastError().contains(QStringLiteral("more than one statement")));
        QVERIFY(q.exec(QStringLiteral("select count(*) from t")));
        QCOMPARE(q.value(0).toInt(), 0);
        // Blank text holds no statement and counts as a failure.
        QVERIFY(!q.exec(QStringLiteral("   ")));
    }

    // The key reaches the cipher as bytes: a quote in it is no SQL, and the
    // same file opens with the PRAGMA form when every quote is doubled.
    void keyIsNeverReadAsSql()
    {
        {
            SQLite::Database db(m_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.key("x'; create table injected(a);--");
            db.exec("create table t(a INTEGER); insert into t values(7);");
        }
        QByteArray header;
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            header = file.read(16);
        }
        QVERIFY(!header.startsWith("SQLite format 3"));
        RawDb raw(m_path, nullptr);
        QCOMPARE(raw.exec("PRAGMA key='x''; create table injected(a);--';"), SQLITE_OK);
        int rc = -1;
        // Just t may be listed; a table named injected would mean that part of the key ran as SQL.
        QCOMPARE(raw.column("select name from sqlite_master order by name", &rc), QStringList{"t"});
        QCOMPARE(rc, SQLITE_OK);
    }

    void errorTextsNeverHoldTheKey()
    {
        SQLite::Database db(m_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A pass phrase pasted into SQL breaks the statement; the engine's own text
        // would quote the part after the quote.
        const std::string pasted = std::string("PRAGMA key='") + kSecret + "';";
        QString thrown;
        try {
            db.exec(pasted);
        } catch (const std::exception& e) {
            thrown = QString::fromUtf8(e.what());
        }
        QVERIFY(!thrown.isEmpty());
        // Looks for the part after the quote, since the message would not quote the whole phrase
        // in one piece.
        QVERIFY2(!thrown.contains(QStringLiteral("et-Phrase")), qPrintable(thrown));
        QVERIFY(!QString::fromStdString(db.getErrorMsg()).contains(QStringLiteral("et-Phrase")));

        auto shared = openPlain(m_path);
        ZolSqlQuery q(shared);
        QVERIFY(!q.exec(QString::fromStdString(pasted)));
        QVERIFY(!q.lastError().isEmpty());
        QVERIFY2(!q.lastError().contains(QStringLiteral("et-Phrase")), qPrintable(q.lastError()));
        QVERIFY(!q.exec(QString::fromStdString("PRAGMA main.rekey='" + std::string(kSecret) + "';")));
        QVERIFY2(!q.lastError().contains(QStringLiteral("et-Phrase")), qPrintable(q.lastError()));
    }

    void wrongKeyFailsAtTheFirstRead()
    {
        {
            SQLite::Database db(m_path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            db.key(kSecret);
            db.exec("create table t(a INTEGER);");
        }
        auto db = openPlain(m_path);
        // A wrong key raises no error here; SQLCipher can tell only when the first page is read,
        // so the failure comes from exec().
        db->key("another");
        ZolSqlQuery q(db);
        QVERIFY(!q.exec(QStringLiteral("select count(*) from t")));
        QVERIFY2(q.lastError().contains(QStringLiteral("not a database")), qPrintable(q.lastError()));
        QVERIFY(!q.lastError().contains(QString::fromLatin1(kSecret)));
    }

    // One compiled statement serves every query of its text in turn; a key
    // statement is never kept.
    void statementsAreKeptPerText()
    {
        auto db = openWal(m_path);
        for (int k = 1; k <= 3; ++k)
            QVERIFY(writeKV(db, k, QStringLiteral("v%1").arg(k)));
        for (int k = 1; k <= 3; ++k)
            QCOMPARE(readV(db, k).toString(), QStringLiteral("v%1").arg(k));
        const QList<sqlite3_stmt*> live = liveStatements(db);
        QCOMPARE(live.size(), 2);
        for (sqlite3_stmt* s : live)
            QVERIFY(!sqlite3_stmt_busy(s));
        {
            // The kept statement itself, not a second one.
            ZolSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("select v from t where k=:k")));
            q.bindValue(QStringLiteral(":k"), 2);
            QVERIFY(q.exec());
            QCOMPARE(q.value(0).toString(), QStringLiteral("v2"));
            QCOMPARE(liveStatements(db), live);
        }
        {
            ZolSqlQuery key(db);
            key.exec(QStringLiteral("PRAGMA key='kept-nowhere';"));
        }
        QCOMPARE(liveStatements(db).size(), 2);
        for (sqlite3_stmt* s : liveStatements(db))
            QVERIFY(!QString::fromUtf8(sqlite3_sql(s)).contains(QStringLiteral("kept-nowhere")));

        // Many texts: the cache stays bounded.
        for (int i = 0; i < 200; ++i) {
            ZolSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("select %1").arg(i)));
            QCOMPARE(q.value(0).toInt(), i);
        }
        QVERIFY(liveStatements(db).size() <= 64);
    }

    // A reused statement starts with no bindings and no read open.
    void reusedStatementStartsClean()
    {
        auto db = openWal(m_path);
        QVERIFY(writeKV(db, 1, QStringLiteral("one")));
        {
            ZolSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("insert into t (k, v, w) VALUES(:k, :v, :w)")));
            q.bindValue(QStringLiteral(":k"), 2);
            q.bindValue(QStringLiteral(":v"), QStringLiteral("two"));
            q.bindValue(QStringLiteral(":w"), QStringLiteral("stale"));
            QVERIFY(q.exec());
            // Rebound on the same query.
            q.bindValue(QStringLiteral(":k"), 3);
            QVERIFY(q.exec());
        }
        {
            ZolSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("insert into t (k, v, w) VALUES(:k, :v, :w)")));
            q.bindValue(QStringLiteral(":k"), 4);
            QVERIFY(q.exec());
        }
        ZolSqlQuery check(db);
        QVERIFY(check.exec(QStringLiteral("select k, v, w from t where k>=3 order by k")));
        QCOMPARE(check.value(0).toInt(), 3);
        QCOMPARE(check.value(1).toString(), QStringLiteral("two"));
        QVERIFY(check.next());
        QCOMPARE(check.value(0).toInt(), 4);
        QVERIFY(!check.value(1).isValid());
        QVERIFY(!check.value(2).isValid());

        // A query left on its first row: once it is gone, the connection sees
        // what another connection commits.
        {
            ZolSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("select k from t order by k")));
            QVERIFY(q.hasRow());
        }
        check.exec(QStringLiteral("select 0"));
        auto other = openWal(m_path);
        QVERIFY(writeKV(other, 9, QStringLiteral("nine")));
        QCOMPARE(readV(db, 9).toString(), QStringLiteral("nine"));
        ZolSqlQuery checkpoint(other);
        QVERIFY2(checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")), qPrintable(checkpoint.lastError()));
        QCOMPARE(checkpoint.value(0).toInt(), 0); // not blocked by a read left open
    }

    void reuseAfterAFailure()
    {
        auto db = openWal(m_path);
        auto other = openWal(m_path);
        const QString insert = QStringLiteral("insert into t (k, v) VALUES(:k, :v)");
        for (int attempt = 0; attempt < 2; ++attempt) {
            ZolSqlQuery q(db);
            QVERIFY(q.prepare(insert));
            q.bindValue(QStringLiteral(":k"), 1);
            q.bindValue(QStringLiteral(":v"), QStringLiteral("first"));
            QCOMPARE(q.exec(), attempt == 0);
            QCOMPARE(q.lastError().contains(QStringLiteral("UNIQUE")), attempt == 1);
        }
        // The failed write holds no lock: the other connection writes.
        QVERIFY(writeKV(other, 2, QStringLiteral("other")));
        ZolSqlQuery q(db);
        QVERIFY(q.prepare(insert));
        q.bindValue(QStringLiteral(":k"), 3);
        q.bindValue(QStringLiteral(":v"), QStringLiteral("third"));
        QVERIFY(q.exec());
        QVERIFY(q.lastError().isEmpty());
        QCOMPARE(readV(db, 3).toString(), QStringLiteral("third"));
        QCOMPARE(readV(db, 2).toString(), QStringLiteral("other"));
    }

    void reuseAfterASchemaChange_data()
    {
        QTest::addColumn<bool>("sameConnection");
        QTest::newRow("same connection") << true;
        QTest::newRow("other connection") << false;
    }

    void reuseAfterASchemaChange()
    {
        QFETCH(bool, sameConnection);
        auto db = openWal(m_path);
        auto other = openWal(m_path);
        const QString all = QStringLiteral("select * from t limit 0;");
        {
            ZolSqlQuery q(db);
            QVERIFY(q.exec(all));
            QVERIFY(!q.hasColumn(QStringLiteral("x")));
        }
        ZolSqlQuery alter(sameConnection ? db : other);
        QVERIFY2(alter.exec(QStringLiteral("ALTER TABLE t ADD COLUMN x TEXT default 'dx';")), qPrintable(alter.lastError()));
        ZolSqlQuery q(db);
        QVERIFY(q.prepare(all));
        if (sameConnection)
            QVERIFY(q.hasColumn(QStringLiteral("x"))); // known before any step
        QVERIFY(q.exec());
        QVERIFY(q.hasColumn(QStringLiteral("x")));
        QCOMPARE(q.columnCount(), 4);

        // The table made again with other columns under a kept statement's feet.
        QVERIFY(writeKV(db, 1, QStringLiteral("old")));
        QCOMPARE(readV(db, 1).toString(), QStringLiteral("old"));
        ZolSqlQuery remake(sameConnection ? db : other);
        QVERIFY(remake.exec(QStringLiteral("drop table t")));
        QVERIFY(remake.exec(QStringLiteral("create table t(v TEXT, k INTEGER)")));
        QVERIFY(remake.exec(QStringLiteral("insert into t (v, k) VALUES('new', 1)")));
        QCOMPARE(readV(db, 1).toString(), QStringLiteral("new"));
    }

    void twoQueriesOfOneTextAtOnce()
    {
        auto db = openWal(m_path);
        QVERIFY(writeKV(db, 1, QStringLiteral("one")));
        QVERIFY(writeKV(db, 2, QStringLiteral("two")));
        const QString select = QStringLiteral("select v from t where k=:k");
        ZolSqlQuery first(db);
        QVERIFY(first.prepare(select));
        first.bindValue(QStringLiteral(":k"), 1);
        QVERIFY(first.exec());
        {
            ZolSqlQuery second(db);
            QVERIFY(second.prepare(select));
            second.bindValue(QStringLiteral(":k"), 2);
            QVERIFY(second.exec());
            QCOMPARE(second.value(0).toString(), QStringLiteral("two"));
            QCOMPARE(first.value(0).toString(), QStringLiteral("one"));
        }
        ZolSqlQuery third(db);
        QVERIFY(third.prepare(select));
        third.bindValue(QStringLiteral(":k"), 2);
        QVERIFY(third.exec());
        QCOMPARE(first.value(0).toString(), QStringLiteral("one"));
        QVERIFY(!first.next());
        QVERIFY(first.exec());
        QCOMPARE(first.value(0).toString(), QStringLiteral("one"));
        QCOMPARE(third.value(0).toString(), QStringLiteral("two"));
    }

    // The connection closes for good with its last holder: the WAL file goes,
    // which it does only when no statement is left.
    void keptStatementsCloseWithTheConnection()
    {
        {
            auto db = openWal(m_path);
            for (int k = 0; k < 10; ++k) {
                QVERIFY(writeKV(db, k, QStringLiteral("v")));
                QCOMPARE(readV(db, k).toString(), QStringLiteral("v"));
            }
            ZolSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("select count(*) from t")));
            QVERIFY(QFile::exists(m_path + QStringLiteral("-wal")));
        }
        QVERIFY(!QFile::exists(m_path + QStringLiteral("-wal")));
        RawDb raw(m_path, nullptr);
        QCOMPARE(raw.column("select count(*) from t"), QStringList{"10"});
    }

    // Each thread on its own connection, and one connection used by threads
    // in turn, with the same texts.
    void connectionsOfManyThreads()
    {
        constexpr int kThreads = 4;
        constexpr int kRows = 300;
        openWal(m_path);
        std::vector<std::thread> threads;
        std::vector<int> wrong(kThreads + 1, 0);
        auto shared = openWal(m_path);
        std::mutex turn;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto own = openWal(m_path);
                own->setBusyTimeout(10000);
                for (int i = 0; i < kRows; ++i) {
                    const int k = t * kRows + i;
                    if (!writeKV(own, k, QStringLiteral("t%1").arg(k)) || readV(own, k).toString() != QStringLiteral("t%1").arg(k))
                        ++wrong[t];
                    std::lock_guard<std::mutex> lock(turn);
                    if (readV(shared, k).toString() != QStringLiteral("t%1").arg(k))
                        ++wrong[kThreads];
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t <= kThreads; ++t)
            QCOMPARE(wrong[t], 0);
        QCOMPARE(liveStatements(shared).size(), 1);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_counter = 0;
};

QTEST_GUILESS_MAIN(SqlCipherEngineTest)
#include "tst_sqlcipher_engine.moc"
