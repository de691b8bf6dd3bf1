#pragma once

#include <QByteArray>
#include <QVariantMap>

#include "ServerProxy/Wire.h"
#include "zolserverproxy_export.h"

// Base of every request to the servers. Each request takes the next sequence
// number of the process when it is made; its reply repeats that number.
class ZOLSERVERPROXY_EXPORT IRequest {
public:
    IRequest();
    IRequest(const IRequest& other);
    IRequest& operator=(const IRequest& other);
    virtual ~IRequest();

    unsigned int GetSequence() const { return m_sequence; }
    IRequest* getRequest() { return this; }
    const IRequest* getRequest() const { return this; }

    virtual unsigned int messageId() const = 0;
    virtual const char* messageName() const = 0;
    virtual QVariantMap fields() const = 0;

    QByteArray Serialize() const;

    // Hands the encoded request to the connection and returns 0 at once.
    int send();

protected:
    virtual void SerializeBody(zol::wire::Writer& writer) const = 0;

private:
    unsigned int m_sequence;
};
