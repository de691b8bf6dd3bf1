// A client of the installed engine: starts it, subscribes to the sign-in
// reply with listen(), signs in against a scripted service answering through
// the server proxy's in-process peer, and releases the engine. Exits non-zero
// when a step does not happen.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "CoreEngine.h"
#include "SchoolSettingManager.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolCoreEngineVersion.h"
#include "loginobject.h"

using zol::serverproxy::SentRequest;
using zol::serverproxy::ServerProxy;

namespace {

constexpr quint64 kUserId = 20002;

// Flushes each line, so the output so far survives when the process is killed or crashes.
void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Plays the service. Only UserLogin gets a reply, which carries the request's sequence to tie the
// two together; other requests stay unanswered.
void answer(const SentRequest& request)
{
    if (request.name != QLatin1String("UserLogin"))
        return;
    UserLogin::Response reply;
    reply.uid = kUserId;
    reply.appSecret = "consumer-app-secret";
    ServerProxy::instance().deliver(reply, request.sequence);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZolConsumer"));
    say(QStringLiteral("engine %1").arg(QLatin1String(ZOLCOREENGINE_VERSION_STRING)));
    static_assert(ZOLCOREENGINE_VERSION >= ZOLCOREENGINE_VERSION_CHECK(0, 1, 0), "version header");
    // Settings read from an empty object must count as the free tier.
    if (!Org::SchoolSettingManager::getShoolSettingInfo(1, QJsonObject())->isFreeTier()) {
        say(QStringLiteral("school settings parser"));
        return 1;
    }

    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    if (!engine) {
        say(QStringLiteral("no engine"));
        return 1;
    }
    ZolEngine::LoginObject* const login = engine->loginObject();

    // Set by the two handlers below. Quitting depends on their order: the listen() handler must
    // have run before signalLoginOK, or the loop goes on until the timeout ends it with 2.
    bool replyHeard = false;
    bool signedIn = false;
    // Declared after the flag its handler captures by reference, so it is destroyed before that
    // flag.
    QObject receiver;
    listen<UserLogin::Response>(&receiver, [&replyHeard](std::shared_ptr<UserLogin::Response> reply) {
        say(QStringLiteral("listen: sign-in reply uid=%1").arg(reply->uid));
        replyHeard = reply->uid == kUserId;
    });
    QObject::connect(login, &ZolEngine::LoginObject::signalLoginOK, &app, [&] {
        say(QStringLiteral("signed in uid=%1").arg(engine->uid()));
        signedIn = engine->uid() == kUserId;
        if (replyHeard)
            app.quit();
    });
    QObject::connect(login, &ZolEngine::LoginObject::signalLoginError, &app, [&app](uint code, const QString& text) {
        say(QStringLiteral("sign-in refused 0x%1 %2").arg(code, 0, 16).arg(text));
        app.exit(1);
    });

    ServerProxy::instance().setResponder(answer);
    // Runs once the loop has started. Signing in directly here could let the exchange finish
    // before exec(), and quit() has no effect without a running loop.
    QTimer::singleShot(0, &app, [login] { login->onUserLogin(86, QStringLiteral("13900000000"), QStringLiteral("pw"), 0); });
    QTimer::singleShot(20000, &app, [&app] {
        say(QStringLiteral("no answer in time"));
        app.exit(2);
    });
    const int loop = app.exec();
    // The responder goes before the engine, so no scripted reply is made during the release.
    ServerProxy::instance().setResponder({});
    ZolEngine::CoreEngine::release();
    const bool released = ZolEngine::CoreEngine::instance() == nullptr;
    say(QStringLiteral("released=%1").arg(released));
    // The loop's code is folded: a refusal (1) and a timeout (2) both exit with 1.
    return loop == 0 && replyHeard && signedIn && released ? 0 : 1;
}
