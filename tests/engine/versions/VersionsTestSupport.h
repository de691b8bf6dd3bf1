#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

#include "CoreEngine.h"
#include "GrayUpgradeTestAccess.h"
#include "EngineTestSupport.h"
#include "ServerProxy/ServerProxy.h"
#include "ZolTime.h"
#include "sysmsgmanager.h"

namespace versionstest {

// The program clock of the tests: noon of a fixed day.
inline QDateTime programNow()
{
    return QDateTime(QDate(2030, 6, 15), QTime(12, 0));
}

inline void fixProgramClock()
{
    const qint64 now = programNow().toMSecsSinceEpoch();
    ZolTime::setTimeFunction([now] { return now; });
}

inline QString programDay(int offsetDays)
{
    return programNow().date().addDays(offsetDays).toString(QStringLiteral("yyyy-MM-dd"));
}

// A grey-upgrade system message (tag 14) with the given appendix.
inline SysMsgInfoPtr grayMessage(quint64 id, const QByteArray& appendix, bool read = false, quint32 tag = 14)
{
    auto msg = std::make_shared<SysMsgInfo>();
    msg->msgId = id;
    msg->msgFlags = read ? 0x01 : 0x00;
    msg->tag = tag;
    msg->appendix = appendix;
    return msg;
}

inline QByteArray grayAppendix(const QString& version, int expiryOffsetDays, const QString& clientType = "win_64",
                               const QJsonObject& extra = QJsonObject())
{
    QJsonObject object = extra;
    object.insert(QStringLiteral("clientType"), clientType);
    object.insert(QStringLiteral("expiryDate"), programDay(expiryOffsetDays));
    object.insert(QStringLiteral("grayInfo"),
                  QJsonObject{{QStringLiteral("grayVersion"), version},
                              {QStringLiteral("grayUrl"), QStringLiteral("https://dl.test/gray_%1.exe").arg(version)}});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Runs the engine's grey-upgrade handling of one batch on the engine thread
// and returns the ids it hands back to be marked read.
inline std::vector<quint64> runGrayBatch(ZolEngine::CoreEngine* engine, const std::vector<SysMsgInfoPtr>& msgs)
{
    return ZolEngine::GrayUpgradeTestAccess::run(engine, msgs);
}

// Everything the SysMsgManager was asked to do has been sent.
inline bool syncSysMsgManager()
{
    return QMetaObject::invokeMethod(SysMsgManager::instance(), [] {}, Qt::BlockingQueuedConnection);
}

// Facade signals in emission order, recorded on the emitting thread. A
// have-new-version change records the flag as it was at the emission.
class EngineSignalLog : public QObject
{
public:
    explicit EngineSignalLog(ZolEngine::CoreEngine* engine) : m_engine(engine)
    {
        using ZolEngine::CoreEngine;
        connect(engine, &CoreEngine::signalHaveNewVersionFlagChange, this,
                [this] { add(m_engine->haveNewVersionFlag() ? "flag:true" : "flag:false"); }, Qt::DirectConnection);
        connect(engine, &CoreEngine::singalNewVersionChanged, this, [this] { add("newVersion"); },
                Qt::DirectConnection);
        connect(engine, &CoreEngine::signalGrayUpgradeInfo, this,
                [this](const QString& version, const QString& url) { add("gray:" + version + " " + url); },
                Qt::DirectConnection);
        connect(engine, &CoreEngine::signalParseGrayUpdateInfoFinish, this, [this] { add("grayFinish"); },
                Qt::DirectConnection);
        connect(engine, &CoreEngine::signalRemindMsgs, this, [this] { add("remind"); }, Qt::DirectConnection);
        connect(
            engine, &CoreEngine::finishGetUpgradeInfo, this,
            [this](qulonglong code, QString version, QString compatible, QString link, QString info) {
                add(QStringLiteral("finish:%1|%2|%3|%4|%5").arg(code).arg(version, compatible, link, info));
            },
            Qt::DirectConnection);
    }

    QStringList take()
    {
        QMutexLocker lock(&m_mutex);
        QStringList taken;
        taken.swap(m_entries);
        return taken;
    }

private:
    void add(const QString& entry)
    {
        QMutexLocker lock(&m_mutex);
        m_entries.append(entry);
    }

    ZolEngine::CoreEngine* m_engine;
    QMutex m_mutex; // guards m_entries
    QStringList m_entries;
};

} // namespace versionstest
