// zol-condition-eval: decides rule conditions (JavaScript sent by the service)
// outside the engine's process. It holds no files, inherits no environment,
// and bounds its own memory and CPU before it reads anything; the engine
// kills it when a condition outlives its time.
//
// Protocol, one JSON object per line: it writes {"ready":true} once, then for
// each request {"uid":...,"version":...,"condition":...} it writes either
// {"result":true|false} or {"error":"..."}. It ends at the end of its input.

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr int kMaxErrorText = 256;

#ifdef Q_OS_UNIX
// Address space for Qt, the script engine and what a condition may build.
constexpr rlim_t kMemoryLimit = rlim_t(512) * 1024 * 1024;
// A backstop for a lost engine: it kills a busy evaluator far earlier.
constexpr rlim_t kCpuSeconds = 4;

void closeInheritedDescriptors()
{
    DIR* const dir = opendir("/proc/self/fd");
    if (!dir) {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        return;
    }
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (fd > 2 && fd != own)
            close(fd);
    }
    closedir(dir);
}

void limit(int resource, rlim_t value)
{
    const rlimit bound{value, value};
    setrlimit(resource, &bound);
}

void confine()
{
    closeInheritedDescriptors();
    clearenv();
    limit(RLIMIT_AS, kMemoryLimit);
    limit(RLIMIT_CPU, kCpuSeconds);
    limit(RLIMIT_CORE, 0);
}
#else
void confine() {}
#endif

void answer(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// One script engine for as long as the requests name the same uid and
// version: scripts of one pass share it, as they always did.
class Evaluator
{
public:
    QJsonObject decide(const QJsonObject& request)
    {
        const QString uid = request.value(QStringLiteral("uid")).toString();
        const QString version = request.value(QStringLiteral("version")).toString();
        if (!m_engine || uid != m_uid || version != m_version) {
            m_engine = std::make_unique<QJSEngine>();
            QJSValue global = m_engine->globalObject();
            global.setProperty(QStringLiteral("uid"), uid);
            global.setProperty(QStringLiteral("version"), version);
            m_run = m_engine->evaluate(QString::fromLatin1(kRunner));
            m_uid = uid;
            m_version = version;
        }
        const QJSValue outcome = m_run.call({request.value(QStringLiteral("condition")).toString()});
        // [true, thrown value] when the script threw, whatever it threw.
        if (outcome.isError() || !outcome.isArray())
            return QJsonObject{{QStringLiteral("error"), QStringLiteral("condition could not be run")}};
        const QJSValue value = outcome.property(1);
        if (outcome.property(0).toBool() || value.isError())
            return QJsonObject{{QStringLiteral("error"), errorText(value)}};
        return QJsonObject{{QStringLiteral("result"), value.toBool()}};
    }

private:
    // Runs a condition as a program of its own in the global scope, as
    // QJSEngine::evaluate does, and tells a throw from a result. It keeps the
    // built-in eval, so that no condition can replace it for the next one.
    static constexpr char kRunner[] =
        "(function (run) {"
        "  return function (program) {"
        "    try { return [false, run(program)]; } catch (thrown) { return [true, thrown]; }"
        "  };"
        "})(eval)";

    static QString errorText(const QJSValue& value)
    {
        QString text = value.toString();
        if (value.isError())
            return text.left(kMaxErrorText);
        if (value.isString())
            text = QStringLiteral("\"%1\"").arg(text);
        return QStringLiteral("thrown: %1").arg(text).left(kMaxErrorText);
    }

    QString m_uid;
    QString m_version;
    std::unique_ptr<QJSEngine> m_engine;
    QJSValue m_run;
};

} // namespace

int main(int argc, char* argv[])
{
    confine();
    QCoreApplication app(argc, argv);
    Evaluator evaluator;
    answer(QJsonObject{{QStringLiteral("ready"), true}});

    std::string line;
    while (std::getline(std::cin, line)) {
        QJsonParseError parseError;
        const QJsonDocument request = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parseError);
        if (!request.isObject()) {
            answer(QJsonObject{{QStringLiteral("error"), QStringLiteral("request is no JSON object")}});
            continue;
        }
        answer(evaluator.decide(request.object()));
    }
    return 0;
}
