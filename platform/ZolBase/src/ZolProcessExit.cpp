#include "ZolProcessExit.h"

#include <QCoreApplication>

#include <map>
#include <mutex>
#include <utility>

namespace ZolProcessExit {

namespace {

struct Steps
{
    std::mutex mutex; // guards the members below
    std::multimap<int, std::function<void()>> steps;
    bool routineAdded = false;
};

// Never destroyed: a library may add a step during static destruction.
Steps& steps()
{
    static Steps* const s = new Steps;
    return *s;
}

void postRoutine()
{
    {
        std::lock_guard<std::mutex> lock(steps().mutex);
        steps().routineAdded = false;
    }
    run();
}

} // namespace

void add(int stage, std::function<void()> step)
{
    if (!step)
        return;
    // Never run here: the caller may hold a lock that the step takes.
    Steps& s = steps();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.steps.emplace(stage, std::move(step));
    if (!s.routineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(postRoutine);
        s.routineAdded = true;
    }
}

void run()
{
    Steps& s = steps();
    for (;;) {
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.steps.empty())
                return;
            const auto first = s.steps.begin();
            step = std::move(first->second);
            s.steps.erase(first);
        }
        step();
    }
}

} // namespace ZolProcessExit
