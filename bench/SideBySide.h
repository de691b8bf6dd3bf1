#pragma once

// The store's layer against bare SQLCipher: a bare file opened as the store
// opens its own, and timing of both sides in alternating blocks.

#include <sqlcipher/sqlite3.h>

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AvatarManagerPrivate.h"

namespace bench {

// A bare connection of the store's kind: its key, cipher_compatibility 3,
// WAL, synchronous=FULL, foreign keys; then `create` is run.
inline sqlite3* openLikeStore(const QString& path, const char* create)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, AvatarManagerPrivate::kBusyTimeoutMs);
    const char* key = AvatarManagerPrivate::kDefaultPassPhrase;
    sqlite3_key(db, key, int(strlen(key)));
    sqlite3_exec(db, "PRAGMA cipher_compatibility = 3;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, create, nullptr, nullptr, nullptr);
    return db;
}

// Runs statements first..last-1 of one kind on side and adds the time taken.
template <class Side, class Step>
bool timeBlock(Side& side, int first, int last, qint64& total, Step step)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = first; i < last; ++i) {
        if (!step(side, i))
            return false;
    }
    total += timer.nsecsElapsed();
    return true;
}

// Statements 0..count-1 of one kind on both sides, in blocks that alternate
// between them, so that a slow spell of the machine falls on both; `round`
// picks the side that starts. `ratios`, when given, gets the bare time over
// the layer's time of every pair of blocks.
template <class Layer, class Bare, class Step>
bool timeKind(Layer& layer, Bare& bare, int count, int block, int round, qint64& layerTotal, qint64& bareTotal,
              Step step, std::vector<double>* ratios = nullptr)
{
    for (int first = 0; first < count; first += block) {
        const int last = first + block;
        const bool layerFirst = (first / block + round) % 2 == 0;
        qint64 layerTime = 0;
        qint64 bareTime = 0;
        const bool ok = layerFirst ? timeBlock(layer, first, last, layerTime, step)
                                         && timeBlock(bare, first, last, bareTime, step)
                                   : timeBlock(bare, first, last, bareTime, step)
                                         && timeBlock(layer, first, last, layerTime, step);
        if (!ok)
            return false;
        layerTotal += layerTime;
        bareTotal += bareTime;
        if (ratios && layerTime > 0)
            ratios->push_back(double(bareTime) / double(layerTime));
    }
    return true;
}

// The middle value; 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace bench
