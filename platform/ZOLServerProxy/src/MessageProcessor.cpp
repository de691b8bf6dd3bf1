#include "ServerProxy/MessageProcessor.h"

#include "messages/MaskedDump.h"

MessageProcessor::MessageProcessor() = default;
MessageProcessor::~MessageProcessor() = default;

std::string MessageProcessor::toString() const
{
    return messageName();
}

bool MessageProcessor::onRecv(const QByteArray& bytes)
{
    zol::wire::Reader reader(bytes);
    quint32 code = 0;
    if (!zol::wire::read(reader, code))
        return false;
    m_responseCode = code;
    return Deserialize(reader) && reader.ok();
}

std::string MessageProcessor::Dump() const
{
    return zol::serverproxy::detail::maskedDump(*this, {});
}

unsigned int MessageProcessor::GetMinDataLength() const
{
    return sizeof(quint32);
}

QByteArray MessageProcessor::Serialize() const
{
    zol::wire::Writer writer;
    zol::wire::write<quint32>(writer, m_responseCode);
    SerializeBody(writer);
    return writer.take();
}

MessageProcessor::CreatorMap& MessageProcessor::getCreaterMap()
{
    static CreatorMap map;
    return map;
}

std::mutex& MessageProcessor::createrMapMutex()
{
    static std::mutex mutex;
    return mutex;
}

void MessageProcessor::registerCreator(unsigned int id, Creator creator)
{
    std::lock_guard<std::mutex> lock(createrMapMutex());
    getCreaterMap()[id] = std::move(creator);
}

MessageProcessor::Creator MessageProcessor::findCreator(unsigned int id)
{
    std::lock_guard<std::mutex> lock(createrMapMutex());
    const CreatorMap& map = getCreaterMap();
    const auto it = map.find(id);
    return it == map.end() ? Creator() : it->second;
}
