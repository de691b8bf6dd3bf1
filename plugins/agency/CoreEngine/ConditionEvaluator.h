#pragma once

#include <atomic>
#include <memory>

#include <QDeadlineTimer>
#include <QString>

class QProcess;

namespace ZolEngine {

// Decides the rule conditions of one pass: constants here, anything else as
// JavaScript that sees the strings "uid" and "version" and nothing else of
// the client. The service writes the scripts, so they run in a process of
// their own (the program "zol-condition-eval" beside the engine, or the one
// named by ZOL_CONDITION_EVALUATOR), bounded in memory and CPU, killed after
// kRuleTime; once kPassBudget is spent every further script is an error. A
// killed or failed evaluator costs only its rule: the next script starts a
// new one. Once `stop` is set (from any thread) the script under way is cut
// within kStopPoll and every further one is an error. Belongs to the thread
// that made it; blocks that thread.
class ConditionEvaluator
{
public:
    static constexpr int kMaxScriptLength = 64 * 1024;
    static constexpr int kRuleTime = 500;    // ms
    static constexpr int kPassBudget = 2000; // ms
    static constexpr int kLoggedLength = 64;
    static constexpr int kStopPoll = 20; // ms

    enum Outcome { False = 0, True = 1, Error = -1 };

    explicit ConditionEvaluator(const QString& uid, const std::atomic<bool>* stop = nullptr);
    ~ConditionEvaluator();

    ConditionEvaluator(const ConditionEvaluator&) = delete;
    ConditionEvaluator& operator=(const ConditionEvaluator&) = delete;

    Outcome decide(const QString& condition, QString* error);

    // Text from a rule as it may appear in a log line: control characters
    // escaped, so that it cannot end the line, and at most `length` of it.
    static QString loggable(const QString& text, int length = kLoggedLength);
    // The evaluator program; empty when there is none.
    static QString program();

private:
    Outcome evaluate(const QString& condition, QString* error);
    bool startProcess(QString* error);
    bool readAnswer(const QDeadlineTimer& deadline, QByteArray* line);
    void stopProcess();
    bool stopped() const;

    const std::atomic<bool>* m_stop;
    QString m_uid;
    QString m_version;
    QDeadlineTimer m_budget; // runs from the first script of the pass
    bool m_budgetStarted = false;
    std::unique_ptr<QProcess> m_process; // ready for a request when set
};

} // namespace ZolEngine
