#include "serverlistcontrol.h"

#include <QDebug>

#include "ServerProxyQt/detail/ListenerSupport.h"

namespace ZolEngine {

ServerListControl::ServerListControl(QObject* parent)
    : QObject(parent)
{
    listen(this, &ServerListControl::setAccessList);
    listen(this, &ServerListControl::onGetAccessServerName);
}

ServerListControl::~ServerListControl() = default;

void ServerListControl::setAccessList(std::shared_ptr<AccessAdressList::Response> response)
{
    qInfo() << "response code:" << response->GetResponseCode();
}

void ServerListControl::onGetAccessServerName(std::shared_ptr<AccessServerName::Response> response)
{
    qInfo() << "GetAccessServerNameResponse received:" << QString::fromStdString(response->GetServerName());
}

} // namespace ZolEngine
