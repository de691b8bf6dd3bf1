/*
 * Decodes little-endian integers, raw bytes and length-prefixed strings from a byte buffer, moving
 * m_pos forward as it goes. Reads ask take() whether enough bytes are left and advance only
 * afterwards. A failed check clears m_ok, and while it is clear every read yields zero or an empty
 * value, so a caller can make a run of reads and test the state once at the end.
 */
#include "BinaryReader.h"

#include <QtEndian>

#include <limits>
#include <type_traits>

namespace ZolEngine {

// Copies nothing, so the buffer must outlive the reader.
BinaryReader::BinaryReader(const char* data, std::size_t size)
    : m_data(size ? data : nullptr), m_size(data ? size : 0)
{
}

// m_data points into m_keep, so m_keep must be declared before it.
BinaryReader::BinaryReader(const QByteArray& data)
    : m_keep(data), m_data(m_keep.constData()), m_size(std::size_t(m_keep.size()))
{
}

bool BinaryReader::take(std::size_t count)
{
    // Comparing with remaining() avoids adding count to m_pos, a sum that a huge count could wrap.
    if (!m_ok || count > remaining()) {
        m_ok = false;
        return false;
    }
    return true;
}

template <typename T> T BinaryReader::readScalar()
{
    static_assert(std::is_integral<T>::value, "integers only");
    if (!take(sizeof(T)))
        return T(0);
    const T value = qFromLittleEndian<T>(m_data + m_pos);
    m_pos += sizeof(T);
    return value;
}

quint8 BinaryReader::readUInt8() { return readScalar<quint8>(); }
quint16 BinaryReader::readUInt16() { return readScalar<quint16>(); }
quint32 BinaryReader::readUInt32() { return readScalar<quint32>(); }
quint64 BinaryReader::readUInt64() { return readScalar<quint64>(); }
qint8 BinaryReader::readInt8() { return readScalar<qint8>(); }
qint16 BinaryReader::readInt16() { return readScalar<qint16>(); }
qint32 BinaryReader::readInt32() { return readScalar<qint32>(); }
qint64 BinaryReader::readInt64() { return readScalar<qint64>(); }

QByteArray BinaryReader::readBytes(std::size_t count)
{
    // A QByteArray holds at most INT_MAX bytes.
    if (count > std::size_t(std::numeric_limits<int>::max()) || !take(count)) {
        m_ok = false;
        return QByteArray();
    }
    QByteArray bytes(m_data + m_pos, int(count));
    m_pos += count;
    return bytes;
}

std::string BinaryReader::readString()
{
    const std::size_t before = m_pos;
    const quint32 length = readUInt32();
    if (!m_ok)
        return std::string();
    if (!take(length)) {
        // The whole string or nothing: the count is not consumed either.
        m_pos = before;
        return std::string();
    }
    std::string text(m_data + m_pos, length);
    m_pos += length;
    return text;
}

} // namespace ZolEngine
