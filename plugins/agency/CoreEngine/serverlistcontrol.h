#pragma once

#include <memory>

#include <QObject>

#include "ServerProxy/messages/Access.h"
#include "zolcoreengine_export.h"

namespace ZolEngine {

// The access servers the connection may use. A child of the engine, living
// on the engine thread; its reply handlers run there.
class ZOLCOREENGINE_EXPORT ServerListControl : public QObject
{
    Q_OBJECT

public:
    explicit ServerListControl(QObject* parent = nullptr);
    ~ServerListControl() override;

private:
    void setAccessList(std::shared_ptr<AccessAdressList::Response> response);
    void onGetAccessServerName(std::shared_ptr<AccessServerName::Response> response);
};

} // namespace ZolEngine
