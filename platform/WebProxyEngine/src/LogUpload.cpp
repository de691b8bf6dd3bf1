/*
 * Sends the newest log files and a few form fields as one multipart POST. uploadDebugFiles() only
 * describes the job and submits it; choosing the files, reading them and building the body happen
 * in the prepare callback, which HttpJob calls on the network thread. The caller gets no result,
 * since the outcome is only written to the log.
 */
#include "LogUpload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUuid>

#include "NetworkCore.h"
#include "ProxyPolicy.h"
#include "ZolBaseUtils.h"

namespace {

QByteArray quoted(const QString& text)
{
    // Quotes and line breaks would end the header value early.
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

// Writes one complete part: boundary line, header, empty line, value. The closing boundary is left
// to the caller.
void addField(QByteArray& body, const QByteArray& boundary, const QString& name, const QByteArray& value)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=" + quoted(name) + "\r\n\r\n";
    body += value + "\r\n";
}

// The newest regular files of the log folder that fit into maxBytes together.
QFileInfoList logFiles(const QString& folder, qint64 maxBytes)
{
    QFileInfoList chosen;
    qint64 total = 0;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Readable, QDir::Time);
    for (const QFileInfo& entry : entries) {
        // A file that does not fit is passed over, not the end of the search. With a limit of 32
        // MiB and files of 20, 15 and 10 MiB, newest first, the 20 and the 10 are chosen.
        if (total + entry.size() > maxBytes)
            continue;
        total += entry.size();
        chosen.append(entry);
    }
    return chosen;
}

} // namespace

QString LogUpload::logDirectory()
{
    const QString folder = webproxy::setting("LogDirectory", QString()).toString();
    if (!folder.isEmpty())
        return folder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
}

QString LogUpload::uploadPath()
{
    return QStringLiteral("/client/log/upload");
}

qint64 LogUpload::maximumUploadBytes()
{
    return qint64(32) << 20;
}

void LogUpload::uploadDebugFiles(quint64 uid, const QString& telephone, const QString& dynamicUrl,
                                 qint64 createTime, const QString& extra)
{
    webproxy::JobSpec transfer;
    transfer.method = "POST";
    transfer.url = QUrl(ZolBaseUtils::urlSplicing({dynamicUrl, uploadPath()}));
    transfer.timeoutMs = 10 * 60 * 1000;
    transfer.forceIdentity = true;
    // Limits the server's reply to 1 MiB, not the body that is sent.
    transfer.memoryLimit = qint64(1) << 20;
    const QString folder = logDirectory();
    // Captures by value, because the callback runs after this function has returned. Returning
    // false ends the job before anything is sent.
    transfer.prepare = [=](webproxy::JobSpec& request, QString* why) {
        const QFileInfoList files = logFiles(folder, maximumUploadBytes());
        if (files.isEmpty()) {
            *why = QStringLiteral("no log files in %1").arg(folder);
            return false;
        }
        // A random boundary is practically certain not to occur inside the log files.
        const QByteArray boundary = "zol-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QByteArray body;
        addField(body, boundary, QStringLiteral("uid"), QByteArray::number(uid));
        addField(body, boundary, QStringLiteral("telephone"), telephone.toUtf8());
        addField(body, boundary, QStringLiteral("createTime"), QByteArray::number(createTime));
        addField(body, boundary, QStringLiteral("extra"), extra.toUtf8());
        for (const QFileInfo& info : files) {
            QFile file(info.filePath());
            // A file that vanished or became locked since it was listed is left out; the others
            // still go.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            body += "--" + boundary + "\r\n";
            body += "Content-Disposition: form-data; name=\"files\"; filename=" + quoted(info.fileName()) + "\r\n";
            body += "Content-Type: application/octet-stream\r\n\r\n";
            // The read is bounded again because a log may have grown since its size was taken.
            body += file.read(maximumUploadBytes()) + "\r\n";
        }
        body += "--" + boundary + "--\r\n";
        request.body = body;
        request.contentType = "multipart/form-data; boundary=" + boundary;
        qCInfo(lcWebProxy) << "log upload started, files:" << files.size();
        return true;
    };
    auto* job = new webproxy::HttpJob(std::move(transfer));
    // Runs on the network thread when the job ends, so it must not touch objects of other threads.
    job->setCompletion([](const webproxy::JobOutcomePtr& outcome) {
        if (outcome->error == 0)
            qCInfo(lcWebProxy) << "log upload finished";
        else
            qCInfo(lcWebProxy).noquote() << "log upload failed, error" << outcome->error << outcome->errorText;
    });
    webproxy::submit(job);
}
