// A system-message payload as the server sends it: tag, appendix length,
// appendix bytes, text. Whatever the bytes, the reader stays inside them, and
// what it accepts encodes back to exactly the bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "BinaryReader.h"
#include "BinaryWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZolEngine::BinaryReader reader(reinterpret_cast<const char*>(data), size);
    const quint32 tag = reader.readUInt32();
    const quint32 length = reader.readUInt32();
    QByteArray appendix;
    if (length > 0)
        appendix = reader.readBytes(length);
    const std::string text = reader.readString();

    if (reader.position() > size || (length > 0 && reader.ok() && quint32(appendix.size()) != length))
        std::abort();
    if (reader.ok()) {
        ZolEngine::BinaryWriter writer;
        writer.writeUInt32(tag);
        writer.writeUInt32(length);
        writer.writeBytes(appendix);
        writer.writeString(text);
        const QByteArray& again = writer.data();
        if (std::size_t(again.size()) != reader.position() || std::memcmp(again.constData(), data, again.size()) != 0)
            std::abort();
    }
    return 0;
}
