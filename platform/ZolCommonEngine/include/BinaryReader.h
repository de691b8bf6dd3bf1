#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <string>

#include "zolcommonengine_export.h"

namespace ZolEngine {

// Reads little-endian values from a byte buffer, as BinaryWriter writes them.
// A string is its byte count (unsigned 32-bit) followed by the bytes.
//
// Every read is checked against the bytes left: a read that runs short
// consumes nothing, answers zero or empty and leaves the reader failed; once
// failed, every later read answers zero or empty too. Nothing is allocated
// for a length the buffer cannot hold.
class ZOLCOMMONENGINE_EXPORT BinaryReader
{
public:
    // Reads a view of `size` bytes at `data`; they must outlive the reader.
    BinaryReader(const char* data, std::size_t size);
    // Reads the array, which the reader shares.
    explicit BinaryReader(const QByteArray& data);

    quint8 readUInt8();
    quint16 readUInt16();
    quint32 readUInt32();
    quint64 readUInt64();
    qint8 readInt8();
    qint16 readInt16();
    qint32 readInt32();
    qint64 readInt64();

    // The next `count` bytes as they are.
    QByteArray readBytes(std::size_t count);
    // A length-prefixed string.
    std::string readString();

    // False once a read has run short.
    bool ok() const { return m_ok; }
    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }

private:
    template <typename T> T readScalar();
    // Claims `count` bytes; false (and the reader failed) when they are not there.
    bool take(std::size_t count);

    QByteArray m_keep;
    const char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace ZolEngine
