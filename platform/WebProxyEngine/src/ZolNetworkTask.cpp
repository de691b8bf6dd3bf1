#include "ZolNetworkTask.h"

#include <QNetworkReply>

#include "NetworkCore.h"
#include "ProxyPolicy.h"

namespace {

const int s_resultTypeId = qRegisterMetaType<std::shared_ptr<ZolNetworkResult>>("std::shared_ptr<ZolNetworkResult>");

} // namespace

ZolNetworkTask::ZolNetworkTask(const QByteArray& method, const QUrl& url, const QByteArray& body,
                               const QByteArray& contentType)
    : m_method(method), m_url(url), m_body(body), m_contentType(contentType)
{
    Q_UNUSED(s_resultTypeId);
}

ZolNetworkTask::~ZolNetworkTask() = default;

void ZolNetworkTask::setTimeout(int ms)
{
    m_timeoutMs = ms;
}

int ZolNetworkTask::timeout() const
{
    const int ms = m_timeoutMs;
    return ms > 0 ? ms : webproxy::defaultTimeoutMs();
}

QUrl ZolNetworkTask::url() const
{
    return m_url;
}

QByteArray ZolNetworkTask::method() const
{
    return m_method;
}

zol_async::Future<ZolNetworkTask::ResultPtr> ZolNetworkTask::run()
{
    zol_async::Promise<ResultPtr> promise;
    zol_async::Future<ResultPtr> future = promise.getFuture();

    webproxy::JobSpec transfer;
    transfer.method = m_method;
    transfer.url = m_url;
    transfer.body = m_body;
    transfer.contentType = m_contentType;
    transfer.timeoutMs = timeout();
    transfer.identityHeaders = true;
    // Never from the HTTP cache: answers here are live data, and a cached
    // entry made an error reply for the same address hang or read as the
    // old success.
    transfer.useCache = false;
    transfer.memoryLimit = webproxy::maximumMemoryBytes();
    if (m_started.exchange(true)) {
        transfer.failureCode = QNetworkReply::ProtocolInvalidOperationError;
        transfer.failureText = QStringLiteral("task already run");
    }

    auto* job = new webproxy::HttpJob(std::move(transfer));
    // The completion holds the task, so a running task outlives its callers.
    std::shared_ptr<ZolNetworkTask> self = shared_from_this();
    job->setCompletion([self, promise](const webproxy::JobOutcomePtr& outcome) mutable {
        auto result = std::make_shared<ZolNetworkResult>(outcome->error, outcome->httpStatus, outcome->body,
                                                         outcome->errorText, outcome->url);
        // The signal first: whoever waits on the future sees it already sent.
        emit self->sigTaskOver(result);
        promise.setValue(result);
    });
    webproxy::submit(job);
    return future;
}

void ZolNetworkTask::run(QPointer<QObject> guard, Callback callback)
{
    run().then(std::move(guard), [callback = std::move(callback)](ResultPtr result) {
        if (callback)
            callback(std::move(result));
    });
}
