#pragma once

// The school-settings manager over the real web proxy, answered by a local
// HTTP server. The test thread is the application's main thread, where the
// manager lives: tests spin its event loop while they wait.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTranslator>
#include <QVariantList>

#include "LocalHttpServer.h"
#include "SchoolSettingManager.h"
#include "ZolSettings.h"

namespace schooltest {

constexpr int kWaitMs = 20000;
const QString kSettingPath = QStringLiteral("/school/setting/batchGet");
const QString kDomainPath = QStringLiteral("/usercenter/domain/getUidDomainName");

inline void useApi(const QString& baseUrl)
{
    ZolSettings::instance()->setSetting(QStringLiteral("WebProxy/ApiUrl"), baseUrl, true);
}

// An address on which nothing listens: the connection is refused.
inline QString closedPortUrl()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return QString();
    const quint16 port = closed.serverPort();
    closed.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Texts of the error ids with their placeholders visible.
class IdTranslator : public QTranslator
{
public:
    QString translate(const char*, const char* sourceText, const char* = nullptr, int = -1) const override
    {
        const QByteArray id(sourceText);
        if (id == "ID_WebProxyError_NetworkError")
            return QStringLiteral("network(%1|%2)");
        if (id == "ID_WebProxyError_FailedToGetSchoolSetting")
            return QStringLiteral("failed-to-get");
        if (id.startsWith("ID_WebProxyError_"))
            return QStringLiteral("tr:") + QString::fromLatin1(id.mid(17));
        return QString();
    }
};

// The "schoolUids" of every settings request, in the order received.
inline QList<QJsonArray> sentSchoolUids(const LocalHttpServer& server)
{
    QList<QJsonArray> sent;
    for (const LocalHttpServer::Request& request : server.requestsTo(kSettingPath))
        sent << request.json().value(QStringLiteral("schoolUids")).toArray();
    return sent;
}

// Finished signals for one school recorded by `spy` (on this thread).
inline QList<QVariantList> finishedFor(const QSignalSpy& spy, quint64 schoolId)
{
    QList<QVariantList> found;
    for (const QVariantList& args : spy) {
        if (args.value(0).toULongLong() == schoolId)
            found << args;
    }
    return found;
}

inline bool waitFinished(const QSignalSpy& spy, quint64 schoolId, int count = 1)
{
    return QTest::qWaitFor([&] { return finishedFor(spy, schoolId).size() >= count; }, kWaitMs);
}

inline QVariantList finished(quint64 schoolId, int networkError, int errorNo, const QString& text)
{
    return QVariantList{QVariant::fromValue<qulonglong>(schoolId), networkError, errorNo, text};
}

} // namespace schooltest
