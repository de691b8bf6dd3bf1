// The download list on the real engine, ordered through the transfer hub as
// the client's transfer window orders it: which items start (the three
// newest unfinished, again every 5000 ms while the size limit holds), the
// counting, folder batches by uuid, re-added completed transfers, deletes.

#include <QTemporaryDir>
#include <QtTest>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "DownloadTestSupport.h"
#include "FileDownloadManager.h"

using namespace downloadtest;

namespace {

// What the list tells the window.
class ListRecorder : public QObject
{
public:
    explicit ListRecorder(FileDownloadManager& manager)
    {
        connect(&manager, &FileDownloadManager::downloadItemAddedSignal, this, [this] { ++added; });
        connect(&manager, &FileDownloadManager::downloadCountChangeSignal, this,
                [this](int count) { counts.append(count); });
        connect(&manager, &FileDownloadManager::downloadingAndToDownladFileCountSignal, this,
                [this](int count) { fileCounts.append(count); });
        connect(&manager, &FileDownloadManager::deleteDownloadItemSignal, this,
                [this](const QString& taskId) { deleted.append(taskId); });
    }
    void clear()
    {
        added = 0;
        counts.clear();
        fileCounts.clear();
        deleted.clear();
    }

    int added = 0;
    QList<int> counts;
    QList<int> fileCounts;
    QStringList deleted;
};

} // namespace

class TestDownloadList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void addsUnderTheLimitAllStart();
    void blockedAddsStartTheNewestThreeOnRecheck();
    void destroyedItemCountsUntilTheNextCounting();
    void folderUuidIsOneEntry();
    void deleteCommandsTouchFolderItemsOnly();
    void reAddedCompletedTransferStartsNothing();
    void reAddLeavesALiveFolderItemAlone();
    void targetThatIsNotAbsoluteIsIgnored_data();
    void targetThatIsNotAbsoluteIsIgnored();
    void countsFollowEverySequence_data();
    void countsFollowEverySequence();

private:
    // A single file from `path` on the server into the temporary folder.
    void addFile(const QString& path, const QString& uuid);
    void addFolderFile(const QString& path, const QString& uuid);
    FileDownloadObject* itemOf(const QString& uuid) const;

    FileDownloadManager* m_manager = nullptr;
    LocalHttpServer* m_server = nullptr;
    QTemporaryDir* m_dir = nullptr;
    HubRecorder* m_hub = nullptr;
    ListRecorder* m_list = nullptr;
};

void TestDownloadList::initTestCase()
{
    CapturedLog::install();
    m_server = new LocalHttpServer;
    QVERIFY(startEngineWithNode(*m_server));
    m_manager = &FileDownloadManager::instance();
    m_hub = new HubRecorder;
    m_list = new ListRecorder(*m_manager);
    m_server->setRoute("GET", "/static/hang.bin", LocalHttpServer::Reply::hanging());
    m_server->setRoute("GET", "/static/quick.bin", LocalHttpServer::Reply::file(content(2000)));
}

void TestDownloadList::cleanupTestCase()
{
    delete m_list;
    delete m_hub;
    ZolEngine::CoreEngine::release();
    delete m_server;
}

void TestDownloadList::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    setSizeLimit(QVariant());
    m_hub->clear();
    m_list->clear();
    m_server->clearRequests();
}

void TestDownloadList::cleanup()
{
    setSizeLimit(QVariant());
    const auto items = m_manager->getDownloadObjects();
    for (const QPointer<FileDownloadObject>& item : items) {
        if (item)
            item->abortDownload(false);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_manager->getDownloadingAndToDownloadFileCount();
    QCOMPARE(m_manager->downloadTaskCount(), 0);
    delete m_dir;
    m_dir = nullptr;
}

void TestDownloadList::addFile(const QString& path, const QString& uuid)
{
    emit FileTransferState::instance()->signalAddDownloadFile(m_server->url(path),
                                                              m_dir->filePath(uuid + ".bin"), uuid);
}

void TestDownloadList::addFolderFile(const QString& path, const QString& uuid)
{
    const QString file = m_dir->filePath(QStringLiteral("%1/%2.bin").arg(uuid, newUuid()));
    emit FileTransferState::instance()->signalAddDownloadFile(m_server->url(path), file, uuid, 1,
                                                              QStringLiteral("Folder"), m_dir->path());
}

FileDownloadObject* TestDownloadList::itemOf(const QString& uuid) const
{
    const auto items = m_manager->getDownloadObjects();
    for (const QPointer<FileDownloadObject>& item : items) {
        if (item && item->uuid() == uuid)
            return item;
    }
    return nullptr;
}

void TestDownloadList::addsUnderTheLimitAllStart()
{
    QStringList uuids;
    for (int i = 0; i < 5; ++i) {
        uuids << newUuid();
        addFile("/static/hang.bin", uuids.last());
        // Started by the check of its own add.
        QVERIFY(itemOf(uuids.last())->isDownloadStart());
    }
    QCOMPARE(m_hub->uuidsWith(FileTransferState::Downloading), uuids);
    QCOMPARE(m_list->added, 5);
    QCOMPARE(m_manager->downloadTaskCount(), 5);
    QCOMPARE(m_list->counts.last(), 5);
    QCOMPARE(m_hub->fileNumbers.last(), 5);
    QCOMPARE(m_list->fileCounts.last(), 5);
    QCOMPARE(m_manager->getDownloadingAndToDownloadFileCount(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/static/hang.bin").size(), 5, 20000);
}

void TestDownloadList::blockedAddsStartTheNewestThreeOnRecheck()
{
    setSizeLimit(0);
    QStringList uuids;
    for (int i = 1; i <= 5; ++i) {
        uuids << newUuid();
        addFile(i == 5 ? "/static/quick.bin" : "/static/hang.bin", uuids.last());
    }
    QVERIFY(m_hub->uuidsWith(FileTransferState::Downloading).isEmpty());
    QCOMPARE(m_hub->uuidsWith(FileTransferState::Queued), uuids);
    QCOMPARE(m_manager->getDownloadingAndToDownloadFileCount(), 5);

    setSizeLimit(QVariant());
    // The next recheck starts 5, 4 and 3; once 5 has finished, 2 starts.
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->uuidsWith(FileTransferState::Downloading).size() >= 4, 30000);
    QCOMPARE(m_hub->uuidsWith(FileTransferState::Downloading), (QStringList{uuids[4], uuids[3], uuids[2], uuids[1]}));
    QCOMPARE(itemOf(uuids[4])->downloadStatus(), FileDownloadObject::Finished);
    QVERIFY(!itemOf(uuids[0])->isDownloadStart());
    QCOMPARE(m_manager->getDownloadingAndToDownloadFileCount(), 4);
    QCOMPARE(m_manager->downloadTaskCount(), 5); // finished items stay listed
}

void TestDownloadList::destroyedItemCountsUntilTheNextCounting()
{
    setSizeLimit(0);
    QStringList uuids;
    for (int i = 0; i < 4; ++i) {
        uuids << newUuid();
        addFile("/static/hang.bin", uuids.last());
    }
    // Destroyed outside the list, and the limit lifted, before any check:
    // the dead entry still takes a place among the three newest.
    delete itemOf(uuids[3]);
    setSizeLimit(QVariant());
    QTRY_VERIFY_WITH_TIMEOUT(m_hub->uuidsWith(FileTransferState::Downloading).size() >= 2, 30000);
    QTest::qWait(100);
    QCOMPARE(m_hub->uuidsWith(FileTransferState::Downloading), (QStringList{uuids[2], uuids[1]}));
    QVERIFY(!itemOf(uuids[0])->isDownloadStart());

    // A second destroyed item: counted by the getter, without a signal.
    delete itemOf(uuids[2]);
    const int signalsBefore = m_list->fileCounts.size();
    QCOMPARE(m_manager->downloadTaskCount(), 3);
    QCOMPARE(m_manager->getDownloadingAndToDownloadFileCount(), 2);
    QCOMPARE(m_manager->downloadTaskCount(), 2);
    QCOMPARE(m_list->fileCounts.size(), signalsBefore);
}

void TestDownloadList::folderUuidIsOneEntry()
{
    const QString folder = newUuid();
    addFolderFile("/static/hang.bin", folder);
    addFolderFile("/static/hang.bin", folder);
    QCOMPARE(m_manager->downloadTaskCount(), 1);
    QCOMPARE(m_list->added, 1);
    FileDownloadObject* item = itemOf(folder);
    QVERIFY(item);
    QVERIFY(item->isFolderBatchDownload());
    QCOMPARE(item->taskId(), folder);
    QCOMPARE(item->displayName(), QStringLiteral("Folder"));
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_list->fileCounts.last(), 2, 20000);

    emit FileTransferState::instance()->signalSetMultipleDownloaderNoMoreFiles(folder, 10);
    QVERIFY(item->isAllFileInSchedule());
    QCOMPARE(item->getBytesTotal(), qulonglong(10 * 1024));

    emit FileTransferState::instance()->signalFileTransferOperate(
        QSharedPointer<FileTransferPod>::create(FileTransferPod::Delete, folder));
    QCOMPARE(m_list->deleted, QStringList{folder});
    QCOMPARE(m_manager->downloadTaskCount(), 0);

    addFolderFile("/static/hang.bin", folder);
    QCOMPARE(m_manager->downloadTaskCount(), 1);
    QCOMPARE(m_list->added, 2);
    QVERIFY(itemOf(folder) != nullptr);
    QCOMPARE(itemOf(folder)->getDownloadingAndToDownloadFileCount(), 1);
}

void TestDownloadList::deleteCommandsTouchFolderItemsOnly()
{
    const QString single = newUuid();
    addFile("/static/hang.bin", single);
    emit FileTransferState::instance()->signalFileTransferOperate(
        QSharedPointer<FileTransferPod>::create(FileTransferPod::Delete, single));
    emit FileTransferState::instance()->signalFileTransferOperate(
        QSharedPointer<FileTransferPod>::create(FileTransferPod::Delete, newUuid()));
    emit FileTransferState::instance()->signalFileTransferOperate(QSharedPointer<FileTransferPod>());
    emit FileTransferState::instance()->signalSetMultipleDownloaderNoMoreFiles(single, 10);
    QVERIFY(m_list->deleted.isEmpty());
    QCOMPARE(m_manager->downloadTaskCount(), 1);
    QVERIFY(itemOf(single)->isDownloadStart());
    QCOMPARE(m_list->added, 1);
}

void TestDownloadList::reAddedCompletedTransferStartsNothing()
{
    const QString uuid = newUuid();
    emit FileTransferState::instance()->signalFileTransferOperate(QSharedPointer<FileTransferPod>::create(
        FileTransferPod::AddAlreadySucceed, uuid, m_dir->path(), m_dir->filePath("done"), QStringLiteral("Done"),
        5000));
    FileDownloadObject* item = itemOf(uuid);
    QVERIFY(item);
    QCOMPARE(m_manager->downloadTaskCount(), 1);
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Finished);
    QVERIFY(item->isDownloadStart());
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 0);
    QCOMPARE(m_manager->getDownloadingAndToDownloadFileCount(), 0);
    QCOMPARE(item->displayName(), QStringLiteral("Done"));
    QCOMPARE(item->getBytesTotal(), qulonglong(4 * 1024 + 5000));
    QCOMPARE(m_list->added, 1);
    QCOMPARE(m_list->counts.last(), 1);
    QVERIFY(m_hub->uuidsWith(FileTransferState::Downloading).isEmpty());

    // A later check does not start it either.
    m_server->setRoute("GET", "/static/readd.bin", LocalHttpServer::Reply::hanging());
    const QString later = newUuid();
    addFile("/static/readd.bin", later);
    QCOMPARE(m_hub->uuidsWith(FileTransferState::Downloading), QStringList{later});
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsTo("/static/readd.bin").size(), 1, 20000);
}

void TestDownloadList::reAddLeavesALiveFolderItemAlone()
{
    const QString folder = newUuid();
    addFolderFile("/static/hang.bin", folder);
    FileDownloadObject* item = itemOf(folder);
    QVERIFY(item && item->isDownloadStart());
    ItemRecorder recorder(item);
    m_list->clear();

    emit FileTransferState::instance()->signalFileTransferOperate(QSharedPointer<FileTransferPod>::create(
        FileTransferPod::AddAlreadySucceed, folder, m_dir->path(), m_dir->filePath("other"),
        QStringLiteral("Other"), 5000));
    QCOMPARE(m_list->added, 1);
    QCOMPARE(m_manager->downloadTaskCount(), 1);
    QCOMPARE(item->downloadStatus(), FileDownloadObject::Downloading);
    QCOMPARE(item->getDownloadingAndToDownloadFileCount(), 1);
    QCOMPARE(item->displayName(), QStringLiteral("Folder"));
    QVERIFY(!item->isAllFileInSchedule());
    QVERIFY(recorder.statuses.isEmpty());
}

void TestDownloadList::targetThatIsNotAbsoluteIsIgnored_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("relative") << "downloads/x.bin";
    QTest::newRow("empty") << "";
}

void TestDownloadList::targetThatIsNotAbsoluteIsIgnored()
{
    QFETCH(QString, target);
    CapturedLog::clear();
    const QString url = QStringLiteral("http://reader:s3cr3t@127.0.0.1:1/static/x.bin?token=t0k3n#part");
    emit FileTransferState::instance()->signalAddDownloadFile(url, target, newUuid());
    QCOMPARE(m_manager->downloadTaskCount(), 0);
    QCOMPARE(m_list->added, 0);
    QVERIFY(m_list->counts.isEmpty());
    const auto lines = CapturedLog::containing(QStringLiteral("user cancel when select path, filePath:"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().type, QtInfoMsg);
    QVERIFY(lines.first().message.contains(QStringLiteral("127.0.0.1:1/static/x.bin")));
    QVERIFY(!lines.first().message.contains(QStringLiteral("s3cr3t")));
    QVERIFY(!lines.first().message.contains(QStringLiteral("t0k3n")));
}

// Steps, separated by blanks; items are numbered in the order they entered
// the list, folders by the digit after f, h, F and D.
//   a   single file that stays running       q   single file that completes
//   e   single file that fails (on /static/flaky.bin)
//   fN  running file into folder N           hN  completing file into folder N
//   FN  no more files for folder N           DN  delete command for folder N
//   xI  the window cancels item I            dI  the window deletes item I
//   kI  item I destroyed outside the list    rI  retry of item I (flaky now hangs)
//   R   a completed transfer added again     L   the size limit is reached
void TestDownloadList::countsFollowEverySequence_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<int>>("files");       // the getter after each step
    QTest::addColumn<QList<int>>("entries");     // list entries after it
    QTest::addColumn<QStringList>("announced"); // file counts the window was told during each step
    QTest::newRow("singles finish and fail")
        << "a a q e a" << QList<int>{1, 2, 2, 2, 3} << QList<int>{1, 2, 3, 4, 5}
        << QStringList{"1,1,1,1", "2,2,2,2", "3,3,3,3,2,2", "3,3,3,3,2,2", "3,3,3,3"};
    QTest::newRow("cancels and deletes")
        << "a q a x0 d1 x2" << QList<int>{1, 1, 2, 1, 1, 0} << QList<int>{1, 2, 3, 2, 1, 0}
        << QStringList{"1,1,1,1", "2,2,2,2,1,1", "2,2,2,2", "1,1", "1,1", "0,0"};
    QTest::newRow("folder batches")
        << "f0 f0 f1 a F0 D0 f0" << QList<int>{1, 2, 3, 4, 4, 2, 3} << QList<int>{1, 1, 2, 3, 3, 2, 3}
        << QStringList{"1,1,1", "2,2,2", "3,3,3", "4,4,4,4", "", "2", "3,3,3"};
    QTest::newRow("folder files complete") << "h0 h0 a D0" << QList<int>{0, 0, 1, 1} << QList<int>{1, 1, 2, 1}
                                           << QStringList{"1,1,1,0,0", "1,1,1,0,0", "1,1,1,1", "1"};
    QTest::newRow("destroyed outside") << "a a a k1 a" << QList<int>{1, 2, 3, 2, 3} << QList<int>{1, 2, 3, 2, 3}
                                       << QStringList{"1,1,1,1", "2,2,2,2", "3,3,3,3", "", "3,3,3,3"};
    QTest::newRow("retry after failure") << "e a r0 x1" << QList<int>{0, 1, 2, 1} << QList<int>{1, 2, 2, 1}
                                         << QStringList{"1,1,1,1,0,0", "1,1,1,1", "2,2,2,2", "1,1"};
    // A cancel of a waiting item drops its count without a count signal; a
    // delete is announced once with the item still counted.
    QTest::newRow("cancel while the limit holds") << "L a a a x1 d0" << QList<int>{0, 1, 2, 3, 2, 1}
                                                  << QList<int>{0, 1, 2, 3, 2, 1}
                                                  << QStringList{"", "1,1,1,1", "2,2,2,2", "3,3,3,3", "2,2", "2,1"};
    // The re-add counts its placeholder file once and then drops it in silence.
    QTest::newRow("re-added transfer") << "a R q d1" << QList<int>{1, 1, 1, 1} << QList<int>{1, 2, 3, 2}
                                       << QStringList{"1,1,1,1", "2", "2,2,2,2,1,1", "1"};
}

void TestDownloadList::countsFollowEverySequence()
{
    QFETCH(QString, steps);
    QFETCH(QList<int>, files);
    QFETCH(QList<int>, entries);
    QFETCH(QStringList, announced);
    m_server->setRoute("GET", "/static/flaky.bin", LocalHttpServer::Reply::failing(404));
    QStringList items;
    QHash<int, QString> folders;
    const QStringList list = steps.split(QLatin1Char(' '));
    QCOMPARE(list.size(), files.size());
    for (int s = 0; s < list.size(); ++s) {
        const QString step = list.at(s);
        const QChar op = step.at(0);
        const int n = step.mid(1).toInt();
        const int announcedBefore = m_list->fileCounts.size();
        const int countsBefore = m_list->counts.size();
        const int numbersBefore = m_hub->fileNumbers.size();
        const auto folderOf = [&](int number) {
            if (!folders.contains(number))
                folders.insert(number, newUuid());
            return folders.value(number);
        };
        const auto waitEnded = [&](FileDownloadObject* item) {
            QVERIFY(item);
            QTRY_VERIFY_WITH_TIMEOUT(item->isDownloadFinished(), 20000);
        };
        if (op == 'a' || op == 'q' || op == 'e') {
            items << newUuid();
            addFile(op == 'a' ? "/static/hang.bin" : op == 'q' ? "/static/quick.bin" : "/static/flaky.bin",
                    items.last());
            if (op != 'a')
                waitEnded(itemOf(items.last()));
        } else if (op == 'f' || op == 'h') {
            const QString uuid = folderOf(n);
            if (!itemOf(uuid))
                items << uuid;
            addFolderFile(op == 'f' ? "/static/hang.bin" : "/static/quick.bin", uuid);
            if (op == 'h')
                QTRY_COMPARE_WITH_TIMEOUT(itemOf(uuid)->getDownloadingAndToDownloadFileCount(), 0, 20000);
        } else if (op == 'F') {
            emit FileTransferState::instance()->signalSetMultipleDownloaderNoMoreFiles(folderOf(n), 10);
        } else if (op == 'D') {
            emit FileTransferState::instance()->signalFileTransferOperate(
                QSharedPointer<FileTransferPod>::create(FileTransferPod::Delete, folderOf(n)));
        } else if (op == 'x') {
            itemOf(items.at(n))->abortDownload(false);
        } else if (op == 'd') {
            itemOf(items.at(n))->deleteDownloadItem();
        } else if (op == 'k') {
            delete itemOf(items.at(n));
        } else if (op == 'r') {
            m_server->setRoute("GET", "/static/flaky.bin", LocalHttpServer::Reply::hanging());
            itemOf(items.at(n))->retryDownload();
        } else if (op == 'L') {
            setSizeLimit(0);
        } else if (op == 'R') {
            items << newUuid();
            emit FileTransferState::instance()->signalFileTransferOperate(QSharedPointer<FileTransferPod>::create(
                FileTransferPod::AddAlreadySucceed, items.last(), m_dir->path(), m_dir->filePath(items.last()),
                QStringLiteral("Done"), 3000));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QString where = QStringLiteral("after step %1 (%2)").arg(s).arg(step);
        const int got = m_manager->getDownloadingAndToDownloadFileCount();
        QVERIFY2(got == files.at(s), qPrintable(where + QStringLiteral(": %1 files").arg(got)));
        QVERIFY2(m_manager->downloadTaskCount() == entries.at(s),
                 qPrintable(where + QStringLiteral(": %1 entries").arg(m_manager->downloadTaskCount())));
        QCOMPARE(m_manager->getDownloadObjects().size(), entries.at(s));
        QStringList told;
        for (int count : m_list->fileCounts.mid(announcedBefore))
            told << QString::number(count);
        QVERIFY2(told.join(QLatin1Char(',')) == announced.at(s),
                 qPrintable(where + QStringLiteral(": announced ") + told.join(QLatin1Char(','))));
        if (m_list->counts.size() > countsBefore)
            QVERIFY2(m_list->counts.last() == entries.at(s), qPrintable(where));
        if (m_hub->fileNumbers.size() > numbersBefore)
            QVERIFY2(m_hub->fileNumbers.last() == entries.at(s), qPrintable(where));
    }
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestDownloadList)
#include "tst_download_list.moc"
