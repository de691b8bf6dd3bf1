#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcWebProxy)

// Rules and settings shared by the web proxy's requests.
namespace webproxy {

// ZolSettings value "WebProxy/<key>".
QVariant setting(const char* key, const QVariant& defaultValue);

int defaultTimeoutMs();
qint64 maximumMemoryBytes();

// Only "http" and "https" addresses with a host are fetched.
bool isHttpUrl(const QUrl& url);
// In test runs (ZOL_WEBPROXY_LOOPBACK_ONLY set to anything but "0") only
// loopback hosts are allowed; the name is never looked up.
bool loopbackOnly();
bool isLoopbackHost(const QString& host);
// Empty when the address may be fetched, else why not.
QString refusalOf(const QUrl& url);

// A download path that names no file or has a ".." part.
bool isRefusedFileLocation(const QString& path);

// Same scheme, host and port.
bool sameOrigin(const QUrl& a, const QUrl& b);

// Adds the client's identity headers (application secret, user id, token,
// device, lane) from the installed providers, called on this thread. The
// values never reach a log line.
void addIdentityHeaders(QNetworkRequest& request);
// True when `url` is on the API address or on the dynamic content address.
bool isApiHost(const QUrl& url);
void addUserAgent(QNetworkRequest& request);

// The access token held by ZolNetworkConfig.
QString currentToken();

// `url` without user info and query, for log lines.
QString loggableUrl(const QUrl& url);
// `text` with each address in it written as loggableUrl() writes it (the
// access manager's error texts name the whole address).
QString loggableText(const QString& text);

} // namespace webproxy
