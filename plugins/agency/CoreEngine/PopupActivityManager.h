#pragma once

#include <memory>
#include <vector>

#include <QObject>

#include "ServerProxy/messages/School.h"
#include "sysmsgmanager.h"
#include "zolcoreengine_export.h"

// Pop-up activities and subscription advertising of channel 2. One object
// per process, living on the thread of the first instance() call.
class ZOLCOREENGINE_EXPORT PopupActivityManager : public QObject
{
    Q_OBJECT

public:
    static PopupActivityManager& instance();

    // One batch of channel-2 messages, fetched or pushed (isInform).
    void processActivityMsg(const std::vector<SysMsgInfoPtr>& msgs, bool isInform);

    // Fetches the school's service version.
    void requestSchoolInfo();

    // Called by the client after each successful sign-in.
    void onLoginSucceed();

private Q_SLOTS:
    void onSchoolInfoChanged(std::shared_ptr<SchoolInfoChangedInform> inform);

private:
    explicit PopupActivityManager(QObject* parent = nullptr);
    ~PopupActivityManager() override;

    void subscribeSchoolInfoChanged();

    bool m_schoolInfoSubscribed = false; // touched on the manager's thread only
};
