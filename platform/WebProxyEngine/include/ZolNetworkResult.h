#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <memory>

#include "webproxyengine_export.h"

// The outcome of one HTTP task: the transfer's state and, for API replies of
// the form {"error_info":{"errno":1,"error":""},"data":{...}}, the API's
// error number, error text and data object.
class WEBPROXYENGINE_EXPORT ZolNetworkResult
{
public:
    // networkError is a QNetworkReply::NetworkError value (0: transfer
    // succeeded). networkErrorText describes a failed transfer. The body is
    // read as an API reply when it is a JSON object holding "error_info".
    ZolNetworkResult(int networkError, int httpStatus, const QByteArray& body,
                     const QString& networkErrorText = QString(), const QUrl& url = QUrl());

    // First virtual operation: the transfer succeeded and the API answered
    // errno 1.
    virtual bool isSuccess() const;
    virtual ~ZolNetworkResult();

    // The transfer succeeded (no network error, HTTP status below 400).
    bool networkSuccess() const;
    // QNetworkReply::NetworkError of the transfer; 5 after a time-out.
    int qtNetworkError() const;
    // "error_info"."errno" of an API reply; 0 when the body is no API reply.
    int getErrorNo() const;
    // The network error text when the transfer failed, else "error_info"."error".
    QString getErrorInfoError() const;
    QByteArray getBytesData() const;
    // "data" of an API reply (empty when absent or not an object).
    QJsonObject getDataJsonObject() const;

    int httpStatus() const;
    QUrl url() const;

private:
    int m_networkError;
    int m_httpStatus;
    QByteArray m_body;
    QString m_networkErrorText;
    QUrl m_url;
    int m_errorNo = 0;
    QString m_apiError;
    QJsonObject m_data;
};

Q_DECLARE_METATYPE(std::shared_ptr<ZolNetworkResult>)
