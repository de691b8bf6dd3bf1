#include "ZolUpdateProgram.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSet>
#include <QStringList>

#include "ZolSettings.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace ZolUtils {

namespace {

// Never destroyed: lines written while statics are torn down still find it.
const QLoggingCategory& lcZolUtils()
{
    static const QLoggingCategory* const category = new QLoggingCategory("zol.utils");
    return *category;
}

struct Registry
{
    QMutex mutex; // guards pids
    QSet<qint64> pids;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// Windows ends the process at once with exit code 0; elsewhere SIGTERM lets it clean up first. A
// process that Windows cannot open is skipped.
void endProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid));
    if (!process)
        return;
    TerminateProcess(process, 0);
    CloseHandle(process);
#else
    ::kill(pid_t(pid), SIGTERM);
#endif
}

} // namespace

QString updateProgramSettingKey()
{
    return QStringLiteral("Updater/Program");
}

bool callUpdateProgram(const QString& version, const QString& downloadUrl, const QString& third,
                       const QString& fourth)
{
    const QString program =
        ZolSettings::instance(QString())->getSetting(updateProgramSettingKey()).toString().trimmed();
    if (program.isEmpty()) {
        qCInfo(lcZolUtils).noquote() << "no update program configured";
        return false;
    }
    const QFileInfo info(program);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) {
        qCWarning(lcZolUtils).noquote() << "update program is not an executable file:" << program;
        return false;
    }
    qint64 pid = 0;
    const bool started = QProcess::startDetached(info.absoluteFilePath(), {version, downloadUrl, third, fourth},
                                                 info.absolutePath(), &pid);
    if (!started)
        qCWarning(lcZolUtils).noquote() << "update program did not start:" << program;
    return started;
}

bool registerWillBeUpdatedProcess(qint64 pid)
{
    // On POSIX, kill() with 0 or a negative id would address more than one process.
    if (pid < 1 || pid == QCoreApplication::applicationPid())
        return false;
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.pids.insert(pid);
    return true;
}

void unregisterWillBeUpdatedProcess(qint64 pid)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.pids.remove(pid);
}

void killWillBeUpdatedProcess()
{
    QSet<qint64> pids;
    {
        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        // Taking the whole set under the lock lets the processes be ended without holding it; ids
        // registered meanwhile wait for the next call.
        pids.swap(r.pids);
    }
    for (const qint64 pid : qAsConst(pids))
        endProcess(pid);
}

} // namespace ZolUtils
