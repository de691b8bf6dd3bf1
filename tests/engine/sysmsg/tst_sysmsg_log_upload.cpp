// Log-upload commands carried out end to end: the engine's chosen node
// receives the client's log files with the signed-in user's fields.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "LogUpload.h"
#include "SysMsgTestSupport.h"

using namespace sysmsgtest;

namespace {

constexpr quint64 kUid = 6161;
const QString kTelephone = QStringLiteral("13912345678");
const QString kUploadPath = QStringLiteral("/dynamic") + LogUpload::uploadPath();
constexpr int kWaitMs = 10000;

// Line breaks and dashes as a boundary would have them, and bytes that are no text.
const QByteArray kNewestLog = QByteArray("第一行 line\r\n--not-a-boundary\r\n\0\x01\xff", 36);
const QByteArray kOlderLog = "an older line\n";

struct FormPart
{
    QString name;
    QString fileName;
    QByteArray content;
};

// The parts of a multipart/form-data request; empty when the body is not
// one, closed by its final delimiter.
QList<FormPart> formParts(const LocalHttpServer::Request& request)
{
    const QByteArray prefix = "multipart/form-data; boundary=";
    const QByteArray type = request.header("content-type");
    if (!type.startsWith(prefix) || type.size() == prefix.size())
        return {};
    const QByteArray delimiter = "--" + type.mid(prefix.size());
    const QByteArray& body = request.body;
    if (!body.startsWith(delimiter + "\r\n"))
        return {};
    static const QRegularExpression nameExp(QStringLiteral(";\\s*name=\"([^\"]*)\""));
    static const QRegularExpression fileNameExp(QStringLiteral(";\\s*filename=\"([^\"]*)\""));

    QList<FormPart> parts;
    int at = delimiter.size() + 2;
    for (;;) {
        const int end = body.indexOf("\r\n" + delimiter, at);
        if (end < 0)
            return {};
        const QByteArray chunk = body.mid(at, end - at);
        const int headersEnd = chunk.indexOf("\r\n\r\n");
        if (headersEnd < 0)
            return {};
        FormPart part;
        for (const QByteArray& line : chunk.left(headersEnd).split('\n')) {
            const QString header = QString::fromUtf8(line).trimmed();
            if (!header.startsWith(QLatin1String("Content-Disposition: form-data"), Qt::CaseInsensitive))
                continue;
            part.name = nameExp.match(header).captured(1);
            part.fileName = fileNameExp.match(header).captured(1);
        }
        part.content = chunk.mid(headersEnd + 4);
        parts << part;
        at = end + 2 + delimiter.size();
        if (body.mid(at) == "--\r\n")
            return parts;
        if (body.mid(at, 2) != "\r\n")
            return {};
        at += 2;
    }
}

QStringList names(const QList<FormPart>& parts)
{
    QStringList result;
    for (const FormPart& part : parts)
        result << part.name;
    return result;
}

QByteArray field(const QList<FormPart>& parts, const QString& name)
{
    for (const FormPart& part : parts) {
        if (part.name == name && part.fileName.isEmpty())
            return part.content;
    }
    return "<missing>";
}

int linesWith(const QString& text)
{
    return CapturedLog::containing(text).size();
}

} // namespace

class TestSysMsgLogUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void commandUploadsToTheNode_data();
    void commandUploadsToTheNode();

private:
    ZolEngine::CoreEngine* m_engine = nullptr;
    LocalHttpServer m_node;
};

void TestSysMsgLogUpload::initTestCase()
{
    CapturedLog::install();
    const QDir logs(LogUpload::logDirectory());
    QVERIFY(logs.mkpath(QStringLiteral(".")));
    const QPair<QString, QByteArray> files[] = {{QStringLiteral("older.log"), kOlderLog},
                                                {QStringLiteral("client.log"), kNewestLog}};
    for (const auto& file : files) {
        QFile out(logs.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file.second), qint64(file.second.size()));
    }

    m_engine = startedEngine();
    QVERIFY(m_engine);
    QVERIFY2(signIn(m_engine, kUid, kTelephone), "sign-in of the log owner did not take");
    QCOMPARE(m_engine->telephone(), kTelephone);
    QVERIFY2(localnode::chooseLocalNode(m_engine, m_node), "the local node was not chosen");
    m_node.setRoute("POST", kUploadPath, LocalHttpServer::Reply::api(1));
}

void TestSysMsgLogUpload::init()
{
    QVERIFY(settle(m_engine));
    m_node.clearRequests();
}

void TestSysMsgLogUpload::cleanupTestCase()
{
    ZolEngine::CoreEngine::release();
}

void TestSysMsgLogUpload::commandUploadsToTheNode_data()
{
    QTest::addColumn<QByteArray>("appendix");
    QTest::addColumn<QByteArray>("createTime"); // empty: nothing is uploaded

    QTest::newRow("current command") << QByteArray(R"({"CreateTime":1700000123,"Source":1,"LogType":2,"AppId":1})")
                                     << QByteArray("1700000123");
    QTest::newRow("old version without Source") << QByteArray(R"({"CreateTime":5})") << QByteArray("5");
    // The destination and the sender are the engine's, whatever the command says.
    QTest::newRow("command naming another sender")
        << QByteArray(R"({"CreateTime":7,"Source":0,"Phone":"10000000000","uid":1,"url":"http://127.0.0.1:1/x"})")
        << QByteArray("7");
    QTest::newRow("unmatched AppId") << QByteArray(R"({"CreateTime":8,"Source":1,"LogType":0,"AppId":2})")
                                     << QByteArray();
    QTest::newRow("no CreateTime") << QByteArray(R"({"Source":1,"LogType":0,"AppId":0})") << QByteArray();
}

void TestSysMsgLogUpload::commandUploadsToTheNode()
{
    QFETCH(QByteArray, appendix);
    QFETCH(QByteArray, createTime);

    static quint64 row = 0;
    const quint64 msgId = 700 + 2 * ++row;
    const int started = linesWith(QStringLiteral("log upload started"));
    QVERIFY(deliverPush(1, record(msgId, 3, appendix)));
    // A command that surely uploads comes after it: once its upload is on the
    // node and every upload started has ended, the row's own has arrived too.
    const QByteArray fence = QByteArray::number(100000 + row);
    QVERIFY(deliverPush(1, record(msgId + 1, 3, R"({"CreateTime":)" + fence + "}")));
    QVERIFY(settle(m_engine));
    auto fenceArrived = [this, &fence] {
        for (const LocalHttpServer::Request& request : m_node.requestsTo(kUploadPath)) {
            if (field(formParts(request), QStringLiteral("createTime")) == fence)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fenceArrived(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(linesWith(QStringLiteral("log upload finished"))
                                     + linesWith(QStringLiteral("log upload failed"))
                                 >= linesWith(QStringLiteral("log upload started")),
                             kWaitMs);

    QList<LocalHttpServer::Request> received = m_node.requestsTo(kUploadPath);
    QCOMPARE(linesWith(QStringLiteral("log upload started")) - started, received.size());
    QCOMPARE(received.size(), createTime.isEmpty() ? 1 : 2);
    QList<QByteArray> times;
    for (const LocalHttpServer::Request& request : qAsConst(received))
        times << field(formParts(request), QStringLiteral("createTime"));
    if (createTime.isEmpty())
        return;
    QVERIFY2(times.contains(createTime), times.join(' ').constData());

    const LocalHttpServer::Request request = received.at(times.indexOf(createTime));
    QCOMPARE(request.method, QByteArray("POST"));
    const QList<FormPart> parts = formParts(request);
    QCOMPARE(names(parts), (QStringList{"uid", "telephone", "createTime", "extra", "files", "files"}));
    QCOMPARE(field(parts, QStringLiteral("uid")), QByteArray::number(kUid));
    QCOMPARE(field(parts, QStringLiteral("telephone")), kTelephone.toUtf8());
    QCOMPARE(field(parts, QStringLiteral("extra")), QByteArray());
    QMap<QString, QByteArray> files;
    for (const FormPart& part : parts) {
        if (part.name == QLatin1String("files"))
            files.insert(part.fileName, part.content);
    }
    const QMap<QString, QByteArray> expected{{QStringLiteral("client.log"), kNewestLog},
                                             {QStringLiteral("older.log"), kOlderLog}};
    QCOMPARE(files, expected);
}

ZOL_ENGINE_TEST_MAIN(TestSysMsgLogUpload)
#include "tst_sysmsg_log_upload.moc"
