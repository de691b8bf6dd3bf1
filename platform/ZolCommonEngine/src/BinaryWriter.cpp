/*
 * Appends integers in little-endian order to one growing byte array, along with raw bytes and
 * strings preceded by a 32-bit byte count. The integer methods share writeScalar, where the
 * argument's type fixes the width: 0x0102 as a quint16 becomes the bytes 02 01.
 */
#include "BinaryWriter.h"

#include <QtEndian>

#include <limits>

namespace ZolEngine {

template <typename T> void BinaryWriter::writeScalar(T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    m_data.append(bytes, int(sizeof(T)));
}

void BinaryWriter::writeUInt8(quint8 value) { writeScalar(value); }
void BinaryWriter::writeUInt16(quint16 value) { writeScalar(value); }
void BinaryWriter::writeUInt32(quint32 value) { writeScalar(value); }
void BinaryWriter::writeUInt64(quint64 value) { writeScalar(value); }
void BinaryWriter::writeInt8(qint8 value) { writeScalar(value); }
void BinaryWriter::writeInt16(qint16 value) { writeScalar(value); }
void BinaryWriter::writeInt32(qint32 value) { writeScalar(value); }
void BinaryWriter::writeInt64(qint64 value) { writeScalar(value); }

void BinaryWriter::writeBytes(const QByteArray& bytes) { m_data.append(bytes); }

void BinaryWriter::writeBytes(const char* data, int size)
{
    // A negative size would make append() measure data as zero-terminated text.
    if (data && size > 0)
        m_data.append(data, size);
}

bool BinaryWriter::writeString(const std::string& text)
{
    // Checked before the count is written, so a refused string leaves the array unchanged.
    if (text.size() > std::numeric_limits<quint32>::max()
        || text.size() > std::size_t(std::numeric_limits<int>::max()))
        return false;
    writeUInt32(quint32(text.size()));
    writeBytes(text.data(), int(text.size()));
    return true;
}

} // namespace ZolEngine
