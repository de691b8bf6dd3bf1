#include "CoreEngine.h"

#include <QDebug>
#include <QThread>

namespace ZolEngine {

QAtomicPointer<CoreEngine> CoreEngine::m_pInstance = nullptr;
QThread* CoreEngine::m_pThread = nullptr;
QReadWriteLock CoreEngine::m_lock;

CoreEngine::CoreEngine(QObject* parent)
    : QObject(parent)
{
    // The class-time signals are queued under these names.
    qRegisterMetaType<std::vector<quint64>>("std::vector<quint64>");
    qRegisterMetaType<std::map<quint64, ZolEngine::StatisticsTimeInfo>>(
        "std::map<quint64, ZolEngine::StatisticsTimeInfo>");
}

CoreEngine::~CoreEngine()
{
    qInfo() << "destruct";
}

} // namespace ZolEngine
