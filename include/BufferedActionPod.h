#pragma once

// One delayed action of the state store's debounce. Not exported: it stays
// inside the library, so it is kept inline here.

#include <functional>
#include <utility>

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>

class BufferedActionPod
{
public:
    BufferedActionPod(std::function<void()> action = {}, qint64 timestamp = 0, quint64 delay = 0,
                      QObject* context = nullptr, bool hadContext = false);

    // True once more than delay milliseconds have passed since timestamp, in
    // unsigned 64-bit arithmetic: a timestamp in the future (clock set back)
    // wraps to a huge difference and expires at once, and a negative delay
    // widened with its sign is huge and in practice never expires.
    bool isExpired() const
    {
        const quint64 elapsed =
            static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) - static_cast<quint64>(timestamp);
        return elapsed > delay;
    }

    std::function<void()> action;
    qint64 timestamp = 0;  // ms since the epoch of the latest request
    quint64 delay = 0;     // ms to wait after timestamp
    QPointer<QObject> context; // the object on whose thread the action runs
    bool hadContext = false;   // tells "no context given" from "context destroyed"
};

Q_DECLARE_METATYPE(BufferedActionPod)

inline BufferedActionPod::BufferedActionPod(std::function<void()> run, qint64 at, quint64 wait,
                                            QObject* owner, bool ownerGiven)
    : action(std::move(run)), timestamp(at), delay(wait), context(owner), hadContext(ownerGiven)
{
    static const int registered = qRegisterMetaType<BufferedActionPod>();
    Q_UNUSED(registered)
}
