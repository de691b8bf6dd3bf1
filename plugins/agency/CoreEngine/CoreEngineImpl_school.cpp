/*
 * Holds the school state of the signed-in account and answers questions about it. Status,
 * authentication status, attribute and info text are filled from server replies and informs, but
 * only when the school id equals the user's own id. The attribute packs a type into its low byte
 * and a flag into the bit above it, and the type checks take it apart. A new school list rebuilds
 * the lookup maps and requests the details of its entries. Shared fields are read and written
 * under m_dataLock, and signals and requests go out without it.
 */
#include "CoreEngineImpl.h"
#include "CoreEngineImplCommon.h"

#include <QReadLocker>
#include <QWriteLocker>

#include "EngineLog.h"
#include "ZolTrack.h"

namespace ZolEngine {

using detail::kLogFile;

namespace {

constexpr quint32 kSchoolAttributeFlag = 0x100;

// For 0x103 the low byte gives type 3, and the bit 0x100 is the separate flag.
quint8 schoolTypeOf(quint32 attribute)
{
    return quint8(attribute & 0xFF);
}

// The edition reported to tracking: the flag wins, then the whole word 0 to 5.
QString editionLabel(quint32 attribute)
{
    // The flag is tested first, so 0x102 is "Flagship Edition" and not "Standard Edition". The
    // switch compares the whole word: 0x201 has type 1 but matches no case and gives an empty
    // label.
    if (attribute & kSchoolAttributeFlag)
        return QStringLiteral("Flagship Edition");
    switch (attribute) {
    case 0:
        return QStringLiteral("Free Edition");
    case 1:
        return QStringLiteral("Basic Edition");
    case 2:
        return QStringLiteral("Standard Edition");
    case 3:
        return QStringLiteral("Professional Edition");
    case 4:
        return QStringLiteral("Enterprise Edition");
    case 5:
        return QStringLiteral("Trial Edition");
    default:
        return QString();
    }
}

} // namespace

// --- school information ------------------------------------------------------------------

bool CoreEngineImpl::hasSchool()
{
    return readLocked(m_schoolStatus) != 0;
}

bool CoreEngineImpl::isSchoolStatusMax()
{
    return readLocked(m_schoolStatus) == 255;
}

bool CoreEngineImpl::isSchoolAuthPassed()
{
    // One lock covers the three fields, so the answer is not mixed from values read at different
    // moments. Calling the single getters in turn would not give that.
    QReadLocker locker(&m_dataLock);
    return m_schoolStatus == 1 && m_schoolAuthStatus == 1 && schoolTypeOf(m_schoolAttribute) != 2;
}

bool CoreEngineImpl::isInSchool()
{
    QReadLocker locker(&m_dataLock);
    // Either source is enough: a list with at least one entry, or a status other than 0.
    return m_inSchool || m_schoolStatus != 0;
}

bool CoreEngineImpl::isSchoolAuthActive()
{
    QReadLocker locker(&m_dataLock);
    // The status must be exactly 1, so 255 counts for hasSchool but not here. Authentication
    // values 0 and 5 are ruled out, and any other value passes.
    return m_schoolStatus == 1 && m_schoolAuthStatus != 0 && m_schoolAuthStatus != 5;
}

bool CoreEngineImpl::isSchoolType2()
{
    QReadLocker locker(&m_dataLock);
    // The status check matters because schoolType() reports the low byte even when the status is
    // 0.
    return m_schoolStatus != 0 && schoolTypeOf(m_schoolAttribute) == 2;
}

bool CoreEngineImpl::isSchoolType3Flagged()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolStatus != 0 && schoolTypeOf(m_schoolAttribute) == 3 && (m_schoolAttribute & kSchoolAttributeFlag);
}

bool CoreEngineImpl::isSchoolType28()
{
    QReadLocker locker(&m_dataLock);
    return m_schoolStatus != 0 && schoolTypeOf(m_schoolAttribute) == 28;
}

int CoreEngineImpl::schoolType()
{
    return schoolTypeOf(readLocked(m_schoolAttribute));
}

bool CoreEngineImpl::hasSchoolAttributeFlag()
{
    return (readLocked(m_schoolAttribute) & kSchoolAttributeFlag) != 0;
}

QMap<quint64, QString> CoreEngineImpl::schoolValueMap()
{
    // Returned by value, so the caller can walk the map without holding the lock.
    return readLocked(m_schoolValueMap);
}

QMap<quint64, QPair<QString, quint32>> CoreEngineImpl::schoolPairMap()
{
    return readLocked(m_schoolPairMap);
}

std::vector<SchoolListEntry> CoreEngineImpl::schoolList()
{
    return readLocked(m_schoolList);
}

void CoreEngineImpl::setSchoolList(std::vector<SchoolListEntry> list)
{
    std::vector<quint64> requested;
    requested.reserve(list.size());
    {
        // List, maps and flag are replaced under one lock, so readers see either the old set or
        // the new one. For the ids 7, 9, 7 the maps end with two keys, the later 7 winning, while
        // three requests follow. An empty list clears the maps and resets m_inSchool.
        QWriteLocker locker(&m_dataLock);
        m_schoolPairMap.clear();
        m_schoolValueMap.clear();
        m_inSchool = false;
        for (const SchoolListEntry& entry : list) {
            m_inSchool = true;
            m_schoolPairMap[entry.schoolId] = qMakePair(entry.text1, entry.number1);
            m_schoolValueMap[entry.schoolId] = entry.text2;
            requested.push_back(entry.schoolId);
        }
        // The list is moved away here, so the ids for the requests have to be collected
        // beforehand.
        m_schoolList = std::move(list);
    }
    // One request per entry, repeated ids included, once the lock is free.
    for (const quint64 schoolId : requested)
        requestSchoolInfo(schoolId);
}

QMap<quint64, quint64> CoreEngineImpl::schoolMap()
{
    return readLocked(m_schoolMap);
}

void CoreEngineImpl::setSchoolMapValue(quint64 key, quint64 value)
{
    QWriteLocker locker(&m_dataLock);
    // An existing key gets the new value.
    m_schoolMap.insert(key, value);
}

quint8 CoreEngineImpl::schoolStatus()
{
    return readLocked(m_schoolStatus);
}

quint8 CoreEngineImpl::schoolAuthStatus()
{
    return readLocked(m_schoolAuthStatus);
}

QString CoreEngineImpl::schoolInfoData()
{
    return readLocked(m_schoolInfoData);
}

int CoreEngineImpl::requestSchoolInfo(quint64 schoolId)
{
    // The reply arrives in onGetSchoolInfo; the returned 0 says nothing about its result.
    GetSchoolInfo request(schoolId);
    request.send();
    return 0;
}

// uid() takes the read lock itself, so each setter asks before locking.
void CoreEngineImpl::setSchoolStatus(quint64 id, quint8 status)
{
    // Data about any other school is dropped without notice, so callers need not check the id
    // themselves.
    if (id != uid())
        return;
    QWriteLocker locker(&m_dataLock);
    m_schoolStatus = status;
}

void CoreEngineImpl::setSchoolAuthStatus(quint64 id, quint8 authStatus)
{
    if (id != uid())
        return;
    QWriteLocker locker(&m_dataLock);
    m_schoolAuthStatus = authStatus;
}

void CoreEngineImpl::setSchoolAttribute(quint64 id, quint32 attribute)
{
    if (id != uid())
        return;
    QWriteLocker locker(&m_dataLock);
    m_schoolAttribute = attribute;
}

void CoreEngineImpl::onSchoolStatusChanged(std::shared_ptr<SchoolStatusChanged> inform)
{
    if (!inform)
        return;
    ZOL_LOG_RESPONSE_FAULT(inform);
    setSchoolStatus(inform->GetSID(), inform->GetStatus());
}

void CoreEngineImpl::onSchoolInfoChangedInform(std::shared_ptr<SchoolInfoChangedInform> inform)
{
    if (!inform)
        return;
    ZOL_LOG_RESPONSE_FAULT(inform);
    const quint64 sid = inform->GetSID();
    const SchoolInfoChangedInform::SchoolInfo& info = inform->getSchoolInfoData();
    // The setters compare the id and lock for themselves, so they must be called without
    // m_dataLock held.
    setSchoolStatus(sid, inform->GetStatus());
    setSchoolAuthStatus(sid, inform->GetAuthStatus());
    setSchoolAttribute(sid, info.GetAttribute());
    if (sid == uid()) {
        QWriteLocker locker(&m_dataLock);
        m_schoolInfoData = QString::fromStdString(info.GetInfo());
    }
    // Emitted for other schools too, with the id so that listeners can choose; the fields of the
    // own school are stored by then.
    emit signalSchoolInfoChanged(sid);
}

void CoreEngineImpl::onGetSchoolInfo(std::shared_ptr<GetSchoolInfo::Response> response)
{
    if (!response)
        return;
    ZOL_LOG_RESPONSE_FAULT(response);
    const quint64 sid = response->GetSID();
    const quint8 status = response->GetStatus();
    const quint8 auth = response->GetAuthStatus();
    const quint32 attribute = response->GetSchoolAttribute();
    const unsigned int code = response->GetResponseCode();
    const QString infoText = QString::fromStdString(response->getSchoolInfoData().GetInfo());
    const quint64 recordUid = readLocked(m_userInfo.uid);
    ZOL_ENGINE_INFO(kLogFile) << "onGetSchoolInfo SID:" << sid << ", Status:" << int(status)
                              << ", AuthStatus:" << int(auth) << recordUid << "ResponseCode:" << code << infoText;
    // Trims the name and turns inner runs of whitespace into single spaces before it goes to
    // tracking.
    const QString name = QString::fromStdString(response->GetSchoolName()).simplified();

    if (sid == recordUid) {
        ZolTrack* const track = ZolTrack::instance();
        // A failed reply tells tracking that there is no school but leaves the stored fields as
        // they were.
        if (code != 0) {
            if (track)
                track->setSchoolInfo(false, QString(), QString());
        } else {
            if (track)
                track->setSchoolInfo(status != 0, name, editionLabel(attribute));
            setSchoolStatus(sid, status);
            setSchoolAuthStatus(sid, auth);
            setSchoolAttribute(sid, attribute);
            // Taken after the setters, which lock the same data, and released at the end of this
            // branch, before the signal.
            QWriteLocker locker(&m_dataLock);
            m_schoolInfoData = infoText;
        }
    }
    // Marks the end of the request in each case, also after a failure or for another school. It
    // carries no id or result, so listeners have to read the state themselves.
    emit signalSchoolInfoGetFinished();
}

} // namespace ZolEngine
