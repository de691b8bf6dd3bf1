/*
 * Pins the byte format of the cache archive and what its encode, decode, save and load functions
 * do with good, damaged and oversized input. Expected bytes are built by hand with small
 * little-endian helpers, so the archive is never checked against itself alone. Most tests feed
 * rows from a matching _data slot into a helper or a switch that picks the C++ type. The file
 * tests cover failed saves, leftover copies, and saves competing across processes and threads.
 * Replaced global allocation operators let two of the tests bound the largest single allocation.
 */
#include <QtTest>

#include <QDir>
#include <QLockFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "EngineTestMain.h"
#include "CacheArchive.h"
#include "CacheRecords.h"
#include "ChildProcess.h"

using ZolEngine::CacheResult;

// Records the largest single allocation asked for while a probe is open.
namespace {
// Both values are global because the replaced operator new has no other way to reach the open
// probe. They are atomic since any thread of the test program may allocate while a probe is open.
std::atomic<bool> g_probing{false};
std::atomic<std::size_t> g_largest{0};

// Backs each replaced operator new. Only requests made through operator new are seen, such as the
// storage of std::string, std::vector and std::unordered_map; direct malloc calls are not
// measured.
void* allocate(std::size_t size)
{
    if (g_probing.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends either when this size is stored or when
        // another thread has already recorded one at least as large.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Measures from construction to destruction. Probes must not overlap: they share the two globals,
// so opening a second one resets the maximum of the first, and closing it stops the recording for
// both.
struct AllocationProbe
{
    AllocationProbe()
    {
        // The maximum is cleared before recording starts; in the other order an allocation made in
        // between could be wiped out.
        g_largest = 0;
        g_probing = true;
    }
    ~AllocationProbe() { g_probing = false; }
    std::size_t largest() const { return g_largest.load(); }
};
} // namespace

// These replacements hold for the whole program, not just for this test. The new and delete forms
// must stay matched: memory now comes from malloc, so each delete form has to give it back through
// free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using U64U32 = std::unordered_map<quint64, quint32>;

// One field per integer width plus a bool. The archive writes them back to back without padding: 1
// + 2 + 4 + 8 + 1 = 16 bytes.
struct Widths
{
    quint8 a = 0;
    qint16 b = 0;
    qint32 c = 0;
    qint64 d = 0;
    bool e = false;

    template <class Archive> void serialize(Archive& ar) { ar(a, b, c, d, e); }
    bool operator==(const Widths& o) const { return a == o.a && b == o.b && c == o.c && d == o.d && e == o.e; }
};

// Places a map behind another field of a record, so the entry cap can be tested on a map that is
// neither the top-level value nor the value of another map.
struct WithInnerMap
{
    quint32 tag = 0;
    U64U32 inner;

    template <class Archive> void serialize(Archive& ar) { ar(tag, inner); }
};

// Throws from inside the encoding, which saveCache has to turn into a DataError result instead of
// letting the exception out.
struct RefusesToSave
{
    template <class Archive> void save(Archive&) const { throw std::runtime_error("record refused"); }
    template <class Archive> void load(Archive&) {}
};

// Little-endian pieces, written without the archive.
QByteArray u8(quint8 v) { return QByteArray(1, char(v)); }
// qToLittleEndian fixes the byte order whatever the host uses: le<quint32>(0x01020304) gives 04 03
// 02 01.
template <typename T> QByteArray le(T v)
{
    QByteArray b(int(sizeof(T)), 0);
    qToLittleEndian<T>(v, b.data());
    return b;
}
QByteArray u32(quint32 v) { return le(v); }
QByteArray u64(quint64 v) { return le(v); }
// A string is a 64-bit byte count followed by the raw bytes, with no terminator: str("ab") is 02
// and seven zero bytes, then 61 62, ten bytes in all.
QByteArray str(const QByteArray& s) { return u64(quint64(s.size())) + s; }

// Encodes the map i -> 3 * i for i below count. An entry takes 8 + 4 = 12 bytes after the 8-byte
// count, so 100000 entries make 1200008 bytes.
QByteArray cappedMapBytes(quint64 count)
{
    QByteArray b = u64(count);
    b.reserve(int(8 + count * 12));
    for (quint64 i = 0; i < count; ++i)
        b += u64(i) + u32(quint32(i * 3));
    return b;
}

// A file that cannot be opened gives a marker text rather than an empty array, so that a missing
// file never compares equal to an empty one.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A test data column has one type, while the rows need values of different C++ types. The rows
// therefore carry one of these enumerators as an int, and the test's switch turns it back into a
// typed check.
enum Golden { MapExample, EmptyMap, EmptyString, String, Integers, VectorU32, VectorString, ImageMap, MapOfMaps,
              Carousel, Guidance };

enum Hostile { StringValue, VectorU32Value, VectorStringValue, VectorRecordValue, MapValue, StringInMapValue };

enum SaveFailure { RecordThrows, FileSizeLimit, FolderMissing };

// Maps i to i * factor. Different factors give maps that differ in their values as well as in
// their size, which lets a test tell one saved version from another.
U64U32 countingMap(quint64 count, quint32 factor)
{
    U64U32 map;
    for (quint64 i = 0; i < count; ++i)
        map.emplace(i, quint32(i) * factor);
    return map;
}

// Lists hidden names, folders and links too, so that no kind of leftover escapes a comparison. The
// explicit sort gives the same order as a sorted expected list, independent of how QDir orders
// names.
QStringList entries(const QTemporaryDir& dir)
{
    QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

class CacheArchiveTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests that only need a path. Tests that check the complete folder listing
    // create their own folder, because files from other tests stay in this one.
    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Checks one value in four directions: encode, decode, save and load. Decoding starts from the
    // handwritten bytes, not from the encoder's output, so an error made alike in both directions
    // still shows.
    template <class T> void checkGolden(const T& value, const QByteArray& expected)
    {
        const std::string encoded = ZolEngine::encodeCache(value);
        QCOMPARE(QByteArray(encoded.data(), int(encoded.size())).toHex(' '), expected.toHex(' '));

        T decoded{};
        const CacheResult r = ZolEngine::decodeCache(expected, decoded);
        QVERIFY2(r.ok(), qPrintable(r.message));
        QVERIFY(decoded == value);

        const QString file = path("golden.data");
        QVERIFY(ZolEngine::saveCache(file, value).ok());
        QCOMPARE(fileBytes(file).toHex(' '), expected.toHex(' '));
        T loaded{};
        QVERIFY(ZolEngine::loadCache(file, loaded).ok());
        QVERIFY(loaded == value);
    }

    // Decodes bytes whose announced size is far larger than what follows. The status must match,
    // no single allocation may reach 1 MiB (1048576 bytes), and the target must end up equal to an
    // empty value.
    template <class T> void checkHostile(const QByteArray& bytes, CacheResult::Status expected)
    {
        T value{};
        CacheResult r;
        std::size_t largest = 0;
        {
            // The probe covers the decode call and nothing more; its result is taken before the
            // block ends, so the texts built for the checks below do not count.
            AllocationProbe probe;
            r = ZolEngine::decodeCache(bytes, value);
            largest = probe.largest();
        }
        QCOMPARE(int(r.status), int(expected));
        QVERIFY2(largest < (1u << 20), qPrintable(QString("allocated %1 bytes").arg(largest)));
        QVERIFY(value == T{});
    }

private slots:
    // QtTest runs this first and skips the other tests if it fails, so they may rely on the folder
    // being there.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Maps in these rows hold at most one entry at each level. The iteration order of an
    // unordered_map is unspecified, so with two entries the expected bytes would not be fixed.
    void goldenBytes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("map 5 -> 7") << int(MapExample)
                                    << QByteArray::fromHex("0100000000000000 0500000000000000 07000000");
        QTest::newRow("empty map") << int(EmptyMap) << QByteArray(8, 0);
        QTest::newRow("empty string") << int(EmptyString) << QByteArray(8, 0);
        QTest::newRow("string") << int(String) << str("ab");
        QTest::newRow("integers of their own width")
            << int(Integers) << u8(1) + le<qint16>(-2) + le<qint32>(-3) + le<qint64>(-4) + u8(1);
        QTest::newRow("vector of u32") << int(VectorU32) << u64(2) + u32(1) + u32(0x01020304);
        QTest::newRow("vector of strings") << int(VectorString) << u64(2) + str("a") + str("");
        QTest::newRow("map of records") << int(ImageMap) << u64(1) + u64(9) + u32(0x05F5E0FF) + str("/p.png");
        // Reads as outer count 1, key 1, inner count 1, key 2, value 3. A nested map carries its
        // own count and is otherwise written like a top-level one.
        QTest::newRow("map of maps") << int(MapOfMaps) << u64(1) + u64(1) + u64(1) + u64(2) + u32(3);
        // The three members follow each other with nothing around the struct: a list of one
        // string, an empty list that is only its zero count, then the map with key "a" and the
        // record's fields in the order its serialize names them.
        QTest::newRow("lists and a map of records")
            << int(Carousel)
            << u64(1) + str("a") + u64(0) + u64(1) + str("a") + u64(1) + u64(2) + str("x") + str("") + str("y");
        QTest::newRow("map u64 -> u64") << int(Guidance) << u64(1) + u64(0x0102030405060708ull) + u64(~0ull);
    }

    void goldenBytes()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        switch (Golden(kind)) {
        case MapExample: checkGolden(U64U32{{5, 7}}, bytes); break;
        case EmptyMap: checkGolden(U64U32{}, bytes); break;
        case EmptyString: checkGolden(std::string(), bytes); break;
        case String: checkGolden(std::string("ab"), bytes); break;
        case Integers: checkGolden(Widths{1, -2, -3, -4, true}, bytes); break;
        case VectorU32: checkGolden(std::vector<quint32>{1, 0x01020304}, bytes); break;
        case VectorString: checkGolden(std::vector<std::string>{"a", ""}, bytes); break;
        case ImageMap:
            checkGolden(std::unordered_map<quint64, ImageInfo>{{9, {0x05F5E0FF, "/p.png"}}}, bytes);
            break;
        case MapOfMaps: checkGolden(std::unordered_map<quint64, U64U32>{{1, {{2, 3}}}}, bytes); break;
        case Carousel: checkGolden(CarouselFile{{"a"}, {}, {{"a", {1, 2, "x", "", "y"}}}}, bytes); break;
        case Guidance:
            checkGolden(std::unordered_map<quint64, quint64>{{0x0102030405060708ull, ~0ull}}, bytes);
            break;
        }
    }

    // The count covers the entries in the data, not the distinct keys. Here it is 3, and the last
    // entry, 1 -> 30, has to be read past but must not replace 1 -> 10, leaving two entries.
    void repeatedKeyKeepsFirstValue()
    {
        U64U32 map;
        const QByteArray bytes = u64(3) + u64(1) + u32(10) + u64(2) + u32(20) + u64(1) + u32(30);
        QVERIFY(ZolEngine::decodeCache(bytes, map).ok());
        QCOMPARE(map, (U64U32{{1, 10}, {2, 20}}));
    }

    void anyNonZeroByteReadsAsTrue()
    {
        bool value = false;
        QVERIFY(ZolEngine::decodeCache(u8(0x7f), value).ok());
        QVERIFY(value);
    }

    // 100000 entries is the largest map accepted and 100001 the smallest refused, at each of the
    // three places a map can stand.
    void mapCap_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<quint64>("count");
        QTest::addColumn<bool>("accepted");

        for (const char* level : {"top", "inner", "record"}) {
            QTest::addRow("%s 100000", level) << QString(level) << quint64(100000) << true;
            QTest::addRow("%s 100001", level) << QString(level) << quint64(100001) << false;
        }
    }

    void mapCap()
    {
        QFETCH(QString, level);
        QFETCH(quint64, count);
        QFETCH(bool, accepted);

        // Every entry is present: a refusal is the cap, not a short read.
        const QByteArray map = cappedMapBytes(count);
        // A second value behind the map shows where reading stopped: it arrives as "after" when
        // the map was consumed exactly, and keeps "untouched" when the map was refused.
        const QByteArray after = str("after");
        const std::string untouched = "untouched";
        const U64U32* read = nullptr;
        CacheResult r;
        std::string next = untouched;

        // The targets start with contents of their own, so the checks can tell a target that was
        // left alone from one that was cleared before the refusal.
        U64U32 top{{1, 1}};
        std::unordered_map<quint64, U64U32> outer{{5, {}}};
        WithInnerMap record;
        if (level == "top") {
            r = ZolEngine::decodeCache(map + after, top, next);
            read = &top;
        } else if (level == "inner") {
            r = ZolEngine::decodeCache(u64(1) + u64(77) + map + after, outer, next);
            read = outer.count(77) ? &outer.at(77) : nullptr;
        } else {
            r = ZolEngine::decodeCache(u32(4) + map + after, record, next);
            read = &record.inner;
        }

        if (accepted) {
            QVERIFY2(r.ok(), qPrintable(r.message));
            QVERIFY(read);
            QCOMPARE(read->size(), std::size_t(count));
            // The last entry is checked by value as well: for 100000 entries, key 99999 must hold
            // 299997.
            QCOMPARE(read->at(count - 1), quint32((count - 1) * 3));
            QCOMPARE(next, std::string("after"));
            return;
        }
        QCOMPARE(int(r.status), int(CacheResult::DataError));
        QCOMPARE(r.message, QStringLiteral("data is too big"));
        QCOMPARE(next, untouched);
        if (level == "top")
            QCOMPARE(top, (U64U32{{1, 1}})); // refused before the target is touched
        else if (level == "inner")
            QVERIFY(outer.empty()); // the outer map was cleared, its entry never completed
        else
            QVERIFY(record.inner.empty());
    }

    // Three maps cut at every offset: the maps before the cut are complete, the
    // cut one holds the entries that ended before it, the later ones stay empty.
    void truncationSweep()
    {
        using Images = std::unordered_map<quint64, ImageInfo>;
        using Nested = std::unordered_map<quint64, U64U32>;
        const std::vector<std::pair<quint64, quint32>> aEntries{{1, 10}, {2, 20}, {3, 30}};
        const std::vector<std::pair<quint64, ImageInfo>> bEntries{
            {11, {100, ""}}, {12, {200, "/a/b.png"}}, {13, {300, "/c.jpg"}}};
        const std::vector<std::pair<quint64, U64U32>> cEntries{{21, {{1, 2}, {3, 4}}}, {22, {{5, 6}}}};

        // While the bytes are built, the offset just past each entry is recorded. These offsets
        // later decide which entries a cut must have left whole.
        QByteArray bytes;
        std::vector<int> aEnds, bEnds, cEnds;
        bytes += u64(aEntries.size());
        for (const auto& e : aEntries) {
            bytes += u64(e.first) + u32(e.second);
            aEnds.push_back(bytes.size());
        }
        const int bStart = bytes.size();
        bytes += u64(bEntries.size());
        for (const auto& e : bEntries) {
            bytes += u64(e.first) + u32(e.second.endTime) + str(QByteArray::fromStdString(e.second.imageUrl));
            bEnds.push_back(bytes.size());
        }
        // With these entries the first map ends at offset 44 (8 + 3 * 12), the second at 126 and
        // the third at 202.
        const int cStart = bytes.size();
        bytes += u64(cEntries.size());
        for (const auto& e : cEntries) {
            bytes += u64(e.first) + u64(e.second.size());
            // Writes the inner entries in a fixed key order instead of the map's own unspecified
            // one. The list has to name every inner key used in cEntries: the count written above
            // comes from the map's size, and a key left out here would make the two disagree.
            for (const auto& inner : {std::make_pair(quint64(1), quint32(2)), std::make_pair(quint64(3), quint32(4)),
                                      std::make_pair(quint64(5), quint32(6))})
                if (e.second.count(inner.first))
                    bytes += u64(inner.first) + u32(inner.second);
            cEnds.push_back(bytes.size());
        }

        // Builds the map expected after a cut: the entries whose last byte lies before it. An
        // entry ending exactly at the cut counts as complete. A cut at 80, for example, gives all
        // of the first map, only key 11 of the second and none of the third.
        auto prefix = [](const auto& entries, const std::vector<int>& ends, int cut) {
            std::unordered_map<quint64, typename std::decay_t<decltype(entries)>::value_type::second_type> m;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (ends[i] <= cut)
                    m.insert(entries[i]);
            return m;
        };

        for (int cut = 0; cut <= bytes.size(); ++cut) {
            U64U32 a;
            Images b;
            Nested c;
            const CacheResult r = ZolEngine::decodeCache(bytes.constData(), std::size_t(cut), a, b, c);
            const QByteArray where = "cut at " + QByteArray::number(cut);
            // Only the full length may succeed. Even a cut exactly between two maps fails, because
            // the next map's count is then missing.
            QVERIFY2(r.ok() == (cut == bytes.size()), where);
            if (!r.ok())
                QVERIFY2(r.status == CacheResult::ArchiveError, where);
            QVERIFY2(a == prefix(aEntries, aEnds, cut), where);
            QVERIFY2(b == prefix(bEntries, bEnds, cut), where);
            QVERIFY2(c == prefix(cEntries, cEnds, cut), where);
            if (cut > bStart + 8 && cut < bEnds.back()) // inside the second map
                QVERIFY2(a.size() == 3 && b.size() < 3 && c.empty(), where);
            if (cut < cStart)
                QVERIFY2(c.empty(), where);
        }
    }

    void hostileSizes_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");

        // The two outcomes separate the reasons for refusal: DataError when a map announces more
        // entries than the cap, ArchiveError when the bytes run out.
        const int archive = CacheResult::ArchiveError;
        const int data = CacheResult::DataError;
        const std::pair<const char*, quint64> sizes[] = {
            {"2^63", 1ull << 63}, {"2^40", 1ull << 40}, {"10^8", 100000000ull}};
        for (const auto& size : sizes) {
            const QByteArray n = u64(size.second);
            QTest::addRow("string %s", size.first) << int(StringValue) << n + "abc" << archive;
            QTest::addRow("vector<u32> %s", size.first) << int(VectorU32Value) << n + QByteArray(16, 1) << archive;
            QTest::addRow("vector<string> %s", size.first) << int(VectorStringValue) << n + str("a") << archive;
            QTest::addRow("vector<record> %s", size.first) << int(VectorRecordValue) << n + QByteArray(12, 0)
                                                          << archive;
            // A map count is held against the cap before its entries are read, so even 10^8 with a
            // single entry present is DataError. Strings and vectors of the same announced size
            // end as ArchiveError.
            QTest::addRow("map %s", size.first) << int(MapValue) << n + u64(1) + u32(1) << data;
            QTest::addRow("string in a map value %s", size.first)
                << int(StringInMapValue) << u64(1) + u64(7) + u32(9) + n + "x" << archive;
        }
        // 100000 is within the cap, so this count is accepted and the failure comes from the
        // missing entries. The one whole or partial entry that is present must not remain visible
        // in the target.
        QTest::newRow("map 100000 in 16 bytes") << int(MapValue) << u64(100000) + u64(1) << archive;
        QTest::newRow("map of records 100000 in 20 bytes")
            << int(StringInMapValue) << u64(100000) + u64(1) + u32(2) << archive;
    }

    void hostileSizes()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const auto expected = CacheResult::Status(status);
        switch (Hostile(kind)) {
        case StringValue: checkHostile<std::string>(bytes, expected); break;
        case VectorU32Value: checkHostile<std::vector<quint32>>(bytes, expected); break;
        case VectorStringValue: checkHostile<std::vector<std::string>>(bytes, expected); break;
        case VectorRecordValue: checkHostile<std::vector<ImageInfo>>(bytes, expected); break;
        case MapValue: checkHostile<U64U32>(bytes, expected); break;
        case StringInMapValue: checkHostile<std::unordered_map<quint64, ImageInfo>>(bytes, expected); break;
        }
    }

    void loadFailures()
    {
        U64U32 a{{9, 9}};
        std::string s = "kept";

        // ignoreMessage must come before the call that logs, and QtTest fails the test if the
        // message never arrives, so this also checks that a missing file is logged with exactly
        // this text.
        QTest::ignoreMessage(QtInfoMsg, "file not exists");
        CacheResult r = ZolEngine::loadCache(path("missing.data"), a, s);
        QCOMPARE(int(r.status), int(CacheResult::NotFound));
        QCOMPARE(a, (U64U32{{9, 9}}));
        QCOMPARE(s, std::string("kept"));
        QVERIFY(!QFile::exists(path("missing.data")));

        // The path exists but cannot be read as a file, which must be reported as ArchiveError and
        // not as NotFound, again with the targets unchanged.
        QVERIFY(QDir(m_dir.path()).mkpath("folder.data"));
        r = ZolEngine::loadCache(path("folder.data"), a, s);
        QCOMPARE(int(r.status), int(CacheResult::ArchiveError));
        QCOMPARE(a, (U64U32{{9, 9}}));

        // A file cut inside the second value keeps the first one whole.
        const QString cut = path("cut.data");
        // The first 20 bytes are a complete map, 4 -> 5. The string then announces 10 bytes but
        // has 3, so the map replaces the old contents while the string keeps its own.
        QVERIFY(writeBytes(cut, u64(1) + u64(4) + u32(5) + u64(10) + "abc"));
        r = ZolEngine::loadCache(cut, a, s);
        QCOMPARE(int(r.status), int(CacheResult::ArchiveError));
        QCOMPARE(a, (U64U32{{4, 5}}));
        QCOMPARE(s, std::string("kept"));
        QVERIFY(QFile::exists(cut));
    }

    void failedSaveKeepsOldFile_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<int>("status");
        QTest::newRow("a record throws while encoding") << int(RecordThrows) << int(CacheResult::DataError);
        QTest::newRow("the write runs out of room") << int(FileSizeLimit) << int(CacheResult::ArchiveError);
        QTest::newRow("the folder is missing") << int(FolderMissing) << int(CacheResult::ArchiveError);
    }

    void failedSaveKeepsOldFile()
    {
        QFETCH(int, how);
        QFETCH(int, status);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(how == FolderMissing ? "gone/cache.data" : "cache.data");
        const U64U32 before{{1, 2}};
        if (how != FolderMissing)
            QVERIFY(ZolEngine::saveCache(file, before).ok());
        // When the folder is missing this is the unreadable marker, and the same comparison after
        // the save then shows that no file was created.
        const QByteArray old = fileBytes(file);

        U64U32 big;
        for (quint64 i = 0; i < 100000; ++i)
            big.emplace(i, quint32(i));

        CacheResult r;
        if (how == RecordThrows) {
            // The map stands before the refusing record, so the failure comes after 1200008 bytes
            // of encoding and not at the very start.
            r = ZolEngine::saveCache(file, big, RefusesToSave{});
        } else if (how == FileSizeLimit) {
            rlimit saved{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            // Exceeding the limit raises SIGXFSZ, whose default action ends the process. Ignored,
            // the write fails with an error that saveCache can report.
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            // Only the soft limit is lowered, to 65536 bytes against the 1200008 the map needs.
            // The hard limit stays, so the process may raise the soft one again afterwards.
            small.rlim_cur = 64 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            r = ZolEngine::saveCache(file, big);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            r = ZolEngine::saveCache(file, big);
        }

        QCOMPARE(int(r.status), int(status));
        QVERIFY(!r.message.isEmpty());
        QCOMPARE(fileBytes(file), old);
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, how == FolderMissing ? QStringList() : QStringList{"cache.data"});

        U64U32 loaded;
        if (how != FolderMissing) {
            QVERIFY(ZolEngine::loadCache(file, loaded).ok());
            QCOMPARE(loaded, before);
        }
    }

    // A save on a nearly full disk, with little room left for the file: it
    // fails and leaves the old file byte for byte, or succeeds with all of the
    // new one. One new file is smaller than Qt's write buffer, so only the
    // final flush can fail; the other is written in several pieces.
    void saveOnANearlyFullDisk_data() { ChildProcess::addFillLevelRows(); }

    void saveOnANearlyFullDisk()
    {
        QFETCH(int, level);
        QFETCH(int, offset);

        // A file of n entries takes 8 + 12 * n bytes: 12008 for the small one and 240008 for the
        // large one, against 128 for the old file.
        for (const quint64 count : {quint64(1000), quint64(20000)}) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString file = dir.filePath("cache.data");
            QVERIFY(ZolEngine::saveCache(file, countingMap(10, 1)).ok());
            const QByteArray old = fileBytes(file);
            const U64U32 after = countingMap(count, 7);
            const std::string encoded = ZolEngine::encodeCache(after);
            const QByteArray complete(encoded.data(), int(encoded.size()));

            const qint64 room = ChildProcess::roomFor(level, offset, old.size(), complete.size());
            const int saved = ChildProcess::runWithFileSizeLimit(
                room, [&] { return ZolEngine::saveCache(file, after).ok() ? 0 : 1; });

            // The outcome must follow from the room alone: room for exactly the full size is
            // enough, and one byte less must fail with the old file intact. In both cases no copy
            // may be left beside it.
            QCOMPARE(saved, room >= complete.size() ? 0 : 1);
            QCOMPARE(fileBytes(file), saved == 0 ? complete : old);
            QCOMPARE(entries(dir), QStringList{"cache.data"});
        }
    }

    // A save killed after naming its copy and before renaming it leaves the
    // copy; the next load or save of that file removes it and nothing else.
    void staleCopiesGoOnLoadAndSave_data()
    {
        QTest::addColumn<bool>("byLoad");
        QTest::newRow("load") << true;
        QTest::newRow("save") << false;
    }

    void staleCopiesGoOnLoadAndSave()
    {
        QFETCH(bool, byLoad);

        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        QVERIFY(dir.isValid() && elsewhere.isValid());
        const QString file = dir.filePath("cache.data");
        QVERIFY(ZolEngine::saveCache(file, countingMap(100, 3)).ok());
        const QByteArray full = fileBytes(file);

        // A copy is recognised by the file's full name, a dot and exactly six letters or digits.
        for (const char* stale : {"cache.data.AbCdEf", "cache.data.x1Y2z3"})
            QVERIFY(writeBytes(dir.filePath(stale), full));
        // Each name misses that pattern in one way: five characters, seven, a dash among them, a
        // four-letter ending, no dot before the suffix, or another file's name.
        const QStringList others{"cache.data.AbCdE", "cache.data.AbCdEfG", "cache.data.Ab-dEf", "cache.data.part",
                                 "cache.dataXAbCdEf", "other.data.AbCdEf"};
        for (const QString& name : others)
            QVERIFY(writeBytes(dir.filePath(name), "keep"));
        const QString target = elsewhere.filePath("target");
        QVERIFY(writeBytes(target, "linked"));
        // The link and the folder do have matching names, so they have to survive because of what
        // they are. The target is checked as well, since following the link would damage a file
        // outside the folder.
        QVERIFY(QFile::link(target, dir.filePath("cache.data.LiNkEd")));
        QVERIFY(QDir(dir.path()).mkdir("cache.data.FoLdEr"));

        U64U32 loaded;
        if (byLoad)
            QVERIFY(ZolEngine::loadCache(file, loaded).ok());
        else
            QVERIFY(ZolEngine::saveCache(file, countingMap(100, 3)).ok());

        QStringList expected = others + QStringList{"cache.data", "cache.data.FoLdEr", "cache.data.LiNkEd"};
        expected.sort();
        QCOMPARE(entries(dir), expected);
        QCOMPARE(fileBytes(file), full);
        QCOMPARE(fileBytes(target), QByteArray("linked"));
    }

    // Another process in the middle of a save holds the lock file: its copy
    // stays until that process is gone.
    void copyOfARunningSaveStays()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("cache.data");
        QVERIFY(ZolEngine::saveCache(file, countingMap(10, 1)).ok());
        const QString copy = file + ".RuNnIn";

        // The pipe tells the parent that the child holds the lock and has written its copy;
        // without it the loads below could run too early.
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        // The child keeps the lock until it is killed, and its lock object is never destroyed. The
        // lock file therefore outlives the process, and the last load has to recognise that its
        // owner is gone.
        const pid_t saver = ChildProcess::start([&]() -> int {
            QLockFile lock(file + ".lock");
            if (!lock.tryLock(0) || !writeBytes(copy, fileBytes(file)))
                return 1;
            if (::write(ready[1], "r", 1) != 1)
                return 2;
            for (;;)
                ::pause();
        });
        QVERIFY(saver > 0);
        ::close(ready[1]);
        char signal = 0;
        // The parent has closed its own write end, so a child that exits early makes read return 0
        // here instead of blocking forever.
        const bool started = ::read(ready[0], &signal, 1) == 1;
        ::close(ready[0]);
        if (!started)
            ChildProcess::waitFor(saver);
        QVERIFY(started);

        U64U32 loaded;
        QVERIFY(ZolEngine::loadCache(file, loaded).ok());
        QVERIFY(QFile::exists(copy));
        // A save waits a while for the other one, then goes ahead without the lock.
        QVERIFY(ZolEngine::saveCache(file, countingMap(20, 2)).ok());
        QVERIFY(QFile::exists(copy));

        ::kill(saver, SIGKILL);
        QCOMPARE(ChildProcess::waitFor(saver), -1);
        QVERIFY(ZolEngine::loadCache(file, loaded).ok());
        QCOMPARE(loaded, countingMap(20, 2));
        // Both the copy and the dead process's lock file must be gone by now.
        QCOMPARE(entries(dir), QStringList{"cache.data"});
    }

    // Loads that clean up never remove the copy of a save running in another thread.
    void savesAndLoadsFromThreads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("cache.data");
        constexpr int kThreads = 4;
        constexpr int kRounds = 40;
        // Four versions of 200, 500, 800 and 1100 entries, each with its own factor. A load must
        // give exactly one of them; a mixture of two saves would match none.
        std::vector<U64U32> versions;
        for (int t = 0; t < kThreads; ++t)
            versions.push_back(countingMap(quint64(200 + 300 * t), quint32(t + 1)));
        QVERIFY(ZolEngine::saveCache(file, versions[0]).ok());

        // The threads only count failures. The QtTest checks run on the main thread after the
        // joins, as they work by returning from the test function.
        std::atomic<int> failedSaves{0};
        std::atomic<int> badLoads{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i)
                    if (!ZolEngine::saveCache(file, versions[std::size_t(t)]).ok())
                        ++failedSaves;
            });
            threads.emplace_back([&, t] {
                // Each loading thread plants its own stale copy, with a suffix of six letters such
                // as StAlEa, so every load has something to clean up while saves are under way.
                const QString stale = file + ".StAlE" + QChar('a' + t);
                for (int i = 0; i < kRounds; ++i) {
                    writeBytes(stale, "x");
                    U64U32 loaded;
                    if (!ZolEngine::loadCache(file, loaded).ok()
                        || std::find(versions.begin(), versions.end(), loaded) == versions.end())
                        ++badLoads;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();

        QCOMPARE(failedSaves.load(), 0);
        QCOMPARE(badLoads.load(), 0);
        U64U32 loaded;
        // A last load clears any stale copy written after the final cleanup of another thread, so
        // the listing below is predictable.
        QVERIFY(ZolEngine::loadCache(file, loaded).ok());
        QCOMPARE(entries(dir), QStringList{"cache.data"});
    }

    // A save streams the encoding into the file: the bytes are those of the
    // whole encoding, and no allocation along the way is near its size.
    void saveStreamsTheEncoding_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("textSize");
        QTest::newRow("100000 entries") << 100000 << 0;
        // Three strings of about 1.5 pieces encode to about 4.5 pieces, and a quarter of that is
        // about 1.1. A buffer of one piece stays below the bound, while a buffered copy of a whole
        // string would exceed it.
        QTest::newRow("strings longer than a write piece") << 4 << int(3 * ZolEngine::kCacheWritePiece / 2);
    }

    void saveStreamsTheEncoding()
    {
        QFETCH(int, entries);
        QFETCH(int, textSize);

        const U64U32 map = countingMap(quint64(entries), 3);
        std::vector<std::string> texts;
        for (int i = 0; i < 3; ++i)
            texts.push_back(std::string(std::size_t(textSize + i), char('a' + i)));
        // Encoded before the probe opens, because encodeCache builds the whole result in memory
        // and would itself break the bound.
        const std::string encoded = ZolEngine::encodeCache(map, texts, quint32(0xA1B2C3D4));

        const QString file = path("streamed.data");
        std::size_t largest = 0;
        {
            AllocationProbe probe;
            QVERIFY(ZolEngine::saveCache(file, map, texts, quint32(0xA1B2C3D4)).ok());
            largest = probe.largest();
        }
        QVERIFY2(largest < encoded.size() / 4, qPrintable(QString::number(largest)));
        QCOMPARE(fileBytes(file), QByteArray(encoded.data(), int(encoded.size())));
    }

    void saveReplacesWholeFile()
    {
        const QString file = path("replace.data");
        // The old file is longer than the 20 bytes of the new one, so any remainder of it would
        // show up in the comparison.
        QVERIFY(writeBytes(file, QByteArray(100, 'z')));
        QVERIFY(ZolEngine::saveCache(file, U64U32{{5, 7}}).ok());
        QCOMPARE(fileBytes(file), u64(1) + u64(5) + u32(7));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated moc code has to be included below,
// after the class definition.
ZOL_ENGINE_TEST_GUILESS_MAIN(CacheArchiveTest)
#include "tst_cache_archive.moc"
