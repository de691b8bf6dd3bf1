// The client hub's video tools on the main thread, over the real media
// library: merges of recorded segments, the draft with its cover, the forwards.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>

#include <sys/stat.h>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "CoreEngine.h"
#include "EngineTestSupport.h"
#include "FixtureVideo.h"
#include "ZolAVPlayer.h"
#include "ZolBaseUtils.h"
#include "ZolExternalMediaManager.h"
#include "ZolTime.h"
#include "imsignalobject.h"

using enginetest::syncEngine;
using enginetest::waitForInit;
using fixturevideo::colourOf;
using ZolEngine::CoreEngine;

namespace {

const QString kTextId = QStringLiteral("ID_imsignalobject_SomeOneOfMicrolectures");
const QString kLogFile = QStringLiteral("plugins/agency/CoreEngine/src/imsignalobject_video");

// Answers for a single text id, which makes draft names predictable; the null string for other
// texts tells Qt that there is no translation here. A QTranslator without loaded messages reports
// itself empty, hence the override of isEmpty().
class DraftTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override
    {
        return QLatin1String(source) == kTextId ? QStringLiteral("Lecture of %1 at ") : QString();
    }
};

// Holds one saveDraft emission. initTestCase fills it by position, so the fields must keep the
// order of the signal's arguments: two swapped integers would still compile. A default-made Draft
// stands for "none arrived".
struct Draft
{
    int id = 0;
    int duration = 0;
    int collectionId = 0;
    QString collectionName;
    QString name;
    QString videoPath;
    QString zdbFilePath;
    QImage cover;
};

} // namespace

// The hub and its second player live through the whole run, so the order of the slots matters.
// draftWithoutFirstPlayer comes first: it needs a hub without players and stores the second player
// in m_second. The later tests recognise a first player by its not being m_second.
class TestVideoTools : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void draftWithoutFirstPlayer();
    void mergeRequests_data();
    void mergeRequests();
    void overlappingMerges();
    void foreignMergeDeletesNothing();
    void draftEndToEnd();
    void failureDrafts_data();
    void failureDrafts();
    void twoDraftsInARow();
    void forwards_data();
    void forwards();
    // Last: releases the engine.
    void draftAfterEngineRelease();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A fresh copy of a fixture segment (index 0..2 of a 12.9 s video).
    QString segment(int index, const QString& name);
    QStringList firstPlayers() const;
    ZolAVPlayer* firstPlayer() const;
    // Waits until the edit thread has finished everything asked so far.
    void drainEdits();
    // Loads `file` into the first player and waits until it has loaded.
    void loadFirstPlayer(const QString& file);
    Draft waitForDraft();
    QString expectedName(const QString& account) const
    {
        // The digits are month, day, hour, minute and second of the clock fixed in initTestCase: 3
        // March, 14:05:09 gives 0303140509.
        return QStringLiteral("Lecture of %1 at 0303140509").arg(account);
    }

    QTemporaryDir m_dir;
    DraftTranslator m_translator;
    ImSignalObject* m_hub = nullptr;
    CoreEngine* m_engine = nullptr;
    QString m_account;
    QString m_ownFolder;
    QPointer<ZolAVPlayer> m_second; // made by the first extraction, kept by the hub
    // These three lists are filled by the connections made in initTestCase and emptied by init(),
    // so they cover the current test or data row only.
    QList<Draft> m_drafts;
    QStringList m_finished;
    QList<int> m_errors;
    // Set by a directly connected receiver of signalMergeVideoFileFinish.
    std::function<void(const QString&)> m_onFinish;
};

// The fixture is made once per index and then copied, because a successful merge deletes its
// inputs. Frame numbers run on across the segments: index 0 holds frames 0 to 42, index 1 holds 43
// to 85 and index 2 holds 86 to 128. The colour of a picture therefore tells which frame of the
// whole video it is.
QString TestVideoTools::segment(int index, const QString& name)
{
    const QString source = path(QString("fixture%1.mp4").arg(index));
    if (!QFile::exists(source)) {
        fixturevideo::Options o;
        o.frames = 43;
        o.firstIndex = 43 * index;
        o.audio = true;
        const QString error = fixturevideo::make(source, o);
        if (!error.isEmpty())
            qFatal("fixture: %s", qPrintable(error));
    }
    const QString copy = path(name);
    // QFile::copy() does not overwrite, so a copy left by an earlier row has to go first.
    QFile::remove(copy);
    QFile::copy(source, copy);
    return copy;
}

void TestVideoTools::drainEdits()
{
    // The edit thread works in request order: once this answer is back, every
    // earlier edit has answered too.
    QSignalSpy barrier(m_hub, &ImSignalObject::clampVideoFileFinish);
    // The input is missing on purpose: the request makes no file, but its finish signal still
    // comes back and marks the place in the queue.
    m_hub->clampVideoFile(path("no-such-input.mp4"), 0, 1, path("never.mp4"));
    QVERIFY(barrier.wait(60000));
    QCoreApplication::processEvents();
}

// Finds the player by its file among the hub's children. A failed check leaves only this helper,
// so callers that use the player look it up again themselves.
void TestVideoTools::loadFirstPlayer(const QString& file)
{
    m_hub->setPlayerFile(file);
    ZolAVPlayer* player = nullptr;
    for (ZolAVPlayer* p : m_hub->findChildren<ZolAVPlayer*>()) {
        if (p->file() == file)
            player = p;
    }
    QVERIFY(player);
    QTRY_VERIFY_WITH_TIMEOUT(player->isLoaded(), 30000);
}

// Takes the oldest draft and removes it, so several drafts can be awaited one after another. After
// 30 seconds it returns an empty Draft, whose video path then fails the caller's comparison.
Draft TestVideoTools::waitForDraft()
{
    if (!QTest::qWaitFor([&] { return !m_drafts.isEmpty(); }, 30000))
        return Draft();
    return m_drafts.takeFirst();
}

void TestVideoTools::initTestCase()
{
    QVERIFY(m_dir.isValid());
    CapturedLog::install();
    QCoreApplication::installTranslator(&m_translator);

    m_engine = CoreEngine::instance();
    QVERIFY(m_engine);
    QVERIFY(waitForInit());
    // After the engine's start, which installs its own clock.
    ZolTime::setTimeFunction([] { return QDateTime(QDate(2026, 3, 3), QTime(14, 5, 9)).toMSecsSinceEpoch(); });
    // The number is set through a queued call, so syncEngine() has to come before the account is
    // read; otherwise the old account could be returned.
    QVERIFY(QMetaObject::invokeMethod(m_engine, "setTelephone", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("13812345678"))));
    QVERIFY(syncEngine(m_engine));
    m_account = m_engine->displayAccount();
    QCOMPARE(m_account, ZolBaseUtils::displayTelephone("13812345678", true, true));
    // An empty account would make the names here equal to the one expected after the engine's
    // release, and that test would show nothing.
    QVERIFY(!m_account.isEmpty());

    m_ownFolder = ImSignalObject::segmentFolder();
    QCOMPARE(m_ownFolder, ZolBaseUtils::productDataFolder() + "/microlecture");
    QVERIFY(QDir().mkpath(m_ownFolder));

    m_hub = ImSignalObject::instance();
    connect(m_hub, &ImSignalObject::saveDraft, this,
            [this](int id, int duration, int collectionId, QString collectionName, QString name, QString video,
                   QString zdb, QImage cover) {
                m_drafts << Draft{id, duration, collectionId, collectionName, name, video, zdb, cover};
            });
    // m_onFinish runs before the destination is recorded, so a test can look at the files at the
    // moment of the signal.
    connect(m_hub, &ImSignalObject::signalMergeVideoFileFinish, this, [this](const QString& dst) {
        if (m_onFinish)
            m_onFinish(dst);
        m_finished << dst;
    });
    connect(m_hub, &ImSignalObject::signalMergeVideoError, this, [this](int code) { m_errors << code; });
}

// Qt Test calls this before each test function and each data row. The hub's flag outlives a failed
// or foreign merge, so it is cleared here. m_onFinish is dropped because overlappingMerges gives
// it references to its own locals.
void TestVideoTools::init()
{
    m_drafts.clear();
    m_finished.clear();
    m_errors.clear();
    m_onFinish = nullptr;
    m_hub->setIsCloseClassroom(false);
    CapturedLog::clear();
}

// Without this, a player already released with deleteLater() could still be among the hub's
// children when the next test looks for players.
void TestVideoTools::cleanup()
{
    // Deferred deletions of released players.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With no first player the draft has duration 0, and its video is the one named in the cache. The
// cover still comes out right, as colour 43 is the first frame of segment 1. The one player left
// afterwards is the second.
void TestVideoTools::draftWithoutFirstPlayer()
{
    const QString video = segment(1, "w1.mp4");
    m_hub->setMicrolectureCache(1, 2, "Set", video, "w.zdb", 0, {});
    QVERIFY(m_hub->findChildren<ZolAVPlayer*>().isEmpty());
    m_hub->getImageByPosition(0);
    const Draft d = waitForDraft();
    QCOMPARE(d.duration, 0);
    QCOMPARE(d.videoPath, video);
    QVERIFY(fixturevideo::near(fixturevideo::centreOf(d.cover), colourOf(43)));
    QCOMPARE(m_hub->findChildren<ZolAVPlayer*>().size(), 1);
    m_second = m_hub->findChildren<ZolAVPlayer*>().value(0);
}

void TestVideoTools::mergeRequests_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no files") << "none";
    QTest::newRow("one file, flag clear") << "one";
    QTest::newRow("one file, flag set") << "one-draft";
    QTest::newRow("three files") << "three";
    QTest::newRow("three files, flag set") << "three-draft";
    QTest::newRow("three files that do not match") << "mismatch";
}

// A single file is never merged: with the flag clear it is reported as finished at once, with the
// flag set it becomes a draft. Several files are merged, and the flag decides whether the result
// is announced or loaded into the first player for a draft.
void TestVideoTools::mergeRequests()
{
    QFETCH(QString, kind);
    const QString dst = path("merged.mp4");
    QFile::remove(dst);
    QSignalSpy finishes(m_hub, &ImSignalObject::signalMergeVideoFileFinish);

    if (kind == "none") {
        const QString kept = segment(0, "kept.mp4");
        m_hub->mergeVideoFiles({}, dst);
        QCOMPARE(CapturedLog::from(kLogFile, "mergeVideoFiles").value(0).message, QString("mergeVideoFiles 0"));
        // Any answer the empty request might cause has arrived once this returns, so the checks
        // for "nothing happened" are not made too early.
        drainEdits();
        QCOMPARE(finishes.count(), 0);
        QVERIFY(m_errors.isEmpty());
        QVERIFY(m_drafts.isEmpty());
        QVERIFY(!QFile::exists(dst));
        QVERIFY(QFile::exists(kept));
        return;
    }
    if (kind.startsWith("one")) {
        const QString only = segment(0, "only.mp4");
        const bool draft = kind == "one-draft";
        m_hub->setIsCloseClassroom(draft);
        m_hub->mergeVideoFiles({only}, dst);
        QCOMPARE(finishes.count(), draft ? 0 : 1); // at once, without a merge
        if (!draft) {
            // The signal names the input itself and not dst, since no new file is made.
            QCOMPARE(finishes.at(0).at(0).toString(), only);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!firstPlayers().isEmpty(), 30000);
            QCOMPARE(firstPlayers(), QStringList() << only);
            QTRY_VERIFY_WITH_TIMEOUT(firstPlayer()->isLoaded(), 30000);
            m_hub->getImageByPosition(0);
            QCOMPARE(waitForDraft().videoPath, only);
            // The flag was consumed.
            m_hub->mergeVideoFiles({only}, dst);
            QCOMPARE(finishes.count(), 1);
        }
        drainEdits();
        QVERIFY(QFile::exists(only));
        QVERIFY(!QFile::exists(dst));
        return;
    }

    // Three segments; the client's segment list also names folders and the destination.
    QStringList inputs;
    for (int i = 0; i < 3; ++i)
        inputs << segment(i, QString("part%1.mp4").arg(i));
    // The middle segment is replaced by one in another container and codec, so the three streams
    // cannot be joined.
    if (kind == "mismatch") {
        fixturevideo::Options mkv;
        mkv.kind = fixturevideo::Kind::Ffv1Mkv;
        mkv.frames = 10;
        inputs[1] = path("other.mkv");
        QFile::remove(inputs[1]);
        QCOMPARE(fixturevideo::make(inputs[1], mkv), QString());
    }
    // Three folders test what the clean-up may remove: one inside the hub's own folder, one
    // outside it, and a link that lies inside but leads outside. The first has a filled subfolder,
    // so removing it must work recursively.
    const QString inside = m_ownFolder + "/take1";
    const QString outside = path("user-folder");
    QVERIFY(QDir().mkpath(inside + "/frames"));
    QVERIFY(QDir().mkpath(outside));
    QFile(inside + "/frames/f.bin").open(QIODevice::WriteOnly);
    QFile(outside + "/notes.txt").open(QIODevice::WriteOnly);
    const QString linkToOutside = m_ownFolder + "/link";
    // Creating a link fails if the name is taken, and the row before may have left one. Removing
    // it does not touch the folder it leads to.
    QFile::remove(linkToOutside);
    QVERIFY(QFile::link(outside, linkToOutside));

    const bool draft = kind == "three-draft" || kind == "mismatch";
    m_hub->setIsCloseClassroom(draft);
    m_hub->mergeVideoFiles({inputs[0], inputs[1], inputs[2]}, dst);
    // The segment list arrives after the merge request, and the clean-up after the merge has to
    // follow it. dst is listed as well and must survive as the result.
    m_hub->setMicrolectureCache(3, 4, "Set", dst, "board.zdb", 0,
                                {inputs[0], inputs[1], inputs[2], inside, outside, linkToOutside, dst});

    if (kind == "mismatch") {
        QTRY_COMPARE_WITH_TIMEOUT(m_errors, QList<int>() << ZolExternalMediaManager::MergeStreamsMismatch, 30000);
        QCOMPARE(CapturedLog::from(kLogFile, "onMergeVideoFilesError").value(0).message,
                 QString("onMergeVideoFilesError 3"));
        // A failed merge must leave the recordings and the listed folder alone, since they are the
        // only copies.
        for (const QString& input : inputs)
            QVERIFY(QFile::exists(input));
        QVERIFY(QFileInfo::exists(inside));
        QVERIFY(!QFile::exists(dst));
        // The flag stayed set: a one-file request becomes a draft.
        m_hub->mergeVideoFiles({inputs[0]}, dst);
        QCOMPARE(finishes.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!firstPlayers().isEmpty(), 30000);
        m_hub->getImageByPosition(0);
        QVERIFY(waitForDraft().videoPath == inputs[0]);
        return;
    }
    if (kind == "three") {
        QVERIFY(finishes.wait(60000));
        QCOMPARE(finishes.at(0).at(0).toString(), dst);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!firstPlayers().isEmpty(), 60000);
        QCOMPARE(firstPlayers(), QStringList() << dst);
        QCOMPARE(finishes.count(), 0);
    }
    for (const QString& input : inputs)
        QVERIFY2(!QFile::exists(input), qPrintable(input));
    QVERIFY(!QFileInfo::exists(inside));
    QVERIFY(QFileInfo::exists(outside + "/notes.txt"));
    // The link is neither followed nor removed, although its own path lies in the hub's folder.
    QVERIFY(QFileInfo(linkToOutside).isSymLink());
    QVERIFY(QFile::exists(dst));
    QVERIFY(!CapturedLog::from(kLogFile, "kept: " + outside).isEmpty());
    if (draft) {
        // The draft is completed even though its path is the only thing checked: a first player is
        // released after its draft, and one left over would satisfy the next test's wait for a
        // player too early.
        m_hub->getImageByPosition(0);
        QCOMPARE(waitForDraft().videoPath, dst);
    }
}

// A first player is any player of the hub other than m_second. While m_second is null, none is
// left out.
QStringList TestVideoTools::firstPlayers() const
{
    QStringList files;
    for (ZolAVPlayer* p : m_hub->findChildren<ZolAVPlayer*>()) {
        if (p != m_second.data())
            files << p->file();
    }
    return files;
}

ZolAVPlayer* TestVideoTools::firstPlayer() const
{
    for (ZolAVPlayer* p : m_hub->findChildren<ZolAVPlayer*>()) {
        if (p != m_second.data())
            return p;
    }
    return nullptr;
}

void TestVideoTools::overlappingMerges()
{
    const QString s0 = segment(0, "s0.mp4");
    const QString s1 = segment(1, "s1.mp4");
    const QString s2 = segment(2, "s2.mp4");
    const QString dstA = path("a.mp4");
    const QString dstB = path("b.mp4");
    QFile::remove(dstA);
    QFile::remove(dstB);
    QMap<QString, QList<bool>> present;
    // Records which inputs exist at the moment each merge is announced; by the time both have
    // finished, the difference would be gone.
    m_onFinish = [&](const QString& dst) {
        present[dst] = {QFile::exists(s0), QFile::exists(s1), QFile::exists(s2)};
    };
    m_hub->mergeVideoFiles({s0, s1}, dstA);
    // s1 belongs to both merges and the second is requested while the first is pending. The
    // clean-up after A therefore has to wait with s1 until B is done.
    m_hub->mergeVideoFiles({s1, s2}, dstB);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.size(), 2, 60000);
    QCOMPARE(m_finished, QStringList() << dstA << dstB);
    // A's finish removes its own input and spares the one B still reads.
    QCOMPARE(present[dstA], (QList<bool>{false, true, true}));
    QCOMPARE(present[dstB], (QList<bool>{false, false, false}));
    QVERIFY(QFile::exists(dstA));
    QVERIFY(QFile::exists(dstB));
}

// The merge goes straight to the media manager, so the hub did not ask for it. The hub still
// passes the finish signal on, but must not use it to delete its cached segments, start a draft or
// consume the flag.
void TestVideoTools::foreignMergeDeletesNothing()
{
    const QString m0 = segment(0, "m0.mp4");
    const QString m1 = segment(1, "m1.mp4");
    const QString dst = path("foreign.mp4");
    m_hub->setIsCloseClassroom(true);
    m_hub->setMicrolectureCache(1, 1, "x", QString(), QString(), 0, {m0, m1});
    ZolExternalMediaManager::instance()->mergeVideoFiles({m0, m1}, dst);
    QTRY_COMPARE_WITH_TIMEOUT(m_finished, QStringList() << dst, 60000);
    QVERIFY(QFile::exists(m0));
    QVERIFY(QFile::exists(m1));
    QVERIFY(firstPlayers().isEmpty());
    // The flag is still set: a one-file request becomes a draft.
    m_hub->mergeVideoFiles({m0}, dst);
    QCOMPARE(m_finished.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!firstPlayers().isEmpty(), 30000);
    m_hub->getImageByPosition(0);
    QCOMPARE(waitForDraft().videoPath, m0);
}

void TestVideoTools::draftEndToEnd()
{
    const QString dst = path("lecture.mp4");
    QFile::remove(dst);
    // The 99 has no field in the saved draft and is checked through the log line at the end.
    m_hub->setMicrolectureCache(7, 8, "Physics", QString(), "board.zdb", 99, {});
    m_hub->setIsCloseClassroom(true);
    m_hub->mergeVideoFiles({segment(0, "d0.mp4"), segment(1, "d1.mp4"), segment(2, "d2.mp4")}, dst);
    QTRY_VERIFY_WITH_TIMEOUT(!firstPlayers().isEmpty(), 60000);
    ZolAVPlayer* first = firstPlayer();
    QPointer<ZolAVPlayer> guard(first);
    QTRY_VERIFY_WITH_TIMEOUT(first->isLoaded(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(first->isPlaying(), 30000);
    QCOMPARE(first->volume(), 0);

    // At ten frames a second, 5000 ms is frame 50. That frame belongs to the second segment, so
    // the right colour also shows that the segments were joined in order. The duration is in whole
    // seconds, cut off: 12.9 gives 12.
    m_hub->getImageByPosition(5000);
    const Draft d = waitForDraft();
    QCOMPARE(d.id, 7);
    QCOMPARE(d.duration, 12);
    QCOMPARE(d.collectionId, 8);
    QCOMPARE(d.collectionName, QString("Physics"));
    QCOMPARE(d.name, expectedName(m_account));
    QCOMPARE(d.videoPath, dst);
    QCOMPARE(d.zdbFilePath, QString("board.zdb"));
    QVERIFY(fixturevideo::near(fixturevideo::centreOf(d.cover), colourOf(50)));
    QVERIFY(m_finished.isEmpty());
    QVERIFY(!CapturedLog::from(kLogFile, "onGetFirstFrameImage:draftName:--- " + d.name + " 7 99 board.zdb " + dst)
                 .isEmpty());
    // The first player is released after the draft.
    QTRY_VERIFY(guard.isNull());
}

void TestVideoTools::failureDrafts_data()
{
    QTest::addColumn<bool>("loadFails");
    QTest::newRow("first player cannot load") << true;
    QTest::newRow("second player cannot extract") << false;
}

void TestVideoTools::failureDrafts()
{
    QFETCH(bool, loadFails);
    m_hub->setMicrolectureCache(5, 6, "Set", QString(), "b.zdb", 0, {});
    if (loadFails) {
        const QString missing = path("missing.mp4");
        m_hub->setIsCloseClassroom(true);
        m_hub->mergeVideoFiles({missing}, path("unused.mp4"));
        const Draft d = waitForDraft();
        QVERIFY(d.cover.isNull());
        QCOMPARE(d.duration, 0);
        QCOMPARE(d.videoPath, missing);
        QCOMPARE(d.name, expectedName(m_account));
        const auto lines = CapturedLog::from(kLogFile, "Error: ");
        QCOMPARE(lines.value(0).message, QString("Error: 2, No such file or directory"));
        QCOMPARE(lines.value(0).type, QtWarningMsg);
    } else {
        const QString video = segment(0, "f0.mp4");
        loadFirstPlayer(video);
        m_hub->getImageByPosition(60000); // past the end
        const Draft d = waitForDraft();
        QVERIFY(d.cover.isNull());
        QCOMPARE(d.duration, 4);
        QCOMPARE(d.videoPath, video);
        QVERIFY(!CapturedLog::from(kLogFile, "ZolAVPlayer extract frame failed.").isEmpty());
    }
}

void TestVideoTools::twoDraftsInARow()
{
    QVERIFY(m_second);
    const QString video = segment(1, "t1.mp4");
    QList<QPointer<ZolAVPlayer>> firsts;
    for (int round = 0; round < 2; ++round) {
        loadFirstPlayer(video);
        firsts << firstPlayer();
        QVERIFY(firsts.last());
        // 1000 ms is the tenth frame after the start of segment 1, so the expected colour is 43 +
        // 10 = 53.
        m_hub->getImageByPosition(1000);
        const Draft d = waitForDraft();
        QVERIFY(fixturevideo::near(fixturevideo::centreOf(d.cover), colourOf(53)));
        QCOMPARE(d.duration, 4);
        // The first player goes after its draft; the second stays.
        QTRY_VERIFY(firsts.last().isNull());
        QCOMPARE(m_hub->findChildren<ZolAVPlayer*>(), QList<ZolAVPlayer*>() << m_second.data());
    }
    QCOMPARE(firsts.size(), 2);
}

void TestVideoTools::forwards_data()
{
    QTest::addColumn<QString>("call");
    for (const char* call : {"openVideo", "getVideoImageSize", "getVideoDuration", "seekVideo", "getFrameImage()",
                             "getFrameImage(double)", "closeVideo", "splitVideoFile", "clampVideoFile",
                             "clipGroupVideoFile", "breakClipGroupVideoFile"})
        QTest::newRow(call) << QString(call);
}

void TestVideoTools::forwards()
{
    QFETCH(QString, call);
    const QString video = segment(2, "fw.mp4"); // frames 86 to 128
    QSignalSpy frames(m_hub, &ImSignalObject::getFrameImageFinished);
    QSignalSpy split(m_hub, &ImSignalObject::splitVideoFileFinish);
    QSignalSpy clamp(m_hub, &ImSignalObject::clampVideoFileFinish);
    QSignalSpy clipped(m_hub, &ImSignalObject::clipGroupVideoFileFinish);
    QSignalSpy clipError(m_hub, &ImSignalObject::clipGroupVideoFileError);
    QSignalSpy progress(m_hub, &ImSignalObject::clipGroupVideoFileProceValue);
    QVERIFY(m_hub->openVideo(video));

    if (call == "openVideo") {
        // A failed open also drops the video that was open before, so the duration falls to 0.
        QVERIFY(!m_hub->openVideo(path("nothing.mp4")));
        QCOMPARE(m_hub->getVideoDuration(), 0.0);
    } else if (call == "getVideoImageSize") {
        int w = 0, h = 0;
        m_hub->getVideoImageSize(w, h);
        QCOMPARE(w, 64);
        QCOMPARE(h, 48);
    } else if (call == "getVideoDuration") {
        QVERIFY(qAbs(m_hub->getVideoDuration() - 4.3) < 0.005);
    } else if (call.startsWith("seekVideo") || call.startsWith("getFrameImage")) {
        if (call == "getFrameImage(double)") {
            m_hub->getFrameImage(3.05);
        } else {
            m_hub->seekVideo(call == "seekVideo" ? 3.05 : 0.0);
            m_hub->getFrameImage();
        }
        QVERIFY(frames.wait(30000));
        // The signal carries the picture, the time asked for and the time of the frame found.
        // Asking for 3.05 gives the frame at 3.0, the thirtieth after frame 86, hence colour 116.
        const double asked = call == "getFrameImage()" ? 0.0 : 3.05;
        QCOMPARE(frames.at(0).at(1).toDouble(), asked);
        QVERIFY(qAbs(frames.at(0).at(2).toDouble() - (asked == 0.0 ? 0.0 : 3.0)) < 0.001);
        QVERIFY(fixturevideo::near(fixturevideo::centreOf(frames.at(0).at(0).value<QImage>()),
                                   colourOf(asked == 0.0 ? 86 : 116)));
    } else if (call == "closeVideo") {
        m_hub->closeVideo();
        QCOMPARE(m_hub->getVideoDuration(), 0.0);
    } else if (call == "splitVideoFile") {
        m_hub->splitVideoFile(video, 2.0, path("fw-a.mp4"), path("fw-b.mp4"));
        QVERIFY(split.wait(30000));
        QCOMPARE(split.at(0).at(0).toString(), video);
        QVERIFY(QFile::exists(path("fw-a.mp4")) && QFile::exists(path("fw-b.mp4")));
    } else if (call == "clampVideoFile") {
        m_hub->clampVideoFile(video, 1.0, 3.0, path("fw-c.mp4"));
        QVERIFY(clamp.wait(30000));
        QCOMPARE(clamp.at(0).at(0).toString(), path("fw-c.mp4"));
        QVERIFY(m_hub->openVideo(path("fw-c.mp4")));
        QVERIFY(qAbs(m_hub->getVideoDuration() - 2.0) < 0.06);
    } else if (call == "clipGroupVideoFile") {
        m_hub->clipGroupVideoFile(video, {{0.0, 1.0}, {2.0, 3.0}}, path("fw-d.mp4"));
        QVERIFY(clipped.wait(30000));
        QCOMPARE(clipped.at(0).at(0).toString(), path("fw-d.mp4"));
        QCOMPARE(progress.last().at(0).toInt(), 100);
    } else if (call == "breakClipGroupVideoFile") {
        // A merge from a pipe holds the edit thread, so the clip is still pending at the break.
        const QString pipe = path("hold.mp4");
        // Opening a named pipe for reading blocks until somebody opens it for writing. The merge
        // therefore stalls on its first input, and the clip requested next waits behind it.
        QFile::remove(pipe);
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        ZolExternalMediaManager::instance()->mergeVideoFiles({pipe, video}, path("hold-out.mp4"));
        m_hub->clipGroupVideoFile(video, {{0.0, 1.0}}, path("fw-e.mp4"));
        m_hub->breakClipGroupVideoFile();
        QFile writer(pipe);
        // Opening the other end releases the edit thread, and closing it without a byte makes the
        // merge fail. That failure is the single error expected at the end; the broken clip
        // reports through its own signal, with true as the second value.
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.close();
        QVERIFY(clipError.wait(30000));
        QCOMPARE(clipError.at(0).at(0).toString(), path("fw-e.mp4"));
        QCOMPARE(clipError.at(0).at(1).toBool(), true);
        QVERIFY(!QFile::exists(path("fw-e.mp4")));
        QTRY_COMPARE(m_errors.size(), 1);
    }
    // The open video belongs to the shared hub, so it is closed here before the next row or test.
    m_hub->closeVideo();
}

// The hub goes on working without the engine: merging aside, a file is loaded, a frame taken and a
// draft saved. Only the account is lost, so the name has nothing between "of" and "at".
void TestVideoTools::draftAfterEngineRelease()
{
    CoreEngine::release();
    const QString video = segment(0, "r0.mp4");
    loadFirstPlayer(video);
    m_hub->getImageByPosition(0);
    const Draft d = waitForDraft();
    QCOMPARE(d.name, expectedName(QString()));
    QVERIFY(fixturevideo::near(fixturevideo::centreOf(d.cover), colourOf(0)));
    QCOMPARE(d.duration, 4);
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestVideoTools)
#include "tst_video_tools.moc"
