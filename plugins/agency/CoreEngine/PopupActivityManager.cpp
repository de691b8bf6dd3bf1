#include "PopupActivityManager.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include "CoreEngine.h"
#include "ServerProxyQt/detail/ListenerSupport.h"

PopupActivityManager& PopupActivityManager::instance()
{
    static PopupActivityManager manager;
    return manager;
}

PopupActivityManager::PopupActivityManager(QObject* parent)
    : QObject(parent)
{
}

PopupActivityManager::~PopupActivityManager() = default;

void PopupActivityManager::processActivityMsg(const std::vector<SysMsgInfoPtr>& msgs, bool isInform)
{
    Q_UNUSED(msgs)
    Q_UNUSED(isInform)
}

void PopupActivityManager::requestSchoolInfo()
{
}

void PopupActivityManager::onLoginSucceed()
{
    requestSchoolInfo();
    // The subscription is a child of the manager, so it is made on the
    // manager's thread whoever calls.
    QMetaObject::invokeMethod(this, [this]() { subscribeSchoolInfoChanged(); }, Qt::AutoConnection);
}

void PopupActivityManager::subscribeSchoolInfoChanged()
{
    if (m_schoolInfoSubscribed)
        return;
    m_schoolInfoSubscribed = true;
    listen(this, &PopupActivityManager::onSchoolInfoChanged);
}

void PopupActivityManager::onSchoolInfoChanged(std::shared_ptr<SchoolInfoChangedInform> inform)
{
    ZolEngine::CoreEngine* engine = ZolEngine::CoreEngine::instance();
    if (inform && engine && inform->GetSID() == engine->uid())
        requestSchoolInfo();
}
