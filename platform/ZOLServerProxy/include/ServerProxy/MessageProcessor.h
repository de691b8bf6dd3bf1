#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ServerProxy/Wire.h"
#include "zolserverproxy_export.h"

// Base of every message received from the servers. The wire form of a
// received message is its 32-bit response code followed by its fields.
class ZOLSERVERPROXY_EXPORT MessageProcessor {
public:
    using Creator = std::function<std::shared_ptr<MessageProcessor>()>;
    using CreatorMap = std::map<unsigned int, Creator>;

    MessageProcessor();
    virtual ~MessageProcessor();

    virtual std::string toString() const;
    // Decodes the whole message; false (and a partly filled object) on bad input.
    virtual bool onRecv(const QByteArray& bytes);
    virtual std::string Dump() const;
    virtual unsigned int GetMinDataLength() const;

    virtual unsigned int messageId() const = 0;
    virtual const char* messageName() const = 0;
    virtual QVariantMap fields() const = 0;

    // Encodes the message the way onRecv() reads it (server peers, tests).
    QByteArray Serialize() const;

    unsigned int GetResponseCode() const { return m_responseCode; }
    void SetResponseCode(unsigned int code) { m_responseCode = code; }
    unsigned int GetSequence() const { return m_sequence; }
    void SetSequence(unsigned int sequence) { m_sequence = sequence; }

    // One creator per message id for the whole process. The map is guarded by
    // createrMapMutex(); use registerCreator()/findCreator() rather than the map.
    static CreatorMap& getCreaterMap();
    static std::mutex& createrMapMutex();
    static void registerCreator(unsigned int id, Creator creator);
    static Creator findCreator(unsigned int id);

protected:
    virtual bool Deserialize(zol::wire::Reader& reader) = 0;
    virtual void SerializeBody(zol::wire::Writer& writer) const = 0;

private:
    unsigned int m_responseCode = 0;
    unsigned int m_sequence = 0;
};
