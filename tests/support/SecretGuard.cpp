/*
 * Checks log lines for registered secrets by standing in front of the installed Qt message handler
 * while at least one guard is alive. A logged line goes through guardHandler() to inspect() of
 * each registered guard, which stores a masked copy if it leaks, and then on to the earlier
 * handler unchanged. Locks nest in one order, registry mutex first and a guard's m_mutex second.
 * Code run by inspect() must not log, since that would re-enter the handler with both held.
 */
#include "SecretGuard.h"

#include <QList>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>

namespace zol::test {

namespace {

// The guards alive and the handler that was installed before the first one.
struct Registry
{
    QMutex mutex; // guards guards and previous
    QList<SecretGuard*> guards;
    QtMessageHandler previous = nullptr;
};

Registry& registry()
{
    static Registry* const instance = new Registry; // outlives late log lines
    return *instance;
}

void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&registry().mutex);
        for (SecretGuard* guard : qAsConst(registry().guards))
            guard->inspect(message);
        // Copied under the lock but called after its release, so a handler that logs by itself
        // does not deadlock.
        previous = registry().previous;
    }
    if (previous) {
        previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        if (type == QtFatalMsg)
            std::abort();
    }
}

void enter(SecretGuard* guard)
{
    QMutexLocker locker(&registry().mutex);
    // Only the first guard installs the handler; a nested one would store guardHandler as previous
    // and make it call itself forever.
    if (registry().guards.isEmpty())
        registry().previous = qInstallMessageHandler(&guardHandler);
    registry().guards.append(guard);
}

void leave(SecretGuard* guard)
{
    QMutexLocker locker(&registry().mutex);
    registry().guards.removeAll(guard);
    if (registry().guards.isEmpty()) {
        qInstallMessageHandler(registry().previous);
        registry().previous = nullptr;
    }
}

} // namespace

SecretGuard::SecretGuard(std::initializer_list<QString> secrets)
    : SecretGuard(QStringList(secrets))
{
}

SecretGuard::SecretGuard(const QStringList& secrets)
{
    for (const QString& secret : secrets)
        addSecret(secret);
    enter(this);
}

SecretGuard::~SecretGuard()
{
    // Once this returns, no thread can still be inside inspect() for this guard, so the violations
    // are final.
    leave(this);
    if (!violations().isEmpty())
        verify(__FILE__, __LINE__);
}

void SecretGuard::addSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    if (!m_secrets.contains(secret))
        m_secrets.append(secret);
}

QStringList SecretGuard::violations() const
{
    QMutexLocker locker(&m_mutex);
    return m_violations;
}

void SecretGuard::clear()
{
    QMutexLocker locker(&m_mutex);
    m_violations.clear();
}

bool SecretGuard::verify(const char* file, int line)
{
    QStringList found;
    {
        QMutexLocker locker(&m_mutex);
        // Taking the list empties it, so the destructor does not report the same lines again.
        found.swap(m_violations);
    }
    if (found.isEmpty())
        return true;
    const QString text = QStringLiteral("a secret reached the log in %1 line(s), e.g.: %2")
                             .arg(found.size())
                             .arg(found.first());
    QTest::qFail(qPrintable(text), file, line);
    return false;
}

void SecretGuard::inspect(const QString& message)
{
    // A tracked telephone property logged with its value, whoever's it is.
    static const QRegularExpression clearTelephone(QStringLiteral(R"re(("[^"]*phone[^"]*":)"(?!\*\*\*")[^"]+")re"));
    QMutexLocker locker(&m_mutex);
    QString masked = message;
    bool leaked = masked.contains(clearTelephone);
    // "phone_number":"123" becomes "phone_number":"<telephone>", while "***" and an empty value do
    // not match.
    if (leaked)
        masked.replace(clearTelephone, QStringLiteral("\\1\"<telephone>\""));
    for (int i = 0; i < m_secrets.size(); ++i) {
        if (masked.contains(m_secrets.at(i))) {
            leaked = true;
            masked.replace(m_secrets.at(i), QStringLiteral("<secret %1>").arg(i + 1));
        }
    }
    if (leaked)
        m_violations.append(masked);
}

} // namespace zol::test
