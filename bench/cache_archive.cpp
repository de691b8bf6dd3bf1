// Save and load of a 100000-entry map through the engine's cache archive
// against bare cereal binary archives on the same data and the same folder.
// Prints the time ratio per map shape; the goal is at most 1.2.
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CacheArchive.h"

namespace {

// Value type of the second map shape. cereal calls the one serialize member both to write and to
// read, so the field order there is also the order of the bytes in the file.
struct ImageInfo
{
    quint32 endTime = 0;
    std::string imageUrl;

    template <class Archive> void serialize(Archive& ar) { ar(endTime, imageUrl); }
};

// Loads into a fresh map and compares only the entry counts, so a wrong key or value would go
// unnoticed.
template <class Map> bool engineRound(const QString& path, const Map& map)
{
    Map loaded;
    return ZolEngine::saveCache(path, map).ok() && ZolEngine::loadCache(path, loaded).ok()
           && loaded.size() == map.size();
}

template <class Map> bool cerealRound(const std::string& path, const Map& map)
{
    {
        // The inner scope closes the stream before the file is opened again; without it, buffered
        // bytes might not be on disk for the read.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        cereal::BinaryOutputArchive ar(out);
        ar(map);
    }
    Map loaded;
    std::ifstream in(path, std::ios::binary);
    cereal::BinaryInputArchive ar(in);
    ar(loaded);
    return loaded.size() == map.size();
}

// A failed round ends the process with code 1, so its time never enters a median.
double millis(const std::function<bool()>& round)
{
    const auto start = std::chrono::steady_clock::now();
    if (!round()) {
        std::fprintf(stderr, "round failed\n");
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

template <class Map> double compare(const char* name, const QDir& dir, const Map& map)
{
    const QString enginePath = dir.filePath(QStringLiteral("engine.data"));
    const std::string cerealPath = dir.filePath(QStringLiteral("cereal.data")).toStdString();
    std::vector<double> engine, bare;
    // Both warm-up times are dropped; they also create the files, so each timed round overwrites
    // an existing one.
    millis([&] { return engineRound(enginePath, map); }); // warm-up
    millis([&] { return cerealRound(cerealPath, map); });
    // The sides alternate within each pass, so a slow spell tends to hit both.
    for (int i = 0; i < 21; ++i) {
        engine.push_back(millis([&] { return engineRound(enginePath, map); }));
        bare.push_back(millis([&] { return cerealRound(cerealPath, map); }));
    }
    const double ratio = median(engine) / median(bare);
    std::printf("%-28s engine %8.3f ms   cereal %8.3f ms   ratio %.2f (%s)\n", name, median(engine), median(bare),
                ratio, ratio <= 1.2 ? "goal met" : "goal missed");
    return ratio;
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
        // Multiplying by 7919 spreads the keys but keeps them distinct: the last is 99999 * 7919 =
        // 791892081.
        masks.emplace(i * 7919, i);
        images.emplace(i * 7919, ImageInfo{quint32(i), "/activity/images/" + std::to_string(i) + ".png"});
    }

    std::printf("save and load of a %llu-entry map, median of 21 rounds\n", static_cast<unsigned long long>(entries));
    const double r1 = compare("map<u64, u64>", dir, masks);
    const double r2 = compare("map<u64, {u32, string}>", dir, images);
    // Exit code 2 means a missed goal, as opposed to 1 for a failure. The limit 1.2 is repeated in
    // compare's verdict, so change both together.
    return (r1 <= 1.2 && r2 <= 1.2) ? 0 : 2;
}
