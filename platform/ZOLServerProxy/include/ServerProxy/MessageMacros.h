#pragma once

// One field list per message, from which its members, getters, decoder,
// encoder and readable form are all generated. A field list is a macro
// taking X and expanding X(type, member, Getter) once per field, in wire
// order; for example ZOL_FIELDS_SchoolStatusChanged(X) expanding to
// X(quint64, sid, GetSID) X(quint32, status, GetStatus), then
// ZOL_SP_MESSAGE_BEGIN(SchoolStatusChanged, 0x04040005, ZOL_FIELDS_SchoolStatusChanged)
// ... ZOL_SP_MESSAGE_END.
// Members are public so that server peers and tests can fill a message.

#include "ServerProxy/IPAddress.h"
#include "ServerProxy/IRequest.h"
#include "ServerProxy/ListenAble.h"
#include "ServerProxy/MessageProcessor.h"
#include "ServerProxy/Wire.h"
#include "zolserverproxy_export.h"

#define ZOL_SP_NO_FIELDS(X)

#define ZOL_SP_X_MEMBER(type, member, getter) type member{};
#define ZOL_SP_X_GETTER(type, member, getter) \
    const type& getter() const { return member; }
#define ZOL_SP_X_WRITE(type, member, getter) ::zol::wire::write(w, member);
#define ZOL_SP_X_READ(type, member, getter) \
    if (!::zol::wire::read(r, member))      \
        return false;
#define ZOL_SP_X_FIELD(type, member, getter) \
    m.insert(QStringLiteral(#member), ::zol::wire::toVariant(member));

#define ZOL_SP_FIELD_LIST(FIELDS)                                   \
    FIELDS(ZOL_SP_X_MEMBER)                                         \
    FIELDS(ZOL_SP_X_GETTER)                                         \
    void zolWrite(::zol::wire::Writer& w) const                     \
    {                                                               \
        (void)w;                                                    \
        FIELDS(ZOL_SP_X_WRITE)                                      \
    }                                                               \
    bool zolRead(::zol::wire::Reader& r)                            \
    {                                                               \
        (void)r;                                                    \
        FIELDS(ZOL_SP_X_READ)                                       \
        return r.ok();                                              \
    }                                                               \
    QVariantMap zolFields() const                                   \
    {                                                               \
        QVariantMap m;                                              \
        FIELDS(ZOL_SP_X_FIELD)                                      \
        return m;                                                   \
    }

// A structured value inside a message (an element of a list, say).
#define ZOL_SP_RECORD(Name, FIELDS)      \
    struct Name : ::zol::wire::Record { \
        ZOL_SP_FIELD_LIST(FIELDS)        \
    };

// The body shared by received messages, with and without an id.
#define ZOL_SP_RECEIVED_BEGIN(Qualified, HasId, Id, FIELDS)                            \
    class ZOLSERVERPROXY_EXPORT Qualified : public MessageProcessor, public ListenAble { \
    public:                                                                           \
        static constexpr bool kHasMessageId = HasId;                                  \
        static constexpr unsigned int kMessageId = Id;                                \
        unsigned int messageId() const override { return kMessageId; }                \
        const char* messageName() const override { return #Qualified; }               \
        QVariantMap fields() const override { return zolFields(); }                   \
        ZOL_SP_FIELD_LIST(FIELDS)                                                     \
    protected:                                                                        \
        bool Deserialize(::zol::wire::Reader& r) override { return zolRead(r); }     \
        void SerializeBody(::zol::wire::Writer& w) const override { zolWrite(w); }   \
                                                                                      \
    public:

// A received message with a 32-bit id. Qualified may name a nested class
// (GetSchoolInfo::Response) whose outer class declares it.
#define ZOL_SP_MESSAGE_BEGIN(Qualified, Id, FIELDS) ZOL_SP_RECEIVED_BEGIN(Qualified, true, Id, FIELDS)
#define ZOL_SP_MESSAGE_END \
    }                      \
    ;

// A request to the servers. Hand-written constructors with the request's
// arguments and declarations of nested replies go between BEGIN and END.
#define ZOL_SP_REQUEST_BEGIN(Name, Id, FIELDS)                                      \
    class ZOLSERVERPROXY_EXPORT Name : public IRequest {                            \
    public:                                                                         \
        static constexpr unsigned int kMessageId = Id;                              \
        Name() = default;                                                           \
        unsigned int messageId() const override { return kMessageId; }              \
        const char* messageName() const override { return #Name; }                  \
        QVariantMap fields() const override { return zolFields(); }                 \
        ZOL_SP_FIELD_LIST(FIELDS)                                                   \
    protected:                                                                      \
        void SerializeBody(::zol::wire::Writer& w) const override { zolWrite(w); } \
                                                                                    \
    public:
#define ZOL_SP_REQUEST_END \
    }                      \
    ;

// A message without an id: raised by the proxy itself (connection events,
// gateway pings), never made by a creator.
#define ZOL_SP_EVENT_BEGIN(Qualified, FIELDS) ZOL_SP_RECEIVED_BEGIN(Qualified, false, 0, FIELDS)
#define ZOL_SP_EVENT_END \
    }                    \
    ;
