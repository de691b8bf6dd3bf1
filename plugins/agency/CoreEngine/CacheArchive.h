#pragma once

// Cache files of the notification managers: cereal binary archives without a
// header, holding the managers' values one after the other, little-endian,
// exactly as cereal::BinaryOutputArchive writes them.
//
// Records give cereal a serialize (or save and load) template, as usual.
// Writing goes through CacheOutputArchive, which writes the bytes that
// cereal::BinaryOutputArchive would, in pieces of at most kCacheWritePiece
// bytes: a save streams them into the file and never holds the whole
// encoding. Reading goes through CacheInputArchive, which reads the same
// bytes from memory and checks every size read from the file before anything
// is allocated for it:
// - a map holds at most kCacheMapMaxEntries entries at each level
//   ("data is too big" otherwise, the target untouched); every std::unordered_map
//   read through the archive, inner maps and maps inside records included, goes
//   through loadCappedUnorderedMap;
// - a string or vector longer than the bytes left fails as a short read
//   (cereal::Exception), the target untouched.
//
// A failure ends the reading at the value that failed; values read before it
// keep what was read, a map keeps the entries inserted so far.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cereal/archives/binary.hpp>
#include <cereal/cereal.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/unordered_map.hpp>
#include <cereal/types/vector.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zolcoreengine_export.h"

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "cache files are little-endian, written in native order");

namespace ZolEngine {

// Most entries a stored map may hold, at each level of a map of maps.
constexpr std::uint64_t kCacheMapMaxEntries = 100000;

// Most bytes CacheOutputArchive holds before it hands them on.
constexpr std::size_t kCacheWritePiece = 64 * 1024;

// Writes what cereal::BinaryOutputArchive writes, handing the bytes to `drain`
// in order, in pieces of at most kCacheWritePiece bytes, the last one on
// finish(). Throws cereal::Exception once drain returned false.
class CacheOutputArchive : public cereal::OutputArchive<CacheOutputArchive, cereal::AllowEmptyClassElision>
{
public:
    using Drain = std::function<bool(const char* data, std::size_t size)>;

    explicit CacheOutputArchive(Drain drain)
        : cereal::OutputArchive<CacheOutputArchive, cereal::AllowEmptyClassElision>(this),
          m_drain(std::move(drain)), m_buffer(new char[kCacheWritePiece]), m_pos(m_buffer.get())
    {
    }

    void saveBinary(const void* data, std::uint64_t size)
    {
        if (size <= room()) {
            if (size)
                std::memcpy(m_pos, data, std::size_t(size));
            m_pos += size;
            return;
        }
        saveLarge(static_cast<const char*>(data), size);
    }

    // Hands on what is still held.
    void finish() { drainHeld(); }

private:
    std::uint64_t room() const { return std::uint64_t(m_buffer.get() + kCacheWritePiece - m_pos); }

    void saveLarge(const char* data, std::uint64_t size)
    {
        while (size) {
            if (!room())
                drainHeld();
            const std::size_t part = std::size_t(std::min(size, room()));
            std::memcpy(m_pos, data, part);
            m_pos += part;
            data += part;
            size -= part;
        }
    }

    void drainHeld()
    {
        const std::size_t held = std::size_t(m_pos - m_buffer.get());
        m_pos = m_buffer.get();
        if (held && !m_drain(m_buffer.get(), held))
            throw cereal::Exception("Failed to write " + std::to_string(held) + " bytes to the output");
    }

    Drain m_drain;
    std::unique_ptr<char[]> m_buffer;
    char* m_pos;
};

template <class T>
std::enable_if_t<std::is_arithmetic<T>::value> CEREAL_SAVE_FUNCTION_NAME(CacheOutputArchive& ar, const T& value)
{
    ar.saveBinary(std::addressof(value), sizeof(T));
}

template <class T> void CEREAL_SERIALIZE_FUNCTION_NAME(CacheOutputArchive& ar, cereal::NameValuePair<T>& item)
{
    ar(item.value);
}

template <class T> void CEREAL_SERIALIZE_FUNCTION_NAME(CacheOutputArchive& ar, cereal::SizeTag<T>& tag)
{
    ar(tag.size);
}

template <class T> void CEREAL_SAVE_FUNCTION_NAME(CacheOutputArchive& ar, const cereal::BinaryData<T>& data)
{
    ar.saveBinary(data.data, data.size);
}

// Reads what cereal::BinaryOutputArchive writes, from a buffer that must
// outlive the archive. Throws cereal::Exception when data runs short.
class CacheInputArchive : public cereal::InputArchive<CacheInputArchive, cereal::AllowEmptyClassElision>
{
public:
    CacheInputArchive(const char* data, std::size_t size)
        : cereal::InputArchive<CacheInputArchive, cereal::AllowEmptyClassElision>(this),
          m_pos(data), m_end(data ? data + size : data)
    {
    }

    std::size_t bytesLeft() const { return std::size_t(m_end - m_pos); }

    void loadBinary(void* out, std::uint64_t size)
    {
        const char* bytes = consume(size);
        if (size)
            std::memcpy(out, bytes, std::size_t(size));
    }

    // The next `size` bytes, in place.
    const char* consume(std::uint64_t size)
    {
        if (size > bytesLeft())
            throwShortRead(size, "bytes");
        const char* at = m_pos;
        m_pos += size;
        return at;
    }

    // Fails unless `count` items of at least `itemSize` bytes each fit in what is left.
    void requireItems(std::uint64_t count, std::size_t itemSize)
    {
        if (itemSize && count > bytesLeft() / itemSize)
            throwShortRead(count, "items");
    }

private:
    [[noreturn]] void throwShortRead(std::uint64_t wanted, const char* what) const
    {
        throw cereal::Exception("Failed to read " + std::to_string(wanted) + " " + what
                                + " from input stream! Bytes left " + std::to_string(bytesLeft()));
    }

    const char* m_pos;
    const char* m_end;
};

namespace cache_detail {

// Fewest bytes one stored value of the type takes; bounds the counts read.
template <typename T, typename = void> struct MinEncodedSize : std::integral_constant<std::size_t, 1>
{
};
template <typename T>
struct MinEncodedSize<T, std::enable_if_t<std::is_arithmetic<T>::value>>
    : std::integral_constant<std::size_t, sizeof(T)>
{
};
template <typename C, typename Tr, typename A>
struct MinEncodedSize<std::basic_string<C, Tr, A>> : std::integral_constant<std::size_t, sizeof(cereal::size_type)>
{
};
template <typename T, typename A>
struct MinEncodedSize<std::vector<T, A>> : std::integral_constant<std::size_t, sizeof(cereal::size_type)>
{
};
template <typename K, typename V, typename H, typename E, typename A>
struct MinEncodedSize<std::unordered_map<K, V, H, E, A>>
    : std::integral_constant<std::size_t, sizeof(cereal::size_type)>
{
};

} // namespace cache_detail

// Binary primitives of the archive, found by argument-dependent lookup.
template <class T>
std::enable_if_t<std::is_arithmetic<T>::value> CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar, T& value)
{
    ar.loadBinary(std::addressof(value), sizeof(T));
}

// Any byte other than 0 reads as true: a bool never holds another value.
inline void CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar, bool& value)
{
    value = *ar.consume(1) != 0;
}

template <class T> void CEREAL_SERIALIZE_FUNCTION_NAME(CacheInputArchive& ar, cereal::NameValuePair<T>& item)
{
    ar(item.value);
}

template <class T> void CEREAL_SERIALIZE_FUNCTION_NAME(CacheInputArchive& ar, cereal::SizeTag<T>& tag)
{
    ar(tag.size);
}

template <class T> void CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar, cereal::BinaryData<T>& data)
{
    ar.loadBinary(data.data, data.size);
}

inline void CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar, std::string& text)
{
    cereal::size_type size = 0;
    ar(cereal::make_size_tag(size));
    const char* bytes = ar.consume(size);
    text.assign(bytes, std::size_t(size));
}

template <class T, class A>
std::enable_if_t<!std::is_same<T, bool>::value> CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar,
                                                                           std::vector<T, A>& items)
{
    cereal::size_type count = 0;
    ar(cereal::make_size_tag(count));
    ar.requireItems(count, cache_detail::MinEncodedSize<T>::value);
    if constexpr (std::is_arithmetic<T>::value) {
        items.resize(std::size_t(count));
        ar.loadBinary(items.data(), count * sizeof(T));
    } else {
        // Grows with what is actually read, never ahead of it.
        items.clear();
        for (cereal::size_type i = 0; i < count; ++i) {
            T item;
            ar(item);
            items.push_back(std::move(item));
        }
    }
}

template <class A> void CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar, std::vector<bool, A>& items)
{
    cereal::size_type count = 0;
    ar(cereal::make_size_tag(count));
    ar.requireItems(count, sizeof(bool));
    items.resize(std::size_t(count));
    for (cereal::size_type i = 0; i < count; ++i)
        items[std::size_t(i)] = *ar.consume(1) != 0;
}

// The loader of every stored map: refuses more than kCacheMapMaxEntries entries
// with std::runtime_error "data is too big" before touching the target; otherwise
// clears it and inserts the entries one by one, the first of a repeated key winning.
template <class K, class V, class H, class E, class A>
void loadCappedUnorderedMap(CacheInputArchive& ar, std::unordered_map<K, V, H, E, A>& map)
{
    cereal::size_type count = 0;
    ar(cereal::make_size_tag(count));
    if (count > kCacheMapMaxEntries)
        throw std::runtime_error("data is too big");
    map.clear();
    constexpr std::size_t entrySize =
        cache_detail::MinEncodedSize<K>::value + cache_detail::MinEncodedSize<V>::value;
    map.reserve(std::size_t(std::min<std::uint64_t>(count, ar.bytesLeft() / entrySize)));
    auto hint = map.begin();
    for (cereal::size_type i = 0; i < count; ++i) {
        K key{};
        V value{};
        ar(key);
        ar(value);
        hint = map.emplace_hint(hint, std::move(key), std::move(value));
    }
}

template <class K, class V, class H, class E, class A>
void CEREAL_LOAD_FUNCTION_NAME(CacheInputArchive& ar, std::unordered_map<K, V, H, E, A>& map)
{
    loadCappedUnorderedMap(ar, map);
}

// Outcome of a cache read or write. ArchiveError: the archive failed (data ran
// short or a size could not be right, the file could not be opened, read or
// written); DataError: any other exception ("data is too big", a failed
// allocation, an exception of a record).
struct CacheResult
{
    enum Status { Ok, NotFound, ArchiveError, DataError };

    Status status = Ok;
    QString message;

    bool ok() const { return status == Ok; }
};

namespace cache_detail {

template <class Body> CacheResult guarded(Body&& body)
{
    try {
        body();
        return CacheResult{};
    } catch (const cereal::Exception& e) {
        return CacheResult{CacheResult::ArchiveError, QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        return CacheResult{CacheResult::DataError, QString::fromUtf8(e.what())};
    }
}

// The whole file; NotFound (and "file not exists" logged at information level)
// when there is none, ArchiveError when it cannot be read. Removes the
// temporary copies that killed saves left beside it.
ZOLCOREENGINE_EXPORT CacheResult readCacheFile(const QString& path, QByteArray& bytes);
// Hands `size` bytes at `data` to `sink` (a ZolSafeFile sink), in parts it
// can take; false once a write failed.
using CacheSink = std::function<bool(const char* data, qint64 size)>;
ZOLCOREENGINE_EXPORT bool drainTo(const CacheSink& sink, const char* data, std::size_t size);
// Replaces the file through ZolSafeFile by what `encode` gives its sink; the
// old file stays as it was unless the whole write succeeded. `encode` returns
// false when it failed, having set its own result.
ZOLCOREENGINE_EXPORT CacheResult writeCacheFile(const QString& path,
                                                const std::function<bool(const CacheSink& sink)>& encode);
// Replaces the file by `size` bytes at `data` in the same way.
ZOLCOREENGINE_EXPORT CacheResult writeCacheFile(const QString& path, const char* data, std::size_t size);

} // namespace cache_detail

// The bytes of the values, in order. Throws what the archive or a record throws.
template <class... Values> std::string encodeCache(const Values&... values)
{
    std::string bytes;
    CacheOutputArchive ar([&bytes](const char* data, std::size_t size) {
        bytes.append(data, size);
        return true;
    });
    ar(values...);
    ar.finish();
    return bytes;
}

// Reads the values, in order, from `size` bytes at `data`. Bytes after the
// last value are ignored.
template <class... Values> CacheResult decodeCache(const char* data, std::size_t size, Values&... values)
{
    return cache_detail::guarded([&] {
        CacheInputArchive ar(data, size);
        ar(values...);
    });
}

template <class... Values> CacheResult decodeCache(const QByteArray& bytes, Values&... values)
{
    return decodeCache(bytes.constData(), std::size_t(bytes.size()), values...);
}

// A manager's load routine: reads the values, in order, from the file at
// `path`. A missing file logs "file not exists" and leaves every value as it
// was; nothing else is logged.
template <class... Values> CacheResult loadCache(const QString& path, Values&... values)
{
    QByteArray bytes;
    const CacheResult read = cache_detail::readCacheFile(path, bytes);
    if (!read.ok())
        return read;
    return decodeCache(bytes, values...);
}

// A manager's save routine: writes the values, in order, as the whole file at
// `path`. On any failure the file keeps its previous content.
template <class... Values> CacheResult saveCache(const QString& path, const Values&... values)
{
    CacheResult encoded;
    bool drained = true;
    const CacheResult written = cache_detail::writeCacheFile(path, [&](const cache_detail::CacheSink& sink) {
        encoded = cache_detail::guarded([&] {
            CacheOutputArchive ar([&](const char* data, std::size_t size) {
                drained = cache_detail::drainTo(sink, data, size);
                return drained;
            });
            ar(values...);
            ar.finish();
        });
        return encoded.ok();
    });
    // A failed write is the file's error; otherwise a failed encoding is the record's.
    if (!drained || encoded.ok())
        return written;
    return encoded;
}

} // namespace ZolEngine

// Lets records with split save and load templates pair the two archives.
namespace cereal {
namespace traits {
namespace detail {
template <> struct get_output_from_input<ZolEngine::CacheInputArchive>
{
    using type = ZolEngine::CacheOutputArchive;
};
template <> struct get_input_from_output<ZolEngine::CacheOutputArchive>
{
    using type = ZolEngine::CacheInputArchive;
};
} // namespace detail
} // namespace traits
} // namespace cereal
