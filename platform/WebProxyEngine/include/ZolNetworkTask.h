#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

#include "ZolNetworkResult.h"
#include "webproxyengine_export.h"
#include "zol_async.h"

class ZolNetworkUtil;

// One HTTP request, made by ZolNetworkUtil. The transfer runs on the web
// proxy's network thread; a started task keeps itself alive until it ends,
// also when its caller drops the pointer.
class WEBPROXYENGINE_EXPORT ZolNetworkTask : public QObject, public std::enable_shared_from_this<ZolNetworkTask>
{
    Q_OBJECT

public:
    using ResultPtr = std::shared_ptr<ZolNetworkResult>;
    using Callback = std::function<void(ResultPtr)>;

    ~ZolNetworkTask() override;

    // Whole-request time limit in milliseconds, set before run(); 0 or less
    // takes the default ("WebProxy/DefaultTimeoutMs", 60000). A time-out ends
    // the task with qtNetworkError 5.
    void setTimeout(int ms);
    int timeout() const;

    // Starts the request and returns at once. The future is completed exactly
    // once, with a result, from the network thread; never before run()
    // returns. A task runs once: a second run() gives a failed result.
    zol_async::Future<ResultPtr> run();
    // The same, calling `callback` once with the result on the thread of
    // `guard`, which must run an event loop; not at all when the guard is
    // gone by then.
    void run(QPointer<QObject> guard, Callback callback);

    QUrl url() const;
    QByteArray method() const;

Q_SIGNALS:
    // Emitted once, from the network thread, when the task ends.
    void sigTaskOver(std::shared_ptr<ZolNetworkResult> result);

private:
    friend class ZolNetworkUtil;

    ZolNetworkTask(const QByteArray& method, const QUrl& url, const QByteArray& body, const QByteArray& contentType);

    const QByteArray m_method;
    const QUrl m_url;
    const QByteArray m_body;
    const QByteArray m_contentType;
    std::atomic<int> m_timeoutMs{0};
    std::atomic<bool> m_started{false};
};
