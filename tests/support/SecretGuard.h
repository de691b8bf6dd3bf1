#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <initializer_list>

namespace zol::test {

// What no log line may show in clear, whoever's it is: a mobile telephone
// number (alone or as a tracked "...phone...":"..." property); a token,
// secret or password written as a value ("token=...", "X-Zol-Token: ...",
// "\"password\":\"...\"", "Bearer ..."; six characters or more, "***" allowed);
// an address with user info; a query parameter named for a signature, token,
// key, policy or expiry. Returns `line` with each replaced by "<telephone>",
// "<token>", "<user info>" or "<signed query>"; `found` tells whether there
// was any.
QString maskClearSecrets(const QString& line, bool* found = nullptr);

// Watches every log line of the process, from any thread, for secret values
// while it lives:
//
//     zol::test::SecretGuard guard({"app-secret", "password"});
//     ...                                   // run the code under test
//     ZOL_VERIFY_NO_SECRET_IN_LOG(guard);   // or let the guard's destructor fail the test
//
// A line holding a registered value is recorded as a violation (the value
// itself masked) and passed on, like every other line, to the message handler
// that was installed before. verify() fails the running test function when a
// violation was recorded; a guard destroyed with unchecked violations fails it
// too. What maskClearSecrets() finds is a violation as well, registered or
// not. Make the guard inside a test function (or init()/initTestCase()), after
// QtTest has installed its own handler. Guards may nest.
//
// Every test run through CTest has its whole output read by the log guard
// program (LogGuard.cpp) with maskClearSecrets(): a test whose log shows one of
// them fails, with or without a SecretGuard.
class SecretGuard
{
public:
    SecretGuard(std::initializer_list<QString> secrets = {});
    explicit SecretGuard(const QStringList& secrets);
    ~SecretGuard();
    SecretGuard(const SecretGuard&) = delete;
    SecretGuard& operator=(const SecretGuard&) = delete;

    // Empty values are ignored: every line would hold them.
    void addSecret(const QString& secret);

    // The offending lines, each secret replaced by "<secret N>".
    QStringList violations() const;
    void clear();

    // Fails the current test (QTest::qFail at file:line) when a violation was
    // recorded, and forgets the violations; true when there was none. Call it
    // on the test thread.
    bool verify(const char* file, int line);

    // For the message handler; any thread.
    void inspect(const QString& message);

private:
    mutable QMutex m_mutex; // guards m_secrets and m_violations
    QStringList m_secrets;
    QStringList m_violations;
};

} // namespace zol::test

#define ZOL_VERIFY_NO_SECRET_IN_LOG(guard)          \
    do {                                            \
        if (!(guard).verify(__FILE__, __LINE__))    \
            return;                                 \
    } while (false)
