#pragma once

// Wire encoding shared by every message of the proxy: big-endian integers,
// length-prefixed UTF-8 text and bytes, counted lists and maps, and records.
// Reading is bounds-checked and sticky: after the first failure every read
// fails, and no length read from the input can allocate past the input's end.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace zol::wire {

class Reader {
public:
    // The reader points into the bytes: they must outlive it.
    explicit Reader(const QByteArray& bytes) : m_data(bytes.constData()), m_size(bytes.size()) {}
    // Rejects a temporary at compile time, since its buffer would be gone before the first take().
    explicit Reader(QByteArray&&) = delete;
    Reader(const char* data, int size) : m_data(data), m_size(size) {}

    bool ok() const { return m_ok; }
    int remaining() const { return m_ok ? m_size - m_pos : 0; }
    // Also true after a failure, because remaining() is then 0; check ok() to tell a complete
    // decode from a broken one.
    bool atEnd() const { return remaining() == 0; }
    void fail() { m_ok = false; }

    // Takes n raw bytes, or fails when fewer are left.
    const char* take(int n)
    {
        // Comparing with the bytes left, instead of adding n to m_pos, keeps a huge n from
        // overflowing int.
        if (!m_ok || n < 0 || n > m_size - m_pos) {
            m_ok = false;
            return nullptr;
        }
        const char* p = m_data + m_pos;
        m_pos += n;
        return p;
    }

    // Reads a count that must not exceed what the rest of the input can hold.
    bool readCount(quint32& count, int minElementSize = 1)
    {
        const char* p = take(4);
        if (!p)
            return false;
        count = qFromBigEndian<quint32>(p);
        // With 9 bytes left and a minimum of 2 per element, a count of 4 passes and 5 fails,
        // before the caller reserves or loops on it.
        if (minElementSize > 0 && count > quint32(remaining() / minElementSize)) {
            m_ok = false;
            return false;
        }
        return true;
    }

private:
    const char* m_data;
    int m_size;
    int m_pos = 0;
    bool m_ok = true;
};

class Writer {
public:
    void put(const void* p, int n) { m_bytes.append(static_cast<const char*>(p), n); }
    const QByteArray& bytes() const { return m_bytes; }
    // Moves the buffer out, so call it last.
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Records carry their own field list (see MessageMacros.h).
struct Record {};

template <class T>
constexpr bool isRecord = std::is_base_of_v<Record, T>;

// --- integers, bool, enums, double -------------------------------------
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
inline void write(Writer& w, T v)
{
    char buf[sizeof(T)];
    qToBigEndian<T>(v, buf);
    w.put(buf, sizeof(T));
}
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
inline bool read(Reader& r, T& v)
{
    const char* p = r.take(sizeof(T));
    if (!p)
        return false;
    v = qFromBigEndian<T>(p);
    return true;
}
inline void write(Writer& w, bool v) { write<quint8>(w, v ? 1 : 0); }
inline bool read(Reader& r, bool& v)
{
    quint8 b = 0;
    if (!read(r, b))
        return false;
    // Any non-zero byte reads as true, though write() produces only 0 or 1.
    v = b != 0;
    return true;
}
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
inline void write(Writer& w, T v) { write(w, static_cast<std::underlying_type_t<T>>(v)); }
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
inline bool read(Reader& r, T& v)
{
    std::underlying_type_t<T> raw{};
    if (!read(r, raw))
        return false;
    // Values without an enumerator are accepted and kept, so callers must handle unknown ones.
    v = static_cast<T>(raw);
    return true;
}
// The bit pattern travels as a 64-bit integer and so gets the same byte order; memcpy avoids
// aliasing the double through another type.
inline void write(Writer& w, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    write(w, bits);
}
inline bool read(Reader& r, double& v)
{
    quint64 bits = 0;
    if (!read(r, bits))
        return false;
    std::memcpy(&v, &bits, sizeof bits);
    return true;
}

// --- bytes and text ------------------------------------------------------
// A run of bytes after its 32-bit length.
inline void writeCounted(Writer& w, const char* data, int size)
{
    write<quint32>(w, quint32(size));
    w.put(data, size);
}
inline const char* readCounted(Reader& r, quint32& size)
{
    // The cast to int cannot go negative, as readCount() has already limited size to the bytes
    // remaining. A null result means failure, not zero length: an empty run inside a QByteArray
    // still gives a valid pointer.
    return r.readCount(size) ? r.take(int(size)) : nullptr;
}

inline void write(Writer& w, const QByteArray& v) { writeCounted(w, v.constData(), v.size()); }
inline bool read(Reader& r, QByteArray& v)
{
    quint32 n = 0;
    const char* p = readCounted(r, n);
    if (!p)
        return false;
    v = QByteArray(p, int(n));
    return true;
}
inline void write(Writer& w, const QString& v) { write(w, v.toUtf8()); }
inline bool read(Reader& r, QString& v)
{
    QByteArray b;
    if (!read(r, b))
        return false;
    // Malformed UTF-8 does not fail the read; fromUtf8() substitutes replacement characters.
    v = QString::fromUtf8(b);
    return true;
}
inline void write(Writer& w, const std::string& v) { writeCounted(w, v.data(), int(v.size())); }
inline bool read(Reader& r, std::string& v)
{
    quint32 n = 0;
    const char* p = readCounted(r, n);
    if (!p)
        return false;
    v.assign(p, n);
    return true;
}

// --- records -------------------------------------------------------------
template <class T, std::enable_if_t<isRecord<T>, int> = 0>
inline void write(Writer& w, const T& v) { v.zolWrite(w); }
template <class T, std::enable_if_t<isRecord<T>, int> = 0>
inline bool read(Reader& r, T& v) { return v.zolRead(r); }

// --- containers ----------------------------------------------------------
template <class T>
inline void write(Writer& w, const std::vector<T>& v);
template <class T>
inline bool read(Reader& r, std::vector<T>& v);
template <class K, class V>
inline void write(Writer& w, const std::map<K, V>& v);
template <class K, class V>
inline bool read(Reader& r, std::map<K, V>& v);

template <class T>
inline void write(Writer& w, const std::vector<T>& v)
{
    write<quint32>(w, quint32(v.size()));
    for (const T& e : v)
        write(w, e);
}
template <class T>
inline bool read(Reader& r, std::vector<T>& v)
{
    quint32 n = 0;
    if (!r.readCount(n))
        return false;
    std::vector<T> out;
    // The count is bounded by the bytes left, not by what an element takes in
    // memory: reserve no more than those bytes and let the list grow as its
    // elements actually decode.
    out.reserve(std::min<std::size_t>(n, std::size_t(r.remaining()) / sizeof(T)));
    for (quint32 i = 0; i < n; ++i) {
        T e{};
        if (!read(r, e))
            return false;
        out.push_back(std::move(e));
    }
    v = std::move(out);
    return true;
}
template <class K, class V>
inline void write(Writer& w, const std::map<K, V>& v)
{
    write<quint32>(w, quint32(v.size()));
    for (const auto& [k, e] : v) {
        write(w, k);
        write(w, e);
    }
}
template <class K, class V>
inline bool read(Reader& r, std::map<K, V>& v)
{
    quint32 n = 0;
    if (!r.readCount(n, 2))
        return false;
    std::map<K, V> out;
    for (quint32 i = 0; i < n; ++i) {
        K k{};
        V e{};
        if (!read(r, k) || !read(r, e))
            return false;
        out.emplace(std::move(k), std::move(e));
    }
    v = std::move(out);
    return true;
}

// --- a readable form for journals, dumps and tests -----------------------
// Overloads of toVariantImpl take a VariantTag so that argument-dependent
// lookup finds those declared after this header (IPAddress, records).
struct VariantTag {};

// Declared ahead of the container overloads, which call it for elements such as quint32 that bring
// no namespace for argument-dependent lookup.
template <class T>
inline QVariant toVariant(const T& v);

template <class T>
inline QVariant toVariantImpl(const T& v, VariantTag)
{
    if constexpr (isRecord<T>) {
        return v.zolFields();
    } else if constexpr (std::is_enum_v<T>) {
        // Enums become plain numbers, so the result does not depend on the enum being known to the
        // meta-type system.
        return QVariant::fromValue(static_cast<qlonglong>(v));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return QString::fromStdString(v);
    } else {
        return QVariant::fromValue(v);
    }
}
template <class T>
inline QVariant toVariantImpl(const std::vector<T>& v, VariantTag)
{
    QVariantList list;
    for (const T& e : v)
        list.append(toVariant(e));
    return list;
}
template <class K, class V>
inline QVariant toVariantImpl(const std::map<K, V>& v, VariantTag)
{
    QVariantList list;
    // A map becomes a list of pairs, so keys need not be text: {1: "a"} gives [[1, "a"]]. The
    // explicit QVariant keeps each pair nested; appending a bare QVariantList would splice its two
    // items into the outer list.
    for (const auto& [k, e] : v)
        list.append(QVariant(QVariantList{toVariant(k), toVariant(e)}));
    return list;
}
template <class T>
inline QVariant toVariant(const T& v) { return toVariantImpl(v, VariantTag{}); }

} // namespace zol::wire
