// Save and load of a 100000-entry map through the engine's cache archive
// against bare cereal binary archives on the same data and the same folder.
//
// Saves compare like with like: the engine's save (streamed into a new file,
// synced, renamed over the old one) against a bare durable save
// (cereal into a file stream on a new file, synced, renamed). Loads are timed
// apart: the engine's load against cereal reading a file stream. The two sides
// alternate which goes first; each figure is the median of the per-pair time
// ratios, engine over bare, printed with its goal.
#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CacheArchive.h"
#include "Goals.h"

namespace {

constexpr int kPairs = 21;

// Value type of the second map shape. cereal calls the one serialize member both to write and to
// read, so the field order there is also the order of the bytes in the file.
struct ImageInfo
{
    quint32 endTime = 0;
    std::string imageUrl;

    template <class Archive> void serialize(Archive& ar) { ar(endTime, imageUrl); }
};

template <class Map> bool engineSave(const QString& path, const Map& map)
{
    return ZolEngine::saveCache(path, map).ok();
}

template <class Map> bool engineLoad(const QString& path, const Map& map)
{
    Map loaded;
    return ZolEngine::loadCache(path, loaded).ok() && loaded.size() == map.size();
}

bool syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

template <class Map> bool bareSave(const std::string& path, const Map& map)
{
    const std::string copy = path + ".new";
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        cereal::BinaryOutputArchive ar(out);
        ar(map);
        out.flush();
        if (!out)
            return false;
    }
    return syncFile(copy) && std::rename(copy.c_str(), path.c_str()) == 0;
}

template <class Map> bool bareLoad(const std::string& path, const Map& map)
{
    Map loaded;
    std::ifstream in(path, std::ios::binary);
    cereal::BinaryInputArchive ar(in);
    ar(loaded);
    return loaded.size() == map.size();
}

double millis(const std::function<bool()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "a save or load failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. Needs at least one value; 21
// samples give index 10, the true middle.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures
{
    double save = 0;
    double load = 0;
};

// Median ratio of engine time over bare time, the pairs alternating the side that goes first.
double compareRuns(const std::function<bool()>& engine, const std::function<bool()>& bare, double* engineMs,
                   double* bareMs)
{
    millis(engine); // warm-up
    millis(bare);
    std::vector<double> engineTimes, bareTimes, ratios;
    for (int i = 0; i < kPairs; ++i) {
        double e = 0, b = 0;
        if (i % 2 == 0) {
            e = millis(engine);
            b = millis(bare);
        } else {
            b = millis(bare);
            e = millis(engine);
        }
        engineTimes.push_back(e);
        bareTimes.push_back(b);
        ratios.push_back(e / b);
    }
    *engineMs = median(engineTimes);
    *bareMs = median(bareTimes);
    return median(ratios);
}

template <class Map> Figures compare(const char* name, const QDir& dir, const Map& map)
{
    const QString enginePath = dir.filePath(QStringLiteral("engine.data"));
    const std::string barePath = dir.filePath(QStringLiteral("bare.data")).toStdString();
    Figures figures;
    double e = 0, b = 0;
    figures.save = compareRuns([&] { return engineSave(enginePath, map); }, [&] { return bareSave(barePath, map); }, &e,
                               &b);
    std::printf("%-26s durable save: engine %8.3f ms, bare %8.3f ms\n", name, e, b);
    figures.load = compareRuns([&] { return engineLoad(enginePath, map); }, [&] { return bareLoad(barePath, map); }, &e,
                               &b);
    std::printf("%-26s load:         engine %8.3f ms, bare %8.3f ms\n", name, e, b);
    return figures;
}

} // namespace

int main()
{
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    const QDir dir(tmp.path());
    constexpr quint64 entries = 100000;

    std::unordered_map<quint64, quint64> masks;
    std::unordered_map<quint64, ImageInfo> images;
    for (quint64 i = 0; i < entries; ++i) {
        masks.emplace(i * 7919, i);
        images.emplace(i * 7919, ImageInfo{quint32(i), "/activity/images/" + std::to_string(i) + ".png"});
    }

    std::printf("%llu-entry maps, medians of %d alternating pairs\n", static_cast<unsigned long long>(entries), kPairs);
    const Figures plain = compare("map<u64, u64>", dir, masks);
    const Figures records = compare("map<u64, {u32, string}>", dir, images);
    bench::Goals goals;
    goals.atMost("cache archive save engine/bare, map<u64, u64>", plain.save, 0.8);
    goals.atMost("cache archive save engine/bare, map<u64, {u32, string}>", records.save, 0.8);
    goals.atMost("cache archive load engine/bare, map<u64, u64>", plain.load, 1.2);
    goals.atMost("cache archive load engine/bare, map<u64, {u32, string}>", records.load, 1.2);
    return goals.exitCode();
}
