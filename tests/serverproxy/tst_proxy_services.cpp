/*
 * Checks log lines, configuration access and the server clock against their process-wide state. A
 * Qt message handler, installed for the whole run, records each line in g_qtLines under a mutex;
 * the log tests compare that list and the records of a LogCapture with what they wrote to a
 * LogStream. The configuration tests install functions and take them out again, and the clock test
 * puts the offset back to 0, so that nothing carries over into the next test.
 */
#include <QDateTime>
#include <QMutex>
#include <QtTest>

#include <atomic>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "ServerProxy/Configuration.h"
#include "ServerProxy/GetServerTime.h"
#include "ServerProxy/LogCapture.h"
#include "ServerProxy/LogStream.h"

using zol::serverproxy::ConfigValue;

namespace {

// Owns copies of the strings, because QMessageLogContext only carries raw pointers that need not
// outlive the handler call.
struct QtLine {
    QtMsgType type;
    QString file;
    int line;
    QString function;
    QString message;
};

QMutex g_qtLinesMutex;
QList<QtLine> g_qtLines;
QtMessageHandler g_previous = nullptr;
// Stops forwarding to the previous handler, not recording, so the expected lines stay out of the
// test output but can still be counted.
std::atomic<bool> g_swallow{false};

// Can be called from several threads at once. The lock covers only the append and is released
// before forwarding, so a slow previous handler does not hold up other threads that are recording.
void recordQtLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_qtLinesMutex);
        g_qtLines.append({type, QString::fromUtf8(context.file), context.line, QString::fromUtf8(context.function), message});
    }
    if (!g_swallow && g_previous)
        g_previous(type, context, message);
}

QList<QtLine> takeQtLines()
{
    QMutexLocker lock(&g_qtLinesMutex);
    // Reads and empties the list in one locked step, so a line logged meanwhile is neither lost
    // nor returned twice.
    return std::exchange(g_qtLines, {});
}

} // namespace

class TestProxyServices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void logLevelsMapToQtTypes_data();
    void logLevelsMapToQtTypes();
    void logItemsFollowSeparators();
    void logCaptureFromManyThreads();
    void configurationWithoutFunctions();
    void configurationCallsInstalledFunctions();
    void configurationFunctionsReplacedWhileInUse();
    void serverTimeFollowsOffset();
};

void TestProxyServices::initTestCase()
{
    g_previous = qInstallMessageHandler(recordQtLine);
}

void TestProxyServices::cleanupTestCase()
{
    qInstallMessageHandler(g_previous);
}

void TestProxyServices::logLevelsMapToQtTypes_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::newRow("error") << 0 << int(QtCriticalMsg);
    QTest::newRow("warning") << 1 << int(QtWarningMsg);
    QTest::newRow("info") << 2 << int(QtInfoMsg);
    QTest::newRow("debug") << 3 << int(QtDebugMsg);
    // Levels outside 0 to 3 take the nearest end: 9 is treated like 3 and -1 like 0.
    QTest::newRow("beyond debug") << 9 << int(QtDebugMsg);
    QTest::newRow("below error") << -1 << int(QtCriticalMsg);
}

void TestProxyServices::logLevelsMapToQtTypes()
{
    QFETCH(int, level);
    QFETCH(int, type);
    // Drops whatever was logged before, so that exactly one line can be expected below.
    takeQtLines();
    g_swallow = true;
    {
        LogStream stream(level, "/src/some/File.cpp", 77, "Some::function");
        // A separator ahead of the first item adds nothing: the message is "[Proxy] text", with no
        // leading space.
        stream.appendSeparator();
        stream << "[Proxy]";
        stream.appendSeparator();
        stream << "text";
    }
    // Cleared only after the block has closed, since the stream hands over its line when it is
    // destroyed.
    g_swallow = false;
    const QList<QtLine> lines = takeQtLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(int(lines[0].type), type);
    QCOMPARE(lines[0].file, QStringLiteral("/src/some/File.cpp"));
    QCOMPARE(lines[0].line, 77);
    QCOMPARE(lines[0].function, QStringLiteral("Some::function"));
    QCOMPARE(lines[0].message, QStringLiteral("[Proxy] text"));
}

void TestProxyServices::logItemsFollowSeparators()
{
    LogCapture capture;
    g_swallow = true;
    {
        // Null file and function names are allowed; the file is recorded as an empty string.
        LogStream stream(3, nullptr, 5, nullptr);
        stream << "a";
        stream.appendSeparator();
        // Values streamed without a separator between them join into one item, here "b3". In the
        // last item -4, 5 and 6 run together as "-456" in the same way.
        stream << "b" << 3;
        stream.appendSeparator();
        stream.appendSeparator(); // no empty item
        stream << 2.5 << true << std::string("x") << QStringLiteral("\u00e9") << 'c' << -4LL << 5ULL << 6u
               << QByteArray("z");
    }
    { LogStream unused(3, "f", 1, "g"); } // a line with no items
    g_swallow = false;
    const QList<LogRecord> records = capture.records();
    // The stream that was given nothing still counts as a line, with an empty item list.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].items, (QStringList{"a", "b3", QStringLiteral("2.5truex\u00e9c-456z")}));
    QCOMPARE(records[0].message(), QStringLiteral("a b3 2.5truex\u00e9c-456z"));
    QCOMPARE(records[0].file, QString());
    QCOMPARE(records[0].line, 5);
    QVERIFY(records[1].items.isEmpty());
    // Nothing is cleared at the start of this test, so the count relies on the tests before it
    // having taken their own lines.
    QCOMPARE(takeQtLines().size(), 2);
}

void TestProxyServices::logCaptureFromManyThreads()
{
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    LogCapture capture;
    auto later = std::make_unique<LogCapture>(); // removed while others write
    g_swallow = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LogStream stream(3, "f", i, "g");
                stream.appendSeparator();
                stream << "thread" << t;
                stream.appendSeparator();
                stream << i;
            }
        });
    }
    // Gives the writers time to get going, so that the second capture is likely to be removed in
    // the middle of their output. The checks hold whatever the timing.
    QThread::msleep(1);
    later.reset();
    for (auto& thread : threads)
        thread.join();
    g_swallow = false;
    // Throws away the Qt copies of these lines, so they do not add to a later count.
    takeQtLines();

    const QList<LogRecord> records = capture.records();
    QCOMPARE(records.size(), kThreads * kLines);
    // The next line number expected from each thread. Threads may interleave freely, but "thread2"
    // with 17 is accepted only if that thread's previous line was 16.
    QVector<int> next(kThreads, 0);
    for (const LogRecord& r : records) {
        QCOMPARE(r.items.size(), 2);
        // Skips the six letters of "thread" to get at the index.
        const int t = r.items[0].mid(6).toInt();
        QCOMPARE(r.items[1].toInt(), next[t]++); // each thread's lines in its order
    }
}

// Needs a configuration with no functions installed, so it has to run before the tests that
// install some; Qt Test runs slots in declaration order. Reads then return the given default, or
// an empty ConfigValue without one, and write() and remove() have no visible effect.
void TestProxyServices::configurationWithoutFunctions()
{
    Configuration& config = Configuration::instance();
    QCOMPARE(config.read("Server/Port", qint64(5)), ConfigValue(qint64(5)));
    QCOMPARE(config.read("Server/Port"), ConfigValue());
    config.write("Server/Port", qint64(6));
    config.remove("Server/Port");
    QVERIFY(!config.isOverriddenByIni("Server/Port"));
}

void TestProxyServices::configurationCallsInstalledFunctions()
{
    Configuration& config = Configuration::instance();
    // The installed functions refer to this local map, so they have to be taken out of the
    // process-wide configuration before it goes out of scope.
    std::map<std::string, ConfigValue> store;
    config.setReadConfigFunction([&](const std::string& key, const ConfigValue& def) {
        const auto it = store.find(key);
        return it == store.end() ? def : it->second;
    });
    config.setWriteConfigFunction([&](const std::string& key, const ConfigValue& value) { store[key] = value; });
    config.setRemoveConfigFunction([&](const std::string& key) { store.erase(key); });
    // An installed function may use the configuration itself.
    config.setIsOverriddenByIniFunction([&](const std::string& key) {
        // "lb/Server" matches by prefix and "Flag" because a bool is stored under it, while
        // "Server/Port" holds a qint64 and does neither. The nested read() would hang if the
        // configuration held a plain lock while calling this function.
        return key.rfind("lb/", 0) == 0 || std::holds_alternative<bool>(Configuration::instance().read(key));
    });

    config.write("Server/Port", qint64(443));
    config.write("Server/Hosts", std::vector<std::string>{"a", "b"});
    config.write("Flag", true);
    QCOMPARE(config.read("Server/Port", qint64(1)), ConfigValue(qint64(443)));
    QCOMPARE(config.read("Server/Hosts"), ConfigValue(std::vector<std::string>{"a", "b"}));
    QCOMPARE(config.read("Missing", std::string("d")), ConfigValue(std::string("d")));
    QVERIFY(config.isOverriddenByIni("lb/Server"));
    QVERIFY(config.isOverriddenByIni("Flag"));
    QVERIFY(!config.isOverriddenByIni("Server/Port"));
    config.remove("Server/Port");
    // The removed key falls back to the default. The type counts as well as the number, so the
    // result has to be a quint64 2.
    QCOMPARE(config.read("Server/Port", quint64(2)), ConfigValue(quint64(2)));

    config.setReadConfigFunction({});
    config.setWriteConfigFunction({});
    config.setRemoveConfigFunction({});
    config.setIsOverriddenByIniFunction({});
    // The map still has true under "Flag"; getting the default back shows that the read function
    // is really gone.
    QCOMPARE(config.read("Flag", qint64(0)), ConfigValue(qint64(0)));
}

void TestProxyServices::configurationFunctionsReplacedWhileInUse()
{
    Configuration& config = Configuration::instance();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const ConfigValue v = config.read("k", std::string("default"));
                // A reader may see the default, before the first function is set or after the last
                // is cleared, or the 1 or 2 of whichever function it caught. Anything else means
                // it used a half-replaced function.
                if (v != ConfigValue(std::string("default")) && v != ConfigValue(qint64(1))
                    && v != ConfigValue(qint64(2)))
                    ++bad;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Alternates 1, 2, 1, 2. It is captured by value, so a function that a reader is still
        // calling does not depend on this loop's variable.
        const qint64 value = i % 2 + 1;
        config.setReadConfigFunction([value](const std::string&, const ConfigValue&) { return ConfigValue(value); });
    }
    config.setReadConfigFunction({});
    stop = true;
    for (auto& reader : readers)
        reader.join();
    QCOMPARE(bad.load(), 0);
}

void TestProxyServices::serverTimeFollowsOffset()
{
    // Both bounds are included, as the clock may not advance between two readings.
    const auto within = [](quint64 t, qint64 low, qint64 high) { return qint64(t) >= low && qint64(t) <= high; };

    GetServerTime::setOffset(0);
    // The exact time cannot be known, so the call is bracketed by two clock readings and has to
    // fall between them.
    qint64 before = QDateTime::currentMSecsSinceEpoch();
    quint64 now = GetServerTime::getAccurateTime();
    qint64 after = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(within(now, before, after));

    GetServerTime::setOffset(60000);
    QCOMPARE(GetServerTime::offset(), qint64(60000));
    before = QDateTime::currentMSecsSinceEpoch();
    now = GetServerTime::getAccurateTime();
    after = QDateTime::currentMSecsSinceEpoch();
    // With readings of 1000 and 1002, for example, the result has to lie between 61000 and 61002.
    QVERIFY(within(now, before + 60000, after + 60000));

    const qint64 server = 1700000000000;
    before = QDateTime::currentMSecsSinceEpoch();
    GetServerTime::setServerTime(quint64(server));
    now = GetServerTime::getAccurateTime();
    after = QDateTime::currentMSecsSinceEpoch();
    // The clock runs on from the time that was set, so the result may exceed it by no more than
    // the time that passed between the two readings.
    QVERIFY(within(now, server, server + (after - before)));

    // Out of range either way: clamped, never wrapped.
    GetServerTime::setOffset(std::numeric_limits<qint64>::min());
    // The sum is far below zero, which an unsigned result cannot hold, so it stops at 0.
    QCOMPARE(GetServerTime::getAccurateTime(), quint64(0));
    GetServerTime::setOffset(std::numeric_limits<qint64>::max());
    // Adding the current time to the largest qint64 would overflow, so the result stays at that
    // maximum.
    QCOMPARE(GetServerTime::getAccurateTime(), quint64(std::numeric_limits<qint64>::max()));
    GetServerTime::setOffset(0);
}

QTEST_GUILESS_MAIN(TestProxyServices)
#include "tst_proxy_services.moc"
