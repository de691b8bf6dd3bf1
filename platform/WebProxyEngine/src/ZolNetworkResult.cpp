/*
 * Parses the reply body once, in the constructor, and afterwards hands out the stored values.
 * Success has two layers: the transfer must end without a network error and with a status below
 * 400, and the body's error_info.errno must be 1. A body that is not a JSON object, or has no
 * error_info object, leaves the parsed members at their initial values, while the raw bytes stay
 * readable.
 */
#include "ZolNetworkResult.h"

#include <QJsonDocument>

ZolNetworkResult::ZolNetworkResult(int networkError, int httpStatus, const QByteArray& body,
                                   const QString& networkErrorText, const QUrl& url)
    : m_networkError(networkError),
      m_httpStatus(httpStatus),
      m_body(body),
      m_networkErrorText(networkErrorText),
      m_url(url)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject reply = document.object();
    const QJsonValue errorInfo = reply.value(QStringLiteral("error_info"));
    if (!errorInfo.isObject())
        return;
    // A missing errno, or one sent as text such as "1", reads as 0, so isSuccess() is then false.
    m_errorNo = errorInfo.toObject().value(QStringLiteral("errno")).toInt();
    m_apiError = errorInfo.toObject().value(QStringLiteral("error")).toString();
    m_data = reply.value(QStringLiteral("data")).toObject();
}

bool ZolNetworkResult::isSuccess() const
{
    return networkSuccess() && m_errorNo == 1;
}

ZolNetworkResult::~ZolNetworkResult() = default;

bool ZolNetworkResult::networkSuccess() const
{
    return m_networkError == 0 && m_httpStatus < 400;
}

int ZolNetworkResult::qtNetworkError() const
{
    return m_networkError;
}

int ZolNetworkResult::getErrorNo() const
{
    return m_errorNo;
}

QString ZolNetworkResult::getErrorInfoError() const
{
    return m_networkError != 0 ? m_networkErrorText : m_apiError;
}

QByteArray ZolNetworkResult::getBytesData() const
{
    return m_body;
}

QJsonObject ZolNetworkResult::getDataJsonObject() const
{
    return m_data;
}

int ZolNetworkResult::httpStatus() const
{
    return m_httpStatus;
}

QUrl ZolNetworkResult::url() const
{
    return m_url;
}
