#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Values the web proxy asks for while it prepares a request, on the thread
// that prepares it. An empty function counts as "no value".
struct ZolNetworkParameters
{
    std::function<QString()> appSecretProvider;
    // Version text sent in the User-Agent; by default the application's version.
    std::function<QString()> clientVersionProvider;
    // Device id sent to the API hosts; by default none.
    std::function<QString()> deviceIdProvider;
    std::function<QString()> dynamicUrlProvider;
    std::function<bool()> loginStateProvider;
    std::function<quint64()> uidProvider;
    std::function<QString()> telephoneProvider;
    std::function<QString()> webDataProvider;
};
