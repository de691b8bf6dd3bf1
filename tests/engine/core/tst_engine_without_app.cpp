// instance() before the application object exists: a warning that names what
// is missing, once, and no engine; with the application, the engine starts and
// releases as ever. Its own process, as it runs without an application first.

#include <QCoreApplication>

#include <cstdio>

#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"

namespace {

int g_failures = 0;

void check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    std::fflush(stdout);
    if (!condition)
        ++g_failures;
}

int missingApplicationWarnings()
{
    int count = 0;
    for (const CapturedLine& line : CapturedLog::lines()) {
        if (line.type == QtWarningMsg && line.message.contains(QLatin1String("QCoreApplication")))
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    CapturedLog::install();
    check(ZolEngine::CoreEngine::instance() == nullptr, "no engine without an application");
    check(ZolEngine::CoreEngine::instance() == nullptr, "still none on a second call");
    check(missingApplicationWarnings() == 1, "one warning naming QCoreApplication");

    QCoreApplication app(argc, argv);
    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    check(engine != nullptr, "the engine once the application exists");
    check(engine && enginetest::waitForInit(), "its start-up runs on its thread");
    ZolEngine::CoreEngine::release();
    check(missingApplicationWarnings() == 1, "no further warning");
    return g_failures == 0 ? 0 : 1;
}
