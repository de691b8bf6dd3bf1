#pragma once

// Makes a LocalHttpServer the engine's chosen content-delivery node, the way
// the service hands one over: an address reply through the server proxy names
// the server's static and dynamic addresses (so LoginObject::cdnList() holds
// them), the server answers the node's echo test, and the call returns once
// the facade reports the node. For tests that link the engine.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "CoreEngine.h"
#include "LocalHttpServer.h"
#include "ServerProxy/Messages.h"
#include "ServerProxy/ServerProxy.h"

namespace localnode {

// The node's static address: server.url(staticPath); its dynamic address:
// server.url(dynamicPath). Paths start with "/" and have no trailing "/".
inline bool chooseLocalNode(ZolEngine::CoreEngine* engine, LocalHttpServer& server,
                            const QString& staticPath = QStringLiteral("/static"),
                            const QString& dynamicPath = QStringLiteral("/dynamic"), int timeoutMs = 30000)
{
    if (!engine)
        return false;
    server.setRoute("GET", staticPath + QStringLiteral("/siteTest.html"), LocalHttpServer::Reply::echoing());
    server.setRoute("GET", dynamicPath + QStringLiteral("/siteTest.php"), LocalHttpServer::Reply::echoing());

    const auto entry = [](const QString& name, const QString& address) {
        return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("address"), address}};
    };
    const QJsonObject node{{QStringLiteral("static"), entry(QStringLiteral("LocalStatic"), server.url(staticPath))},
                           {QStringLiteral("dynamic"), entry(QStringLiteral("LocalDynamic"), server.url(dynamicPath))}};
    const QJsonObject root{{QStringLiteral("www"), QJsonObject{{QStringLiteral("value"), QJsonArray{node}}}},
                           {QStringLiteral("livecast"), QJsonArray()}};
    CDNAddress::Response response;
    response.addressPort = QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
    if (!zol::serverproxy::ServerProxy::instance().deliver(response))
        return false;

    const QString wanted = server.url(staticPath);
    QDeadlineTimer deadline(timeoutMs);
    while (engine->cdnStaticUrl() != wanted || engine->cdnDynamicUrl() != server.url(dynamicPath)) {
        if (deadline.hasExpired())
            return false;
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace localnode
