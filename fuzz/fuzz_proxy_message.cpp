// A server message by id and bytes, decoded as the proxy decodes what it is
// given: the creator registered for the id by a subscription makes the
// message, onRecv() reads the bytes, and the decoded message is invoked. The
// first four bytes are the id (big-endian; an id no class has picks one by
// its remainder); the rest is the message's wire form.
//
// Oracles: no sanitizer report; what decodes encodes back to no more bytes
// than it consumed, decodes again to the same fields and encodes again to the
// same bytes; where the encoding is canonical (no bools beyond 0/1, no maps)
// the encoding is exactly the bytes consumed; the readable forms (the journal's
// fields, the log's dump) are made without fault.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QtEndian>
#include <QtGlobal>

#include "ServerProxy/Messages.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

namespace {

std::vector<unsigned int>& ids()
{
    static std::vector<unsigned int> all;
    return all;
}

template <class T> void subscribe()
{
    Listener<T>::registerCreator(T::kMessageId);
    ids().push_back(T::kMessageId);
}

void subscribeAll()
{
#define ZOL_FUZZ_MESSAGE(Qualified) subscribe<Qualified>();
#include "fuzz_proxy_messages.inc"
#undef ZOL_FUZZ_MESSAGE
}

std::shared_ptr<MessageProcessor> decoded(unsigned int id, const QByteArray& bytes)
{
    const MessageProcessor::Creator creator = MessageProcessor::findCreator(id);
    if (!creator)
        std::abort();
    std::shared_ptr<MessageProcessor> message = creator();
    if (!message || message->messageId() != id)
        std::abort();
    return message->onRecv(bytes) ? message : nullptr;
}

// A field value that the wire form may write differently from how it was read.
bool canonical(const QVariant& v)
{
    switch (v.userType()) {
    case QMetaType::Bool:
        return false;
    case QMetaType::QVariantMap:
        return false;
    case QMetaType::QVariantList: {
        for (const QVariant& e : v.toList()) {
            if (!canonical(e))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

bool canonical(const QVariantMap& fields)
{
    for (const QVariant& v : fields) {
        if (!canonical(v))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    subscribeAll();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || ids().empty())
        return 0;
    unsigned int id = qFromBigEndian<quint32>(data);
    if (!MessageProcessor::findCreator(id))
        id = ids()[id % ids().size()];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 4), int(size - 4));
    std::shared_ptr<MessageProcessor> message = decoded(id, bytes);
    if (!message)
        return 0;
    const QVariantMap fields = message->fields();
    (void)message->Dump();
    (void)message->toString();

    const QByteArray again = message->Serialize();
    if (again.size() > bytes.size())
        std::abort();
    if (canonical(fields) && again != bytes.left(again.size()))
        std::abort();
    std::shared_ptr<MessageProcessor> reread = decoded(id, again);
    if (!reread || reread->fields() != fields || reread->Serialize() != again)
        std::abort();

    // As the proxy hands it on: to the subscribers of its type (none here).
    if (auto listenable = std::dynamic_pointer_cast<ListenAble>(message))
        listenable->invoke();
    return 0;
}
