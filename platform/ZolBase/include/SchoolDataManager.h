#pragma once

#include <QJsonObject>
#include <QMutex>

#include "zolbase_export.h"

// The signed-in user's identity in the schools, as the identity service reports it.
// Every member may be called from any thread.
class ZOLBASE_EXPORT SchoolDataManager
{
public:
    // The process's manager, created on first use. Never null.
    static SchoolDataManager* instance();

    SchoolDataManager(const SchoolDataManager&) = delete;
    SchoolDataManager& operator=(const SchoolDataManager&) = delete;

    // Keeps the identity detail; false (and nothing kept) for an empty object.
    bool parseUserIdentityDetail(const QJsonObject& identity);
    QJsonObject userIdentityDetail() const;
    bool hasUserIdentity() const;
    void clear();

private:
    SchoolDataManager() = default;

    // m_lock guards m_identity.
    mutable QMutex m_lock;
    QJsonObject m_identity;
};
