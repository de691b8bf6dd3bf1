#pragma once

#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "cdnnode.h"
#include "zolcoreengine_export.h"

class FileDownloader;
class QTimer;

namespace ZolEngine {

// Echo test of one site of a node: fills the "0000" placeholder of the
// server name from the host's IPv4 address, then asks the site to echo a
// random text. One time-out covers the look-up and the request. Lives on
// its owner's thread; no locks.
class ZOLCOREENGINE_EXPORT CheckClouddiskItem : public QObject
{
    Q_OBJECT

public:
    // Starts a look-up of name whose QHostInfo reaches receiver's slot
    // member later, queued on the receiver's thread (as QHostInfo::lookupHost
    // does); returns the look-up's id.
    using HostLookup = std::function<int(const QString& name, QObject* receiver, const char* member)>;
    using HostLookupAbort = std::function<void(int id)>;

    // Error categories; a failure of category k has the code k * 100000.
    enum ErrorCategory {
        LookupError = 1,
        NoAddress = 2,
        NotIpv4 = 3,
        NotFourParts = 4,
        RequestTimeout = 5,
        LookupTimeout = 6,
        TextMismatch = 7,
        UnsupportedScheme = 8,
    };

    CheckClouddiskItem(bool isDynamic, const QString& serverName, const QString& url, QObject* parent = nullptr);
    ~CheckClouddiskItem() override;

    void start(int msec);

    int errorCode() const;
    QString errorString() const;
    // The server name, its placeholder filled once the address is known.
    QString serverName() const;

    // A random order of the 26 lower-case letters.
    static QString makeEchoText();

    // Replaces the host look-up of every item of the process; empty
    // functions restore QHostInfo::lookupHost and QHostInfo::abortHostLookup.
    static void setHostLookup(HostLookup lookup, HostLookupAbort abort);

signals:
    void signalOK(QString serverName);
    void signalError(int errorCode, QString errorString);

private slots:
    void lookedUp(QHostInfo host);
    void recvTestReponse();
    void onFileDownloaderError(int errorCode, QString errorString);
    void saveSslErrors(QList<int> sslErrors);
    void onTimeout();
    void onResolved(const QString& ip);

private:
    void sendEcho();
    void setError(int code, const QString& text);
    void setErrorCategory(int category, const QString& text);

    int m_lookupId = 0;
    QPointer<FileDownloader> m_downloader;
    QTimer* m_timer = nullptr;
    QString m_serverName;
    QString m_url;
    QString m_echoText;
    int m_errorCode = 0;
    QString m_errorString;
    bool m_isDynamic = false;
    QList<int> m_sslErrors;
    bool m_lookupPending = false;
};

// Echo test of one node: both sites at the same time. Reports ok with the
// node (server names completed) or error with the URL of the failed site.
class ZOLCOREENGINE_EXPORT CheckClouddisk : public QObject
{
    Q_OBJECT

public:
    explicit CheckClouddisk(QObject* parent = nullptr);

    void start(const CdnNode& node, int msec);
    CdnNode node() const;

signals:
    void ok(ZolEngine::CdnNode clouddisk);
    void error(QString host, int errorCode, QString errorString);

private:
    enum SiteState { Passed = 0, Failed = 1, Pending = 2 };

    void settle(int site, SiteState state);
    void finish();

    CdnNode m_node;
    int m_status[2] = {Pending, Pending};
    CheckClouddiskItem* m_static = nullptr;
    CheckClouddiskItem* m_dynamic = nullptr;
};

} // namespace ZolEngine
