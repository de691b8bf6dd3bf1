#include "ServerProxy/IRequest.h"

#include <atomic>

namespace {
unsigned int nextSequence()
{
    static std::atomic<unsigned int> counter{0};
    return ++counter;
}
} // namespace

IRequest::IRequest() : m_sequence(nextSequence()) {}
// A copy is a request of its own and gets its own sequence number.
IRequest::IRequest(const IRequest&) : m_sequence(nextSequence()) {}
IRequest& IRequest::operator=(const IRequest&) { return *this; }
IRequest::~IRequest() = default;

QByteArray IRequest::Serialize() const
{
    zol::wire::Writer writer;
    SerializeBody(writer);
    return writer.take();
}
