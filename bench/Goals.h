#pragma once

// Figures against their goals: each printed as "name: value (goal ...)", and
// an exit code that is non-zero once a figure missed its goal.

#include <cstdio>

namespace bench {

class Goals
{
public:
    static constexpr int kMissed = 2;

    bool atLeast(const char* name, double value, double goal) { return report(name, value, goal, value >= goal, ">="); }
    bool atMost(const char* name, double value, double goal) { return report(name, value, goal, value <= goal, "<="); }
    int exitCode() const { return m_missed ? kMissed : 0; }

private:
    bool report(const char* name, double value, double goal, bool met, const char* relation)
    {
        std::printf("%s: %.3f (goal %s %.2f)%s\n", name, value, relation, goal, met ? "" : " MISSED");
        std::fflush(stdout);
        m_missed = m_missed || !met;
        return met;
    }

    bool m_missed = false;
};

} // namespace bench
