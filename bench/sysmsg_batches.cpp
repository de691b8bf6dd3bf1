// Cost of the engine's routing of one system-message batch of 1000 messages,
// for the grey-upgrade channel (7) and the confirm-login channel (3), beside
// the bare work on the same bytes: the batch copied and each appendix parsed
// as JSON with its fields read.
//
// The engine side: the batch emitted on the message manager's thread, as the
// manager does, and a blocking call to the engine queued behind it. Engine
// and bare runs alternate, and the medians are compared against goals. The engine's log
// lines are dropped, so that only the figures are printed.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CoreEngine.h"
#include "JsonFields.h"
#include "Goals.h"
#include "ZolTime.h"
#include "sysmsgmanager.h"

namespace {

constexpr int kMessages = 1000;
constexpr int kRounds = 31;
constexpr quint32 kGrayTag = 14;
constexpr quint32 kConfirmTag = 18;

SysMsgInfoPtr message(quint64 id, quint32 tag, quint8 flags, const QByteArray& appendix)
{
    auto info = std::make_shared<SysMsgInfo>();
    info->msgId = id;
    info->tag = tag;
    info->msgFlags = flags;
    info->appendix = appendix;
    return info;
}

// Grey upgrades: a few expired or read ones at the front, the rest live,
// most of them for this platform.
std::vector<SysMsgInfoPtr> grayBatch()
{
    std::vector<SysMsgInfoPtr> batch;
    for (int i = 0; i < kMessages; ++i) {
        const bool expired = i < 50;
        const QString expiry = expired ? QStringLiteral("2020-01-%1").arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                       : QStringLiteral("2099-%1-%2")
                                             .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                             .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        const QJsonObject appendix{
            {QStringLiteral("clientType"), i % 10 == 9 ? QStringLiteral("mac") : QStringLiteral("win_64")},
            {QStringLiteral("expiryDate"), expiry},
            {QStringLiteral("grayInfo"),
             QJsonObject{{QStringLiteral("grayVersion"), QStringLiteral("9.%1.0.%2").arg(i / 100).arg(i)},
                         {QStringLiteral("grayUrl"), QStringLiteral("https://example.test/pkg/%1.exe").arg(i)}}},
            {QStringLiteral("reminderType"), i % 2},
            {QStringLiteral("forceList"), QJsonArray{QStringLiteral("1.0.0.1"), QStringLiteral("1.0.0.2")}},
        };
        batch.push_back(message(quint64(1000 + i), kGrayTag, i % 7 == 3 ? 1 : 0,
                                QJsonDocument(appendix).toJson(QJsonDocument::Compact)));
    }
    return batch;
}

// Confirm-login messages that are all obsolete, so that the whole batch is
// walked.
std::vector<SysMsgInfoPtr> confirmBatch()
{
    const qint64 past = ZolTime::getMSecsSinceEpoch() - 3600 * 1000;
    std::vector<SysMsgInfoPtr> batch;
    for (int i = 0; i < kMessages; ++i) {
        const QJsonObject appendix{{QStringLiteral("overTime"), double(past + i)},
                                   {QStringLiteral("device"), QStringLiteral("desk-%1").arg(i)}};
        batch.push_back(message(quint64(5000 + i), kConfirmTag, i % 5 == 0 ? 1 : 0,
                                QJsonDocument(appendix).toJson(QJsonDocument::Compact)));
    }
    return batch;
}

qint64 engineBatch(ZolEngine::CoreEngine* engine, int channel, const std::vector<SysMsgInfoPtr>& batch)
{
    SysMsgManager* const manager = SysMsgManager::instance();
    // The manager's sending of the read marks and deletions of the round
    // before is its own work, not the engine's: let it finish first.
    QMetaObject::invokeMethod(manager, [] {}, Qt::BlockingQueuedConnection);
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(
        manager, [=] { emit manager->signalsSysMsgInform(channel, batch, false); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection);
    return timer.nsecsElapsed();
}


qint64 bareBatch(const std::vector<SysMsgInfoPtr>& batch, int& sink)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<SysMsgInfoPtr> copy = batch;
    for (const SysMsgInfoPtr& msg : copy) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(msg->appendix, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            sink += readFields(document.object()) + int(msg->msgFlags & 1);
    }
    return timer.nsecsElapsed();
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double compare(ZolEngine::CoreEngine* engine, int channel, const std::vector<SysMsgInfoPtr>& batch)
{
    std::vector<qint64> engineNs;
    std::vector<qint64> bareNs;
    int sink = 0;
    engineBatch(engine, channel, batch); // warm-up
    bareBatch(batch, sink);
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2) {
            engineNs.push_back(engineBatch(engine, channel, batch));
            bareNs.push_back(bareBatch(batch, sink));
        } else {
            bareNs.push_back(bareBatch(batch, sink));
            engineNs.push_back(engineBatch(engine, channel, batch));
        }
    }
    const qint64 e = median(engineNs);
    const qint64 b = median(bareNs);
    std::printf("channel %d batch of %d: engine %.1f us (%.2f us a message), bare %.1f us (%.2f us a message)%s\n",
                channel, kMessages, e / 1000.0, e / 1000.0 / kMessages, b / 1000.0, b / 1000.0 / kMessages,
                sink == 42 ? " " : "");
    return b > 0 ? double(e) / double(b) : 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QStandardPaths::setTestModeEnabled(true);

    ZolEngine::CoreEngine* const engine = ZolEngine::CoreEngine::instance();
    QMetaObject::invokeMethod(engine, [] {}, Qt::BlockingQueuedConnection);

    const double gray = compare(engine, 7, grayBatch());
    const double confirm = compare(engine, 3, confirmBatch());
    ZolEngine::CoreEngine::release();

    bench::Goals goals;
    goals.atMost("system messages channel 7 batch/bare", gray, 3.0);
    goals.atMost("system messages channel 3 batch/bare", confirm, 2.0);
    return goals.exitCode();
}
