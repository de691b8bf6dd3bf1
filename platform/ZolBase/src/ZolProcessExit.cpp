#include "ZolProcessExit.h"

#include <QCoreApplication>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace ZolProcessExit {

namespace {

struct Steps
{
    std::mutex mutex; // guards all but `end`
    std::multimap<int, std::function<void()>> steps;
    bool routineAdded = false;
    std::atomic<bool> end{false};
};

// Never destroyed: a library may add a step during static destruction.
Steps& steps()
{
    static Steps* const s = new Steps;
    return *s;
}

void postRoutine()
{
    run();
}

} // namespace

void add(int stage, std::function<void()> step)
{
    if (!step)
        return;
    Steps& s = steps();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.end.load()) {
            s.steps.emplace(stage, std::move(step));
            if (!s.routineAdded && QCoreApplication::instance()) {
                qAddPostRoutine(postRoutine);
                s.routineAdded = true;
            }
            return;
        }
    }
    step();
}

void run()
{
    Steps& s = steps();
    s.end.store(true);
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

bool ending()
{
    return steps().end.load();
}

} // namespace ZolProcessExit
