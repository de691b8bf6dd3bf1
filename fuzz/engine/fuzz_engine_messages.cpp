// Server messages by id and bytes, handed to the server proxy of a started
// engine with a signed-in user, as the connection hands them over: every
// subscriber of the engine (the device list and its client descriptions, the
// sign-in, sign-out and kick pushes, the check-in reply and upgrade
// information with their rules, system messages with their pop-up and
// advertising appendices, school and profile pushes) handles what decodes.
// The first four bytes are the id (big-endian; an id no subscriber has picks
// one by its remainder), the rest is the message.
//
// Oracles beyond no sanitizer report: the engine's thread still answers after
// every message, and nothing reaches further than the loopback address (the
// web proxy refuses other hosts).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtGlobal>

#include "FuzzHome.h"
#include "DeviceTestSupport.h"

namespace {

ZolEngine::CoreEngine* engine = nullptr;
std::vector<unsigned int> ids;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzhome::useOwnHome();
    qputenv("ZOL_WEBPROXY_LOOPBACK_ONLY", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QCoreApplication(*argc, *argv);
    engine = logintest::startedEngine();
    if (!engine || !devicetest::signIn(engine, 4242) || !devicetest::drain(engine))
        std::abort();
    {
        std::lock_guard<std::mutex> lock(MessageProcessor::createrMapMutex());
        for (const auto& entry : MessageProcessor::getCreaterMap())
            ids.push_back(entry.first);
    }
    if (ids.empty())
        std::abort();
    // Every handler once, so that first uses (the profile's database opens
    // with its key derivation) are not counted against an input's second.
    for (const unsigned int id : ids)
        zol::serverproxy::ServerProxy::instance().deliver(id, QByteArray(64, '\0'));
    if (!logintest::syncEngine(engine) || !logintest::syncEngine(engine) || !devicetest::drain(engine))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    unsigned int id = qFromBigEndian<quint32>(data);
    if (!MessageProcessor::findCreator(id))
        id = ids[id % ids.size()];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 4), int(size - 4));
    if (!zol::serverproxy::ServerProxy::instance().deliver(id, bytes))
        std::abort();
    // Handled on the engine thread, and what that queued there too.
    if (!logintest::syncEngine(engine) || !logintest::syncEngine(engine) || !devicetest::drain(engine))
        std::abort();
    return 0;
}
