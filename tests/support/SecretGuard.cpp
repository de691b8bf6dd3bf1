/*
 * Reads log text for secrets in two ways: by patterns that fit anybody's secret, and by the exact
 * values a guard was given. While at least one guard lives, a single process-wide Qt message
 * handler shows each message to the live guards and then hands it, unchanged, to the handler
 * installed before. Locks are taken in one order, the registry's first and then a guard's own.
 */
#include "SecretGuard.h"

#include <QList>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <functional>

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

// The guards are inspected under the registry mutex, which is not recursive, so nothing that
// inspect() calls may log through Qt. The earlier handler runs after the unlock and is free to
// log.
void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker locker(&registry().mutex);
        for (SecretGuard* guard : qAsConst(registry().guards))
            guard->inspect(message);
        previous = registry().previous;
    }
    // Null when the last guard left while this thread was waiting for the mutex; the line is then
    // printed here so that it isn't lost.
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
    // Only the first guard installs the handler. A second installation would store guardHandler as
    // its own predecessor, and each message would recurse without end.
    if (registry().guards.isEmpty())
        registry().previous = qInstallMessageHandler(&guardHandler);
    registry().guards.append(guard);
}

void leave(SecretGuard* guard)
{
    QMutexLocker locker(&registry().mutex);
    registry().guards.removeAll(guard);
    // Nested guards may go in any order, since the earlier handler returns only with the last of
    // them.
    if (registry().guards.isEmpty()) {
        qInstallMessageHandler(registry().previous);
        registry().previous = nullptr;
    }
}

// Replaces each match of `pattern` for which `leaks` holds with `mask`.
QString maskMatches(const QString& text, const QRegularExpression& pattern, const QString& mask,
                    const std::function<bool(const QRegularExpressionMatch&)>& leaks, bool* found)
{
    QString result;
    int from = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!leaks(match))
            continue;
        *found = true;
        // Text of the match outside group 1 is kept, so a name stays readable beside its masked
        // value.
        result += text.midRef(from, match.capturedStart(1) - from);
        result += mask;
        from = match.capturedEnd(1);
    }
    if (from == 0)
        return text;
    result += text.midRef(from);
    return result;
}

bool always(const QRegularExpressionMatch&)
{
    return true;
}

// A shown value, not a masked one or a short word.
bool clearValue(const QString& value)
{
    // The check for "<" also keeps a mask set by an earlier pass from counting as a value.
    return value.size() >= 6 && !value.startsWith(QLatin1Char('*')) && !value.startsWith(QLatin1Char('<'));
}

} // namespace

QString maskClearSecrets(const QString& line, bool* found)
{
    using Option = QRegularExpression::PatternOption;
    // Group 1 is what gets masked.
    static const QRegularExpression trackedTelephone(QStringLiteral(R"re("[^"]*phone[^"]*":("(?!\*\*\*")[^"]+"))re"));
    // Exactly eleven digits standing alone: a 13-digit timestamp doesn't match, nor do digits that
    // follow a dot.
    static const QRegularExpression telephone(QStringLiteral(R"re((?<![\w.])(1[3-9]\d{9})(?![\w]))re"));
    static const QRegularExpression userInfo(
        QStringLiteral(R"re(\b[a-z][a-z0-9+.-]*://([^/\s@"'<>?#]+)@)re"), Option::CaseInsensitiveOption);
    // Group 1 is the whole pair, name included: "?a=1&sign=abcdef" becomes "?a=1&<signed query>",
    // while "sign=abc" stays because its value is under six characters.
    static const QRegularExpression signedQuery(
        QStringLiteral(R"re([?&#]((?:[\w.-]*)re"
                       R"re((?:sign|token|key|secret|policy|credential|expires|auth|ticket|passw|pwd)[\w.-]*)re"
                       R"re()=[^&#\s"'<>]+))re"),
        Option::CaseInsensitiveOption);
    // The keyword must end the name, so "tokenCount=123456" is left alone. The optional quote
    // after it admits JSON properties.
    static const QRegularExpression namedValue(
        QStringLiteral(R"re(\b[\w-]*(?:token|secret|password|passwd|pwd|ticket|credentials?|signature)re"
                       R"re(|authorization|api[_-]?key|access[_-]?key)["']?\s*[:=]\s*)re"
                       R"re(("[^"]*"|'[^']*'|[^\s"',;&}\]]+))re"),
        Option::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"re(\bBearer\s+([\w.~+/=-]{6,}))re"),
                                           Option::CaseInsensitiveOption);

    // Quotes don't count towards the length: "abcd" in quotes is six characters long but has a
    // value of four, so it passes.
    auto quotedValueLeaks = [](const QRegularExpressionMatch& match) {
        QString value = match.captured(1);
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
            value = value.mid(1, value.size() - 2);
        return clearValue(value);
    };
    auto queryValueLeaks = [](const QRegularExpressionMatch& match) {
        const QString pair = match.captured(1);
        return clearValue(pair.mid(pair.indexOf(QLatin1Char('=')) + 1));
    };

    bool any = false;
    QString masked = line;
    // Addresses and queries go before the name and value pass, which would otherwise mask only
    // part of them, as in "//token:abcdef@host".
    masked = maskMatches(masked, trackedTelephone, QStringLiteral("\"<telephone>\""), always, &any);
    masked = maskMatches(masked, userInfo, QStringLiteral("<user info>"), always, &any);
    masked = maskMatches(masked, signedQuery, QStringLiteral("<signed query>"), queryValueLeaks, &any);
    masked = maskMatches(masked, namedValue, QStringLiteral("<token>"), quotedValueLeaks, &any);
    masked = maskMatches(masked, bearer, QStringLiteral("<token>"), always, &any);
    masked = maskMatches(masked, telephone, QStringLiteral("<telephone>"), always, &any);
    if (found)
        *found = any;
    return masked;
}

SecretGuard::SecretGuard(std::initializer_list<QString> secrets)
    : SecretGuard(QStringList(secrets))
{
}

SecretGuard::SecretGuard(const QStringList& secrets)
{
    for (const QString& secret : secrets)
        addSecret(secret);
    // Comes last, because other threads may call inspect() from here on.
    enter(this);
}

SecretGuard::~SecretGuard()
{
    // Once this returns no thread is still inspecting for this guard, so the violations read next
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
        // Taken out under the lock and reported without it, as a line logged during the report
        // would come back to inspect() and need the same mutex.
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
    QMutexLocker locker(&m_mutex);
    bool leaked = false;
    QString masked = maskClearSecrets(message, &leaked);
    // Searches the text already masked by pattern. A message adds at most one violation, however
    // many values it holds, and names each by its place in the list: the third shows as "<secret
    // 3>".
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
