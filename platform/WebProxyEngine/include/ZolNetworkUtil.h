#pragma once

#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

#include "ZolNetworkTask.h"
#include "webproxyengine_export.h"

// Makes the HTTP tasks of the client. Every member may be called from any thread.
class WEBPROXYENGINE_EXPORT ZolNetworkUtil
{
public:
    // Named request values. For a GET they go into the query, for post() into
    // a JSON object (a QJsonArray or QJsonObject held in a value stays JSON),
    // for postUrlEncoded() into a form body.
    class WEBPROXYENGINE_EXPORT RequestParams
    {
    public:
        RequestParams() = default;
        RequestParams(const QMap<QString, QVariant>& values) : m_values(values) {}

        const QMap<QString, QVariant>& values() const { return m_values; }
        bool isEmpty() const { return m_values.isEmpty(); }
        // Form and query text of one value.
        static QString valueText(const QVariant& value);
        // "k=v&..." with keys and values percent-encoded (UTF-8).
        QByteArray toUrlEncoded() const;
        QByteArray toJson() const;

    private:
        QMap<QString, QVariant> m_values;
    };

    static ZolNetworkUtil& instance();

    std::shared_ptr<ZolNetworkTask> get(const QString& url, const RequestParams& params = RequestParams());
    std::shared_ptr<ZolNetworkTask> get(const QUrl& url, const RequestParams& params = RequestParams());
    // POST with the parameters as a JSON object body.
    std::shared_ptr<ZolNetworkTask> post(const QString& url, const RequestParams& params = RequestParams());
    std::shared_ptr<ZolNetworkTask> post(const QUrl& url, const RequestParams& params = RequestParams());
    // POST with the parameters as an application/x-www-form-urlencoded body.
    std::shared_ptr<ZolNetworkTask> postUrlEncoded(const QString& url, const RequestParams& params = RequestParams());
    std::shared_ptr<ZolNetworkTask> postUrlEncoded(const QUrl& url, const RequestParams& params = RequestParams());

    // `path` on the API address ("WebProxy/ApiUrl"), joined with one "/".
    // A non-empty `baseOverride` is used instead of the API address.
    static QString buildApiUrl(const QString& path, const QString& baseOverride = QString());
    static QString apiUrl();

private:
    ZolNetworkUtil() = default;
    static std::shared_ptr<ZolNetworkTask> makeTask(const QByteArray& method, const QUrl& url,
                                                    const QByteArray& body, const QByteArray& contentType);
};
