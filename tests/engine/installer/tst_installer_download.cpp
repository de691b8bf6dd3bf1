// The client installer download: the upgrade manifest from a local
// content-delivery node decides which packet is needed, the packet lands in
// the install folder checked by its MD5, and the update program takes over.

#include <QtTest>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "EngineTestSupport.h"
#include "FileDownloader.h"
#include "LocalHttpServer.h"
#include "LocalNode.h"
#include "UploaderManager.h"
#include "ZolBaseUtils.h"
#include "ZolSettings.h"
#include "ZolUpdateProgram.h"

using ZolEngine::UploaderManager;

namespace {

// Passed to CapturedLog::from() to pick out the manager's own log lines. Several outcomes, such as
// a manifest error or a wrong MD5, are told apart here only by that text.
const char kManagerFile[] = "plugins/agency/CoreEngine/UploaderManager";
// Set as the application version, so it is also the key under which "partialPacket" must hold an
// entry for this client, and the first argument the update program is expected to get.
const QString kVersion = QStringLiteral("5.0.1");
// Only its path is used: the manifest lies on the chosen node.
const QString kManifestAddress = QStringLiteral("https://cdn.invalid/upgrade/client");
// The node's "/static" prefix, then the path of kManifestAddress, then ".json": "/upgrade/client"
// is requested as "/static/upgrade/client.json".
const QString kManifestRoute = QStringLiteral("/static/upgrade/client.json");

const QByteArray kPartial = "partial packet bytes";
const QByteArray kReplace = "replacement packet bytes, a little longer";
// 4096 + 9 = 4105 bytes, long enough to be cut in the middle: half of it is 2052 bytes.
const QByteArray kInstaller = QByteArray(4096, 'I') + "installer";

QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// One version's entry in "partialPacket". The replacement address names another host on purpose:
// the tests still expect the request at "/static/packets/replace.zip" on the local node, so only
// its path may count. An empty `partialMd5` makes the entry a manifest error.
QJsonObject partialEntry(const QJsonObject& patch, const QString& partialMd5 = md5(kPartial))
{
    return QJsonObject{{"partialPacketUrl", "packets/partial.zip"},
                       {"partialPacketMd5", partialMd5},
                       {"replacePacketUrl", "https://other.invalid/packets/replace.zip"},
                       {"replacePacketMd5", md5(kReplace)},
                       {"modify", QJsonObject{{"patch", patch}}}};
}

// The key is a path below the application folder, and the MD5 is the one that file must have now
// for the partial packet to fit.
QJsonObject patchOf(const QString& key, const QString& oldMd5)
{
    return QJsonObject{{key, QJsonObject{{"oldFileMd5", oldMd5}}}};
}

// Called with {} it has no partial entry for any version, so the decision goes straight to the
// full installer. That is the shortest way for a test to get a plain download.
QByteArray manifest(const QJsonObject& partialPacket, const QString& installerUrl = "packets/installer.exe",
                    const QString& installerMd5 = md5(kInstaller))
{
    const QJsonObject section{
        {"partialPacket", partialPacket}, {"installerUrl", installerUrl}, {"installerMd5", installerMd5}};
    return QJsonDocument(QJsonObject{{"win7", section}}).toJson(QJsonDocument::Compact);
}

// Makes missing parent folders first, so tests can name nested files directly. An existing file is
// replaced, and a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array both for an empty file and for one that cannot be opened, so a test that
// must tell these apart also checks that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below `folder` (links not followed), relative, with content.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    // A map sorted by name makes two snapshots comparable whatever order the file system lists its
    // entries in. A folder that does not exist gives an empty map.
    QMap<QString, QByteArray> entries;
    // Hidden is needed for the folder marker, whose name starts with a dot, and System for links
    // whose target is gone. Without them such entries could appear or vanish unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(folder).relativeFilePath(info.absoluteFilePath());
        // The link test comes first because isFile() looks through a link: a link to a file would
        // otherwise be recorded as that file's content.
        entries.insert(name, info.isSymLink() ? "link:" + info.symLinkTarget().toUtf8()
                                              : info.isFile() ? readFile(info.absoluteFilePath()) : "dir");
    }
    return entries;
}

using Files = QMap<QString, QByteArray>;

} // namespace

// Lets the test tables carry Files in a column, which goes through QVariant. The macro has to
// stand at global scope, so it cannot move into the unnamed namespace above.
Q_DECLARE_METATYPE(Files)

class TestInstallerDownload : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, and init() and cleanup() around each data row. The engine
    // and the server therefore last for the whole run, while the folder, the manager and the spies
    // are new for each row.
    void initTestCase();
    void init();
    void cleanup();

    void decision_data();
    void decision();
    void downloadedFileIsChecked_data();
    void downloadedFileIsChecked();
    void md5IsBoundWhenTheDownloadStarts();
    void addressNotInTheManifestIsNotDownloaded();
    void hostileNamesAreManifestErrors_data();
    void hostileNamesAreManifestErrors();
    void patchKeysOutsideChooseTheReplacement_data();
    void patchKeysOutsideChooseTheReplacement();
    void engineFolderIsEmptiedBeforeADownload();
    void foreignFolderKeepsItsFiles();
    void linkedInstallPathIsNotFollowed_data();
    void linkedInstallPathIsNotFollowed();
    void progressLineShowsPercent();
    void updaterProcessRegistryRefusesUnsafeIds();
    void upgradeDoesNotStartWithoutAVerifiedFile_data();
    void upgradeDoesNotStartWithoutAVerifiedFile();
    // Last: QCoreApplication::exit() leaves the thread's later event loops
    // returning at once.
    void upgradeStartsTheUpdaterAndEnds();

private:
    // Serves `bytes` as the manifest, starts the manager and waits for its
    // decision and for a started download to end.
    bool decide(const QByteArray& bytes);
    FileDownloader* fileDownloader() const;
    QStringList packetRequests() const;
    QString installPath() const { return m_root->filePath("install"); }
    QString appPath() const { return m_root->filePath("app"); }

    ZolEngine::CoreEngine* m_engine = nullptr;
    // Shared by all tests: a route set by one test stays until it is replaced, so decide() sets
    // the manifest route afresh at each call.
    std::unique_ptr<LocalHttpServer> m_server;
    // Owns the folder on disk: resetting it deletes the install and application folders of the
    // finished row.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<UploaderManager> m_manager;
    // The first argument of the recorded signal is the decision: true when a fitting file is
    // already in the install folder, false when a download is needed or the manifest is in error.
    std::unique_ptr<QSignalSpy> m_downed;
    std::unique_ptr<QSignalSpy> m_finished;
};

void TestInstallerDownload::initTestCase()
{
    CapturedLog::install();
    // Has to be set before a decision is made, since the entries of "partialPacket" are chosen by
    // this version.
    QCoreApplication::setApplicationVersion(kVersion);
    m_engine = ZolEngine::CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(enginetest::waitForInit());
    m_server = std::make_unique<LocalHttpServer>();
    QVERIFY(localnode::chooseLocalNode(m_engine, *m_server));
    // These replies serve every later test. A test that needs other bytes for one download uses
    // addOneShot() or a route of its own, so these stay as they are.
    m_server->setRoute("GET", "/static/packets/partial.zip", LocalHttpServer::Reply::file(kPartial));
    m_server->setRoute("GET", "/static/packets/replace.zip", LocalHttpServer::Reply::file(kReplace));
    m_server->setRoute("GET", "/static/packets/installer.exe", LocalHttpServer::Reply::file(kInstaller));
}

void TestInstallerDownload::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // Only the application folder is made. The install folder is left out on purpose, because
    // whether it exists before the first decision settles if the manager treats it as its own.
    QVERIFY(QDir().mkpath(appPath()));
    m_manager = std::make_unique<UploaderManager>();
    m_manager->setInstallPath(installPath());
    m_manager->setApplicationDir(appPath());
    m_downed = std::make_unique<QSignalSpy>(m_manager.get(), &UploaderManager::checkDowned);
    m_finished = std::make_unique<QSignalSpy>(m_manager.get(), &UploaderManager::downloadFinished);
    // The server and the log outlive the row, so what earlier rows left there is dropped before
    // anything is counted.
    m_server->clearRequests();
    CapturedLog::clear();
}

void TestInstallerDownload::cleanup()
{
    // The spies go before the manager they watch, and the manager before the folder it writes to,
    // so no download of this row is left to write into a deleted folder.
    m_downed.reset();
    m_finished.reset();
    m_manager.reset();
    m_root.reset();
}

bool TestInstallerDownload::decide(const QByteArray& bytes)
{
    m_server->setRoute("GET", kManifestRoute, LocalHttpServer::Reply::text(bytes, 200, "application/json"));
    // Compared with the earlier count and not with 1, because a test may call this more than once
    // on the same manager.
    const int before = m_downed->count();
    m_manager->startDownload(kManifestAddress);
    if (!QTest::qWaitFor([&] { return m_downed->count() > before; }, 30000))
        return false;
    // True at once when the decision started no download, since there is then no file downloader
    // to wait for. The downloader is looked up again at each poll, so no pointer to it is kept
    // while events run.
    return QTest::qWaitFor([&] { return !fileDownloader() || !fileDownloader()->isRunning(); }, 30000);
}

FileDownloader* TestInstallerDownload::fileDownloader() const
{
    for (FileDownloader* downloader : m_manager->findChildren<FileDownloader*>()) {
        // Children without a target file are passed over; a packet download is known by its file
        // location. A finished download can still be returned, so callers ask isRunning() as well.
        if (!downloader->fileLocation().isEmpty())
            return downloader;
    }
    return nullptr;
}

QStringList TestInstallerDownload::packetRequests() const
{
    QStringList paths;
    // The manifest's own requests are left out. What remains is the packets asked for, in order,
    // and an empty list means that none was.
    for (const LocalHttpServer::Request& request : m_server->requests()) {
        if (request.path != kManifestRoute)
            paths << request.path;
    }
    return paths;
}

void TestInstallerDownload::decision_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<Files>("installFiles");
    QTest::addColumn<Files>("appFiles");
    QTest::addColumn<bool>("downed");
    QTest::addColumn<QString>("downloaded"); // the packet fetched, or none

    const Files app{{"bin/core.dll", "old core"}};
    // The application folder holds "old core", so this MD5 fits and the partial packet can be
    // applied. The next one does not fit and leads to the replacement packet.
    const QJsonObject matching = patchOf("bin/core.dll", md5("old core"));
    const QJsonObject differing = patchOf("bin/core.dll", md5("another core"));
    // A file placed in the install folder beforehand shows whether a decision deletes anything. It
    // also makes the folder a foreign one, since it exists without the marker.
    const Files keep{{"keep.txt", "kept"}};

    // The client is 5.0.1 and the only entry is for 4.0.0, so the matching patch file plays no
    // part and the full installer is fetched.
    QTest::newRow("partial for another version only")
        << manifest({{"4.0.0", partialEntry(matching)}}) << keep << app << false << "installer.exe";
    QTest::newRow("partial packet present")
        << manifest({{kVersion, partialEntry(matching)}}) << Files{{"partial.zip", kPartial}} << app << true
        << QString();
    // MD5("old core") equals "oldFileMd5" and partial.zip is absent, so partial.zip is the packet
    // to fetch.
    QTest::newRow("patch files match: partial packet")
        << manifest({{kVersion, partialEntry(matching)}}) << keep << app << false << "partial.zip";
    QTest::newRow("patch file differs, replacement present")
        << manifest({{kVersion, partialEntry(differing)}}) << Files{{"replace.zip", kReplace}} << app << true
        << QString();
    QTest::newRow("patch file differs, replacement absent")
        << manifest({{kVersion, partialEntry(differing)}}) << keep << app << false << "replace.zip";
    // A missing file counts like a changed one: the partial packet has nothing to patch, so the
    // replacement is taken.
    QTest::newRow("patch file missing")
        << manifest({{kVersion, partialEntry(matching)}}) << keep << Files() << false << "replace.zip";
    // The installer is recognised by its MD5 and not by its name: older-name.exe holds the right
    // bytes, so nothing is fetched.
    QTest::newRow("installer present")
        << manifest({}) << Files{{"keep.txt", "kept"}, {"older-name.exe", kInstaller}} << app << true << QString();
    // Manifest errors: nothing downloaded, nothing deleted.
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << keep << app << false << QString();
    QTest::newRow("no win7") << QByteArray(R"({"mac":{"installerUrl":"packets/installer.exe"}})") << keep << app
                             << false << QString();
    QTest::newRow("empty installer MD5")
        << manifest({}, "packets/installer.exe", "") << keep << app << false << QString();
    QTest::newRow("no installer address") << manifest({}, "", md5(kInstaller)) << keep << app << false << QString();
    // A broken entry for this version does not fall back to the installer, although the
    // installer's address and MD5 are valid.
    QTest::newRow("empty partial MD5, packet absent")
        << manifest({{kVersion, partialEntry(matching, "")}}) << keep << app << false << QString();
}

void TestInstallerDownload::decision()
{
    // Within this test the name stands for the fetched bytes and hides the helper function
    // manifest().
    QFETCH(QByteArray, manifest);
    QFETCH(Files, installFiles);
    QFETCH(Files, appFiles);
    QFETCH(bool, downed);
    QFETCH(QString, downloaded);

    for (auto it = installFiles.cbegin(); it != installFiles.cend(); ++it)
        QVERIFY(writeFile(installPath() + "/" + it.key(), it.value()));
    for (auto it = appFiles.cbegin(); it != appFiles.cend(); ++it)
        QVERIFY(writeFile(appPath() + "/" + it.key(), it.value()));
    // Taken after the files are laid out and before the decision, so a difference can only come
    // from the manager.
    const Files before = snapshot(installPath());

    QVERIFY(decide(manifest));
    QCOMPARE(m_downed->count(), 1);
    QCOMPARE(m_downed->first().first().toBool(), downed);
    // Covers both the packet already present and the manifest error: in neither case may a packet
    // be requested or the folder change, not even by gaining a marker.
    if (downloaded.isEmpty()) {
        QCOMPARE(packetRequests(), QStringList());
        QCOMPARE(m_finished->count(), 0);
        QCOMPARE(snapshot(installPath()), before);
    } else {
        QCOMPARE(packetRequests(), QStringList{"/static/packets/" + downloaded});
        QCOMPARE(m_finished->count(), 1);
        QVERIFY(QFileInfo::exists(installPath() + "/" + downloaded));
    }
    // A false decision without a download has to leave a reason in the log. With "installer
    // present" the decision is true and no such line is asked for.
    if (!downed && downloaded.isEmpty())
        QVERIFY(!CapturedLog::from(kManagerFile, "upgrade manifest error").isEmpty());
}

void TestInstallerDownload::downloadedFileIsChecked_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("right bytes") << 0;
    QTest::newRow("wrong bytes") << 1;
    QTest::newRow("cut bytes") << 2;
}

void TestInstallerDownload::downloadedFileIsChecked()
{
    QFETCH(int, kind);
    LocalHttpServer::Reply reply = LocalHttpServer::Reply::file(kInstaller);
    // Same length as the real installer, 4105 bytes, so the size cannot give it away and only the
    // MD5 can.
    if (kind == 1)
        reply = LocalHttpServer::Reply::file(QByteArray(kInstaller.size(), 'X'));
    if (kind == 2)
        reply.closingAfter(kInstaller.size() / 2);
    // Answers the next request only. Later tests get the installer from the lasting route again.
    m_server->addOneShot("GET", "/static/packets/installer.exe", reply);

    QVERIFY(decide(manifest({})));
    QCOMPARE(packetRequests(), QStringList{"/static/packets/installer.exe"});
    const QString target = installPath() + "/installer.exe";
    if (kind == 0) {
        QCOMPARE(m_finished->count(), 1);
        QCOMPARE(readFile(target), kInstaller);
        QVERIFY(!CapturedLog::from(kManagerFile, "Download Finished!").isEmpty());
    } else {
        QCOMPARE(m_finished->count(), 0);
        QVERIFY(!QFileInfo::exists(target));
        // Looks for any other file as well, so a half-written one under a temporary name would be
        // noticed. Hidden files are not listed, which keeps the folder marker out of the
        // comparison.
        QCOMPARE(QDir(installPath()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }
    // Asked for only with wrong bytes. The cut reply fails as a transfer, and no MD5 message is
    // demanded for it.
    if (kind == 1)
        QVERIFY(!CapturedLog::from(kManagerFile, "does not have its MD5").isEmpty());
}

void TestInstallerDownload::md5IsBoundWhenTheDownloadStarts()
{
    // The delay keeps the first download running while the second manifest is fetched and decided
    // on. Without it the download could end first and the test would show nothing.
    m_server->addOneShot("GET", "/static/packets/installer.exe",
                         LocalHttpServer::Reply::file(kInstaller).withDelay(1500));
    m_server->setRoute("GET", kManifestRoute, LocalHttpServer::Reply::text(manifest({})));
    m_manager->startDownload(kManifestAddress);
    QTRY_COMPARE_WITH_TIMEOUT(m_downed->count(), 1, 30000);
    QVERIFY(fileDownloader() && fileDownloader()->isRunning());

    // A later manifest names another MD5 for the same address, and a file
    // with that MD5 is already there: the running download keeps its own.
    const QByteArray other = "another installer";
    // Written only after the download has started, so emptying the folder before that download
    // cannot remove it.
    QVERIFY(writeFile(installPath() + "/other.exe", other));
    m_server->setRoute("GET", kManifestRoute,
                       LocalHttpServer::Reply::text(manifest({}, "packets/installer.exe", md5(other))));
    m_manager->startDownload(kManifestAddress);
    QTRY_COMPARE_WITH_TIMEOUT(m_downed->count(), 2, 30000);
    QCOMPARE(m_downed->last().first().toBool(), true);

    // Still one: the second decision found other.exe and started no download, so this signal
    // belongs to the first. If the running download took over the newer MD5, its right bytes would
    // be rejected and the signal would not come.
    QTRY_COMPARE_WITH_TIMEOUT(m_finished->count(), 1, 30000);
    QCOMPARE(readFile(installPath() + "/installer.exe"), kInstaller);
}

void TestInstallerDownload::addressNotInTheManifestIsNotDownloaded()
{
    // With the installer in place the decision starts no download, so a downloader found later
    // could only come from the direct call.
    QVERIFY(writeFile(installPath() + "/installer.exe", kInstaller));
    QVERIFY(decide(manifest({})));
    QCOMPARE(m_downed->first().first().toBool(), true);
    const Files before = snapshot(installPath());
    // The server does have this packet, so the empty request list shows that the manager itself
    // refused the address and not that the server lacked it.
    m_manager->downloadInstallFiles("packets/replace.zip");
    QVERIFY(!fileDownloader());
    QCOMPARE(packetRequests(), QStringList());
    QCOMPARE(snapshot(installPath()), before);
}

void TestInstallerDownload::hostileNamesAreManifestErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("..") << "..";
    // Percent-encoded names have to be judged after decoding: this one becomes "..", the next
    // "\..\x.exe", the one after it "/../x.exe", and "x%0A.exe" holds a line feed.
    QTest::newRow("%2E%2E") << "%2E%2E";
    QTest::newRow("%5C..%5Cx.exe") << "%5C..%5Cx.exe";
    QTest::newRow("%2F..%2Fx.exe") << "%2F..%2Fx.exe";
    QTest::newRow("C:x.exe") << "C:x.exe";
    QTest::newRow("control character") << "x%0A.exe";
    QTest::newRow("empty") << "";
    // A file of that name makes a foreign folder one the engine empties.
    QTest::newRow("the folder marker") << ".zol-install-folder";
    // On a file system that ignores case this would be the same file as the marker, so the
    // comparison must ignore case too.
    QTest::newRow("the folder marker in other case") << ".ZOL-Install-Folder";
}

void TestInstallerDownload::hostileNamesAreManifestErrors()
{
    QFETCH(QString, name);
    // The install folder is two levels down, so a name climbing out of it
    // would land beside the sentinel.
    m_manager->setInstallPath(m_root->filePath("a/install"));
    QVERIFY(writeFile(m_root->filePath("a/x.exe"), "sentinel"));
    QVERIFY(writeFile(m_root->filePath("a/install/keep.txt"), "kept"));
    const QString route = "/static/packets/" + name;
    m_server->setRoute("GET", route, LocalHttpServer::Reply::file(kInstaller));
    // Covers the whole temporary folder and not just the install folder, so a file written beside
    // or above it would show.
    const Files before = snapshot(m_root->path());

    QVERIFY(decide(manifest({}, "packets/" + name, md5(kInstaller))));
    QCOMPARE(m_downed->count(), 1);
    QCOMPARE(m_downed->first().first().toBool(), false);
    QVERIFY(!CapturedLog::from(kManagerFile, "upgrade manifest error").isEmpty());
    QCOMPARE(packetRequests(), QStringList());
    QCOMPARE(snapshot(m_root->path()), before);
    // Asked directly, the address is refused too.
    m_manager->downloadInstallFiles("packets/" + name);
    QVERIFY(!fileDownloader());
    QCOMPARE(snapshot(m_root->path()), before);
}

void TestInstallerDownload::patchKeysOutsideChooseTheReplacement_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inside"); // the control row: a key inside the folder

    QTest::newRow("inside") << "bin/core.dll" << true;
    QTest::newRow("../x") << "../x" << false;
    QTest::newRow("..\\x") << "..\\x" << false;
    QTest::newRow("C:/x") << "C:/x" << false;
    // A placeholder: the data function runs before init(), when the temporary folder of the row
    // does not exist yet. The test puts the real path in.
    QTest::newRow("absolute path outside") << "<outside>" << false;
    QTest::newRow("link to a file outside") << "bin/link" << false;
}

void TestInstallerDownload::patchKeysOutsideChooseTheReplacement()
{
    QFETCH(QString, key);
    QFETCH(bool, inside);
    // Every file a key could lead to has this content, so the MD5 fits in each row and only the
    // place of the file can decide.
    const QByteArray content = "client file";
    QVERIFY(writeFile(appPath() + "/bin/core.dll", content));
    QVERIFY(writeFile(m_root->filePath("x"), content));            // app/../x
    QVERIFY(writeFile(appPath() + "/C:/x", content));               // a drive on another system
    // The link lies inside the application folder but leads to x outside it, so comparing the path
    // text alone would not be enough.
    QVERIFY(QFile::link(m_root->filePath("x"), appPath() + "/bin/link"));
    if (key == "<outside>")
        key = m_root->filePath("x");

    // With "bin/core.dll" the file is inside and its MD5 fits, so partial.zip is asked for. With
    // "../x" the MD5 fits as well, but the key leads outside and replace.zip is chosen.
    QVERIFY(decide(manifest({{kVersion, partialEntry(patchOf(key, md5(content)))}})));
    QCOMPARE(packetRequests(), QStringList{inside ? "/static/packets/partial.zip" : "/static/packets/replace.zip"});
    QCOMPARE(m_finished->count(), 1);
}

void TestInstallerDownload::engineFolderIsEmptiedBeforeADownload()
{
    // The first decision makes the folder: it is the engine's own.
    QVERIFY(decide(manifest({})));
    QCOMPARE(m_finished->count(), 1);
    // The marker is what lets a later download empty the folder.
    QVERIFY(QFileInfo(installPath() + "/" + UploaderManager::folderMarkerName()).isFile());

    const QString outside = m_root->filePath("outside");
    QVERIFY(writeFile(outside + "/precious.txt", "precious"));
    QVERIFY(writeFile(installPath() + "/sub/deep/file.txt", "left over"));
    // Both links must be removed as links. Emptying the folder through them would delete the files
    // they lead to.
    QVERIFY(QFile::link(outside, installPath() + "/link-to-outside"));
    QVERIFY(QFile::link(outside + "/precious.txt", installPath() + "/file-link"));

    // Another version of the installer: the previous one goes as well.
    const QByteArray next = "next installer";
    m_server->setRoute("GET", "/static/packets/next.exe", LocalHttpServer::Reply::file(next));
    QVERIFY(decide(manifest({}, "packets/next.exe", md5(next))));
    QCOMPARE(m_finished->count(), 2);
    // The marker stays, as an empty file, while the old installer, the nested folder and both
    // links are gone.
    const Files expected{{UploaderManager::folderMarkerName(), QByteArray()}, {"next.exe", next}};
    QCOMPARE(snapshot(installPath()), expected);
    // Read from outside the install folder: the links went, but their target kept its content.
    QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("precious"));
}

void TestInstallerDownload::foreignFolderKeepsItsFiles()
{
    // These files exist before the first decision, so the manager finds a folder it did not make
    // and that has no marker.
    QVERIFY(writeFile(installPath() + "/keep.txt", "kept"));
    QVERIFY(writeFile(installPath() + "/sub/keep.txt", "kept too"));
    QVERIFY(writeFile(installPath() + "/installer.exe", "an old installer"));

    QVERIFY(decide(manifest({})));
    QCOMPARE(m_finished->count(), 1);
    // Only the file with the packet's own name is replaced. No marker is expected either, because
    // adding one would allow the next download to empty this folder.
    const Files expected{
        {"keep.txt", "kept"}, {"sub", "dir"}, {"sub/keep.txt", "kept too"}, {"installer.exe", kInstaller}};
    QCOMPARE(snapshot(installPath()), expected);
}

void TestInstallerDownload::linkedInstallPathIsNotFollowed_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("link") << QString();
    // With a trailing slash the system resolves the link, so a check on the path as given would
    // see a plain folder. The slash has to be dealt with before asking whether the path is a link.
    QTest::newRow("link with a trailing slash") << "/";
}

void TestInstallerDownload::linkedInstallPathIsNotFollowed()
{
    QFETCH(QString, suffix);
    m_manager->setInstallPath(installPath() + suffix);
    // The link leads to a folder that even looks like the engine's own.
    const QString real = m_root->filePath("real");
    QVERIFY(writeFile(real + "/" + UploaderManager::folderMarkerName(), QByteArray()));
    QVERIFY(writeFile(real + "/keep.txt", "kept"));
    // The right installer is already behind the link: had the link been followed, the decision
    // would be true. The expected false therefore shows that the path itself was refused.
    QVERIFY(writeFile(real + "/installer.exe", kInstaller));
    QVERIFY(QFile::link(real, installPath()));
    const Files before = snapshot(real);

    QVERIFY(decide(manifest({})));
    QCOMPARE(m_downed->count(), 1);
    QCOMPARE(m_downed->first().first().toBool(), false);
    QCOMPARE(packetRequests(), QStringList());
    QCOMPARE(m_finished->count(), 0);
    QCOMPARE(snapshot(real), before);
}

void TestInstallerDownload::progressLineShowsPercent()
{
    QVERIFY(decide(manifest({})));
    // The finished downloader is still a child of the manager, so its signal can be emitted by
    // hand with chosen numbers.
    FileDownloader* const downloader = fileDownloader();
    QVERIFY(downloader);
    CapturedLog::clear();
    // 512 of 1024 bytes is 512 * 100 / 1024 = 50 percent.
    emit downloader->progress(512, 1024);
    const QList<CapturedLine> lines = CapturedLog::from(kManagerFile, "50%");
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().message, QStringLiteral("512 1024 50%"));
    QCOMPARE(lines.first().type, QtInfoMsg);
}

void TestInstallerDownload::updaterProcessRegistryRefusesUnsafeIds()
{
    // kill() with 0 or -1 would reach a whole process group or every process.
    QVERIFY(!ZolUtils::registerWillBeUpdatedProcess(0));
    QVERIFY(!ZolUtils::registerWillBeUpdatedProcess(-1));
    // The test's own process id is refused as well; otherwise the kill below would end the test
    // run.
    QVERIFY(!ZolUtils::registerWillBeUpdatedProcess(QCoreApplication::applicationPid()));
    ZolUtils::killWillBeUpdatedProcess(); // nothing registered: nothing happens
}

void TestInstallerDownload::upgradeDoesNotStartWithoutAVerifiedFile_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("no decision") << "none";
    QTest::newRow("file changed after the check") << "changed";
    QTest::newRow("no updater configured") << "unset";
    QTest::newRow("updater missing") << "missing";
    QTest::newRow("updater not executable") << "not executable";
}

void TestInstallerDownload::upgradeDoesNotStartWithoutAVerifiedFile()
{
    QFETCH(QString, situation);
    ZolSettings* const settings = ZolSettings::instance(QString());
    const QString record = m_root->filePath("args.json");
    qputenv("ZOL_RECORD_ARGS_FILE", record.toLocal8Bit());
    QString program = QStringLiteral(ZOL_RECORD_ARGS_PROGRAM);
    if (situation == "missing")
        program = m_root->filePath("no-such-updater");
    if (situation == "not executable") {
        program = m_root->filePath("updater.txt");
        // A plain new file gets no execute permission, so it exists and can be read but cannot be
        // started.
        QVERIFY(writeFile(program, "#!/bin/sh\n"));
    }
    // Settings outlive the row, so every situation sets the program anew and the end of the test
    // clears it.
    QVERIFY(settings->setSetting(ZolUtils::updateProgramSettingKey(), situation == "unset" ? QString() : program, true));

    if (situation != "none") {
        QVERIFY(writeFile(installPath() + "/installer.exe", kInstaller));
        QVERIFY(decide(manifest({})));
        QCOMPARE(m_downed->first().first().toBool(), true);
    }
    // The decision has already accepted the file. Only a second check in upgradeClient() itself
    // can notice this change.
    if (situation == "changed")
        QVERIFY(writeFile(installPath() + "/installer.exe", "tampered"));

    QEventLoop loop;
    // The upgrade runs inside a running loop, as in the next test. The timer after it leaves the
    // loop with 7, because here the manager is not expected to end it.
    QTimer::singleShot(0, m_manager.get(), [this] { m_manager->upgradeClient(); });
    QTimer::singleShot(0, &loop, [&loop] { loop.exit(7); });
    QCOMPARE(loop.exec(), 7);
    // Compared as a whole line, since other messages of the manager may contain the same word.
    for (const CapturedLine& line : CapturedLog::from(kManagerFile))
        QVERIFY(line.message != QLatin1String("upgrade"));
    QVERIFY(!QFileInfo::exists(record));
    QVERIFY(settings->setSetting(ZolUtils::updateProgramSettingKey(), QString(), true));
}

void TestInstallerDownload::upgradeStartsTheUpdaterAndEnds()
{
    const QString record = m_root->filePath("args.json");
    qputenv("ZOL_RECORD_ARGS_FILE", record.toLocal8Bit());
    QVERIFY(ZolSettings::instance(QString())
                ->setSetting(ZolUtils::updateProgramSettingKey(), QStringLiteral(ZOL_RECORD_ARGS_PROGRAM), true));

    // This time the file comes from a real download and not from a copy already present, so the
    // whole path from manifest to updater is run.
    QVERIFY(decide(manifest({})));
    QCOMPARE(m_finished->count(), 1);

    QProcess registered;
    // Not registered, so it must survive: it shows that only the registered process is ended and
    // not everything of the same name.
    QProcess bystander;
    registered.start("sleep", {"120"});
    bystander.start("sleep", {"120"});
    QVERIFY(registered.waitForStarted());
    QVERIFY(bystander.waitForStarted());
    QVERIFY(ZolUtils::registerWillBeUpdatedProcess(registered.processId()));

    QEventLoop loop;
    QTimer::singleShot(0, m_manager.get(), [this] { m_manager->upgradeClient(); });
    // No timer ends this loop, so it returns only because the manager ends the application, with
    // exit code 0.
    QCOMPARE(loop.exec(), 0);

    QVERIFY(!CapturedLog::from(kManagerFile, "Start Call Update Program").isEmpty());
    // The updater is a process of its own and may still be writing after the loop has ended, so
    // the file is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 30000);
    const QJsonArray args = QJsonDocument::fromJson(readFile(record)).array();
    // The updater gets the address on the chosen node without the ".json" that the manifest
    // request adds.
    const QString address = ZolBaseUtils::urlSplicing({m_server->url("/static"), "/upgrade/client"});
    QCOMPARE(args, (QJsonArray{kVersion, address, QString(), QString()}));

    QTRY_COMPARE_WITH_TIMEOUT(registered.state(), QProcess::NotRunning, 30000);
    // On Unix a process ended by a signal is reported as CrashExit. A normal end of "sleep" would
    // mean it had not been killed.
    QCOMPARE(registered.exitStatus(), QProcess::CrashExit);
    QCOMPARE(bystander.state(), QProcess::Running);
    bystander.kill();
    QVERIFY(bystander.waitForFinished(30000));
}

// The class with Q_OBJECT is defined in this .cpp file, so its moc output has to be included after
// it or the program does not link.
ZOL_ENGINE_TEST_GUILESS_MAIN(TestInstallerDownload)
#include "tst_installer_download.moc"
