#include "ConditionEvaluator.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

namespace ZolEngine {

namespace {

#ifdef Q_OS_WIN
constexpr char kProgramName[] = "zol-condition-eval.exe";
#else
constexpr char kProgramName[] = "zol-condition-eval";
#endif
constexpr char kProgramOverride[] = "ZOL_CONDITION_EVALUATOR";
constexpr qint64 kMaxAnswer = 4096;
constexpr int kReapTime = 1000; // ms; the evaluator has been sent SIGKILL

// The folder of the engine's own shared library.
QString libraryFolder()
{
#ifdef Q_OS_UNIX
    // dladdr names the module that contains this very function, so the folder is the library's
    // even when the host program lives elsewhere.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) != 0 && info.dli_fname)
        return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
#endif
    return QString();
}

// Nothing of the engine's environment. Qt 5 hands the child the parent's
// environment for an empty one, so one variable that means nothing is set.
QProcessEnvironment bareEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("ZOL_CONDITION_EVAL"), QStringLiteral("1"));
    return environment;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

ConditionEvaluator::ConditionEvaluator(const QString& uid, const std::atomic<bool>* stop)
    : m_stop(stop), m_uid(uid), m_version(QCoreApplication::applicationVersion())
{
}

ConditionEvaluator::~ConditionEvaluator()
{
    stopProcess();
}

QString ConditionEvaluator::loggable(const QString& text, int length)
{
    QString shown;
    const QString kept = text.left(length);
    shown.reserve(kept.size());
    for (const QChar c : kept) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

bool ConditionEvaluator::stopped() const
{
    return m_stop && m_stop->load(std::memory_order_acquire);
}

QString ConditionEvaluator::program()
{
    const QString override = qEnvironmentVariable(kProgramOverride);
    // The variable wins over the search and its path is taken as it is; if it cannot be run,
    // startProcess reports that.
    if (!override.isEmpty())
        return override;
    QStringList folders;
    const QString library = libraryFolder();
    if (!library.isEmpty())
        folders << library << library + QStringLiteral("/../bin");
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    for (const QString& folder : qAsConst(folders)) {
        const QFileInfo file(QDir(folder).filePath(QString::fromLatin1(kProgramName)));
        // The first match wins, in the order library folder, its sibling bin, application folder.
        // The canonical path removes the ".." of the second.
        if (file.isFile() && file.isExecutable())
            return file.canonicalFilePath();
    }
    return QString();
}

ConditionEvaluator::Outcome ConditionEvaluator::decide(const QString& condition, QString* error)
{
    const QString trimmed = condition.trimmed();
    if (trimmed == QLatin1String("1") || trimmed.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return True;
    if (trimmed.isEmpty() || trimmed == QLatin1String("0")
        || trimmed.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return False;
    // Checked after the constants, so a long run of blanks is still False; exactly 65536
    // characters pass.
    if (condition.size() > kMaxScriptLength) {
        *error = QStringLiteral("condition longer than %1 characters refused").arg(kMaxScriptLength);
        return Error;
    }
    return evaluate(condition, error);
}

ConditionEvaluator::Outcome ConditionEvaluator::evaluate(const QString& condition, QString* error)
{
    if (!m_budgetStarted) {
        m_budget.setRemainingTime(kPassBudget);
        m_budgetStarted = true;
    }
    if (m_budget.hasExpired()) {
        *error = QStringLiteral("condition pass over its %1 ms").arg(kPassBudget);
        return Error;
    }
    if (stopped()) {
        *error = QStringLiteral("condition pass stopped");
        return Error;
    }
    if (!m_process && !startProcess(error))
        return Error;

    const QJsonObject request{{QStringLiteral("uid"), m_uid},
                              {QStringLiteral("version"), m_version},
                              {QStringLiteral("condition"), condition}};
    const QDeadlineTimer deadline = std::min(QDeadlineTimer(kRuleTime), m_budget);
    m_process->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    bool written = true;
    while (written && m_process->bytesToWrite() > 0)
        written = m_process->waitForBytesWritten(remainingMs(deadline));

    QByteArray line;
    if (!written || !readAnswer(deadline, &line)) {
        if (stopped())
            *error = QStringLiteral("condition pass stopped");
        else if (m_process->state() != QProcess::Running)
            *error = QStringLiteral("condition evaluator stopped");
        else
            *error = QStringLiteral("condition interrupted after %1 ms").arg(kRuleTime);
        stopProcess();
        return Error;
    }
    const QJsonObject answer = QJsonDocument::fromJson(line).object();
    const QJsonValue result = answer.value(QStringLiteral("result"));
    if (result.isBool())
        return result.toBool() ? True : False;
    *error = answer.value(QStringLiteral("error")).toString(QStringLiteral("condition evaluator answered nothing"));
    return Error;
}

bool ConditionEvaluator::startProcess(QString* error)
{
    const QString path = program();
    if (path.isEmpty()) {
        *error = QStringLiteral("condition evaluator not found");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(bareEnvironment());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->setWorkingDirectory(QDir::rootPath());
    m_process->start(path, QStringList());
    QByteArray line;
    // The child must announce itself with a "ready" line, which has to be consumed here or it
    // would pass for the first answer.
    if (m_process->waitForStarted(remainingMs(m_budget)) && readAnswer(m_budget, &line)
        && QJsonDocument::fromJson(line).object().value(QStringLiteral("ready")).toBool())
        return true;
    *error = QStringLiteral("condition evaluator did not start");
    stopProcess();
    return false;
}

bool ConditionEvaluator::readAnswer(const QDeadlineTimer& deadline, QByteArray* line)
{
    for (;;) {
        if (m_process->canReadLine()) {
            *line = m_process->readLine(kMaxAnswer);
            return line->endsWith('\n');
        }
        if (m_process->bytesAvailable() >= kMaxAnswer || deadline.hasExpired() || stopped())
            return false;
        // In slices: a stop is seen while the script runs.
        if (!m_process->waitForReadyRead(std::min(remainingMs(deadline), kStopPoll))
            && m_process->state() != QProcess::Running)
            return false;
    }
}

void ConditionEvaluator::stopProcess()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(kReapTime);
    m_process.reset();
}

} // namespace ZolEngine
