#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string>

#include "zolcommonengine_export.h"

namespace ZolEngine {

// Writes the encoding that BinaryReader reads: little-endian values, strings
// as an unsigned 32-bit byte count followed by the bytes.
class ZOLCOMMONENGINE_EXPORT BinaryWriter
{
public:
    void writeUInt8(quint8 value);
    void writeUInt16(quint16 value);
    void writeUInt32(quint32 value);
    void writeUInt64(quint64 value);
    void writeInt8(qint8 value);
    void writeInt16(qint16 value);
    void writeInt32(qint32 value);
    void writeInt64(qint64 value);

    // The bytes as they are, without a length.
    void writeBytes(const QByteArray& bytes);
    void writeBytes(const char* data, int size);
    // False, and nothing written, for a string whose length does not fit the
    // 32-bit count.
    bool writeString(const std::string& text);

    const QByteArray& data() const { return m_data; }

private:
    template <typename T> void writeScalar(T value);

    QByteArray m_data;
};

} // namespace ZolEngine
