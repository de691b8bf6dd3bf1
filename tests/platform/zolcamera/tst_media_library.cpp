// The media library on its own, over real files in a temporary folder.

#include "FixtureVideo.h"
#include "LocalHttpServer.h"
#include "ZolAVPlayer.h"
#include "ZolExternalMediaManager.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

using fixturevideo::colourOf;
using fixturevideo::Kind;
using fixturevideo::Options;

namespace {

// One answer to a frame request: the picture, the position asked for and the start time of the
// frame delivered, both in seconds. A request with no frame to show is answered with a null image
// and at = -1, so it differs from a default Frame, whose at is 0.
struct Frame
{
    QImage image;
    double asked = 0;
    double at = 0;
};

// Collects the manager's signals on the test thread (queued), and the names
// of the threads that emitted them (directly, under a lock).
class Results : public QObject
{
public:
    // Each result signal is connected with this object as context and a queued connection, so
    // those lambdas run in the test thread's event loop and the lists need no lock. The second
    // group at the end has no context object, so those lambdas run directly in the thread that
    // emits.
    explicit Results(ZolExternalMediaManager* m)
    {
        // Runs in the emitting thread, which is the only place where that thread's name can be
        // read. The connections that use it have no receiver, so destroying this object does not
        // break them: it must live as long as the manager can emit.
        auto record = [this](const char* signal) {
            QMutexLocker lock(&mutex);
            emitters.append(qMakePair(QByteArray(signal), QThread::currentThread()->objectName()));
        };
        connect(m, &ZolExternalMediaManager::mergeVideoFilesFinish, this,
                [this](const QString& f) { merged << f; }, Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::mergeVideoFilesError, this, [this](int c) { mergeErrors << c; },
                Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::splitVideoFileFinish, this, [this](const QString& f) { split << f; },
                Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::clampVideoFileFinish, this, [this](const QString& f) { clamped << f; },
                Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::clipGroupFrameFinished, this,
                [this](const QString& f) { clipped << f; }, Qt::QueuedConnection);
        // The flag tells a cancelled clip (true) from one that failed (false).
        connect(m, &ZolExternalMediaManager::clipGroupFrameFileError, this,
                [this](const QString& f, bool cancelled) { clipErrors << qMakePair(f, cancelled); },
                Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::clipGroupVideoProceValue, this, [this](int v) { progress << v; },
                Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::getFrameImageFinished, this,
                [this](QImage image, double asked, double at) { frames << Frame{image, asked, at}; },
                Qt::QueuedConnection);
        connect(m, &ZolExternalMediaManager::mergeVideoFilesFinish, [=] { record("merge"); });
        connect(m, &ZolExternalMediaManager::mergeVideoFilesError, [=] { record("merge"); });
        connect(m, &ZolExternalMediaManager::splitVideoFileFinish, [=] { record("split"); });
        // Clips are recorded through their progress signal only; their finish and error signals
        // leave no entry in emitters.
        connect(m, &ZolExternalMediaManager::clipGroupVideoProceValue, [=] { record("clip"); });
        connect(m, &ZolExternalMediaManager::getFrameImageFinished, [=] { record("frame"); });
    }

    // Counts outcomes, not signals: progress is left out because one clip reports it many times. A
    // refused split or clamp counts as well, since it arrives through the finish signal with an
    // empty name.
    int finished() const
    {
        return merged.size() + mergeErrors.size() + split.size() + clamped.size() + clipped.size()
            + clipErrors.size() + frames.size();
    }
    // Signals still queued at this moment are added to the lists afterwards, so a test has to wait
    // for the outcome of each job it starts, or that outcome is counted in the next test.
    void clear()
    {
        merged.clear();
        mergeErrors.clear();
        split.clear();
        clamped.clear();
        clipped.clear();
        clipErrors.clear();
        progress.clear();
        frames.clear();
        QMutexLocker lock(&mutex);
        emitters.clear();
    }

    QStringList merged, split, clamped, clipped;
    QList<int> mergeErrors, progress;
    QList<QPair<QString, bool>> clipErrors;
    QList<Frame> frames;
    // Guards emitters only; the other lists are touched on the test thread alone.
    QMutex mutex;
    // Pairs of the tag given to record() and the emitting thread's object name, in order of
    // emission.
    QList<QPair<QByteArray, QString>> emitters;
};

} // namespace

// Drives the one shared manager, and separate players, over generated videos whose frame colour
// tells the frame index. Frames are 0.1 s apart, so a position and the colour seen there show
// which frame was really delivered. Work is asked for on the test thread and answered by signals,
// which Results gathers until waitForResults() sees enough of them.
class TestMediaLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void durationAndSize_data();
    void durationAndSize();
    void frameAtPosition_data();
    void frameAtPosition();
    void frameShownInEveryContainer_data();
    void frameShownInEveryContainer();
    void playerLoadsAndExtracts();
    void playerFailures_data();
    void playerFailures();
    void mergeJoinsSegments();
    void mergeRefuses_data();
    void mergeRefuses();
    void edits_data();
    void edits();
    void clipProgressEndsAt100();
    void breakCancelsPendingClip();
    void networkAddressRefused();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString fixture(const QString& name, const Options& options = {});
    void waitForResults(int count);
    // Duration and the colour at each position, through the manager.
    double durationOf(const QString& file);
    QColor colourAt(const QString& file, double seconds);
    QStringList leftovers() const;

    // One folder for the whole run, so a file made by one test is still there for the next. Output
    // names must be unique or removed before use.
    QTemporaryDir m_dir;
    ZolExternalMediaManager* m_manager = nullptr;
    Results* m_results = nullptr;
};

// Files are reused by name alone: a second call with the same name and other options returns the
// first file unchanged. Options that vary between calls must therefore show in the name.
QString TestMediaLibrary::fixture(const QString& name, const Options& options)
{
    const QString file = path(name);
    if (!QFile::exists(file)) {
        const QString error = fixturevideo::make(file, options);
        // QVERIFY cannot be used in a function that returns a value, and no test makes sense
        // without its input, so a failure here ends the whole run.
        if (!error.isEmpty())
            qFatal("fixture %s: %s", qPrintable(name), qPrintable(error));
    }
    return file;
}

// Runs the event loop while it waits, which is what lets the queued results arrive. On a timeout
// the macro records the failure and returns from this helper only; the caller goes on with
// whatever has come in.
void TestMediaLibrary::waitForResults(int count)
{
    QTRY_VERIFY_WITH_TIMEOUT(m_results->finished() >= count, 60000);
}

// Uses the manager's own open video and closes it, so the caller must not have one open that it
// still needs. The result is -1 if the file does not open, which no duration check accepts.
double TestMediaLibrary::durationOf(const QString& file)
{
    if (!m_manager->openVideo(file))
        return -1;
    const double d = m_manager->getVideoDuration();
    m_manager->closeVideo();
    return d;
}

// Returns an invalid colour if the file does not open or no answer comes in 30 seconds. Like
// durationOf(), it takes over the manager's open video.
QColor TestMediaLibrary::colourAt(const QString& file, double seconds)
{
    if (!m_manager->openVideo(file))
        return QColor();
    // Drops earlier answers so that the first one to arrive belongs to this request.
    m_results->frames.clear();
    m_manager->getFrameImage(seconds);
    // Closed before the answer is read: a frame asked for while the video was open must still be
    // delivered.
    m_manager->closeVideo();
    if (!QTest::qWaitFor([&] { return !m_results->frames.isEmpty(); }, 30000))
        return QColor();
    return fixturevideo::centreOf(m_results->frames.takeFirst().image);
}

// Lists *.part files still in the folder, including dot files, which QDir shows only with the
// Hidden flag. The edit tests expect none after a success, a refusal or a cancel.
QStringList TestMediaLibrary::leftovers() const
{
    return QDir(m_dir.path()).entryList(QStringList() << "*.part", QDir::Files | QDir::Hidden);
}

void TestMediaLibrary::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_manager = ZolExternalMediaManager::instance();
    QCOMPARE(ZolExternalMediaManager::instance(), m_manager);
    // Connected once for the whole run, because the manager is the same object in each test.
    m_results = new Results(m_manager);
}

// Runs before each test function and each of its data rows, so waitForResults() counts from zero
// in each row.
void TestMediaLibrary::init()
{
    m_results->clear();
}

void TestMediaLibrary::durationAndSize_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("audio");
    QTest::newRow("mpeg4 in mp4") << int(Kind::Mpeg4Mp4) << false;
    QTest::newRow("ffv1 in matroska") << int(Kind::Ffv1Mkv) << false;
    QTest::newRow("mpeg4 with audio") << int(Kind::Mpeg4Mp4) << true;
}

void TestMediaLibrary::durationAndSize()
{
    QFETCH(int, kind);
    QFETCH(bool, audio);
    Options o;
    o.kind = Kind(kind);
    o.audio = audio;
    // Kind and audio both go into the name, as in plain01.mp4 for kind 0 with audio; otherwise
    // fixture() would hand the silent file to the audio row.
    const QString file = fixture(QString("plain%1%2.%3").arg(kind).arg(audio).arg(kind == 0 ? "mp4" : "mkv"), o);
    QVERIFY(m_manager->openVideo(file));
    // 12.9 s is 129 frames of 0.1 s. The 5 ms tolerance is far below one frame, and the row with
    // audio must meet it too.
    QVERIFY2(qAbs(m_manager->getVideoDuration() - 12.9) < 0.005, qPrintable(QString::number(m_manager->getVideoDuration())));
    int w = 0, h = 0;
    m_manager->getVideoImageSize(w, h);
    QCOMPARE(w, 64);
    QCOMPARE(h, 48);
    m_manager->closeVideo();
    // The variables still hold 64 and 48 here, so the zero proves that the call writes its outputs
    // even with no video open.
    m_manager->getVideoImageSize(w, h);
    QCOMPARE(w, 0);
    QCOMPARE(m_manager->getVideoDuration(), 0.0);
    QCOMPARE(fixturevideo::streamsOf(file).audio, audio ? 1 : 0);
}

void TestMediaLibrary::frameAtPosition_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("bySeek");
    // The expected index is the position times ten, rounded down: 6.45 s gives 64 and 12.85 s
    // gives 128. The last frame ends at 12.9 s, so that position already has no frame.
    QTest::addColumn<int>("index"); // -1: no frame
    for (int kind : {int(Kind::Mpeg4Mp4), int(Kind::Ffv1Mkv)}) {
        const char* k = kind == 0 ? "mp4" : "mkv";
        QTest::addRow("%s first", k) << kind << 0.0 << false << 0;
        QTest::addRow("%s middle", k) << kind << 6.45 << false << 64;
        QTest::addRow("%s middle by seek", k) << kind << 6.45 << true << 64;
        QTest::addRow("%s inside a key interval", k) << kind << 3.77 << false << 37;
        QTest::addRow("%s last", k) << kind << 12.85 << false << 128;
        QTest::addRow("%s past the end", k) << kind << 12.9 << false << -1;
        QTest::addRow("%s negative", k) << kind << -1.0 << false << -1;
    }
}

void TestMediaLibrary::frameAtPosition()
{
    QFETCH(int, kind);
    QFETCH(double, position);
    QFETCH(bool, bySeek);
    QFETCH(int, index);
    Options o;
    o.kind = Kind(kind);
    // Key frames fall at 0, 25, 50 and so on. Position 3.77 s needs frame 37, which can only be
    // reached by decoding on from key frame 25, so returning the key frame itself fails the colour
    // check.
    o.keyInterval = 25;
    const QString file = fixture(QString("frames%1.%2").arg(kind).arg(kind == 0 ? "mp4" : "mkv"), o);
    QVERIFY(m_manager->openVideo(file));
    if (bySeek) {
        // The call without an argument takes the position left by seekVideo(), and the answer must
        // report that position as the one asked for.
        m_manager->seekVideo(position);
        m_manager->getFrameImage();
    } else {
        m_manager->getFrameImage(position);
    }
    waitForResults(1);
    m_manager->closeVideo();
    const Frame f = m_results->frames.value(0);
    QCOMPARE(f.asked, position);
    // A position outside the video is still answered, with a null image, so a caller waiting for
    // the signal is not left hanging.
    if (index < 0) {
        QVERIFY(f.image.isNull());
        QCOMPARE(f.at, -1.0);
        return;
    }
    QCOMPARE(f.image.size(), QSize(64, 48));
    QVERIFY2(fixturevideo::near(fixturevideo::centreOf(f.image), colourOf(index)),
             qPrintable(fixturevideo::centreOf(f.image).name()));
    // The time reported is the start of the frame, not the position asked for: 6.45 s gives 6.4.
    QVERIFY(qAbs(f.at - index / 10.0) < 0.001);
    QMutexLocker lock(&m_results->mutex);
    QCOMPARE(m_results->emitters.value(0).second, QString("ZolMedia-frames"));
}

// Every container gives the last frame that starts at or before the
// position, with that frame's own time, through the manager (seconds) and the
// player (milliseconds).
void TestMediaLibrary::frameShownInEveryContainer_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("index");
    // 3799 ms must give frame 37, which starts at 3700 ms; rounding to the nearest frame would
    // give 38. The first row also requires each container to report its first frame at time 0,
    // whatever its stored timestamps are.
    const struct
    {
        const char* name;
        qint64 ms;
        int index;
    } positions[] = {
        {"first frame start", 0, 0},
        {"frame start", 3700, 37},
        {"key frame start", 5000, 50},
        {"between frames", 5050, 50},
        {"just before the next frame", 3799, 37},
        {"last frame start", 12800, 128},
        {"inside the last frame", 12850, 128},
    };
    // Six containers by seven positions make 42 rows. The extension names the row, so no two kinds
    // may share one.
    for (Kind kind : {Kind::Ffv1Mkv, Kind::Mpeg4Mp4, Kind::Vp8Webm, Kind::MjpegAvi, Kind::TheoraOgg, Kind::Mpeg2Ts}) {
        for (const auto& p : positions)
            QTest::addRow("%s %s", fixturevideo::extensionOf(kind), p.name) << int(kind) << p.ms << p.index;
    }
}

void TestMediaLibrary::frameShownInEveryContainer()
{
    QFETCH(int, kind);
    QFETCH(qint64, ms);
    QFETCH(int, index);
    Options o;
    o.kind = Kind(kind);
    o.keyInterval = 25;
    // The extension is enough to keep the files apart here, because the other options are the same
    // in each row.
    const QString file = fixture(QString("shown.%1").arg(fixturevideo::extensionOf(o.kind)), o);
    const double seconds = double(ms) / 1000;

    QVERIFY(m_manager->openVideo(file));
    m_manager->getFrameImage(seconds);
    waitForResults(1);
    m_manager->closeVideo();
    const Frame f = m_results->frames.value(0);
    const QColor seen = fixturevideo::centreOf(f.image);
    QVERIFY2(fixturevideo::near(seen, colourOf(index)),
             qPrintable(QString("%1 at %2 s, frame time %3").arg(seen.name()).arg(seconds).arg(f.at)));
    QVERIFY2(qAbs(f.at - index / 10.0) < 0.001, qPrintable(QString::number(f.at)));

    ZolAVPlayer player(nullptr, {});
    QSignalSpy extracted(&player, &ZolAVPlayer::imageExtracted);
    // The string form picks the error() overload without arguments, which reports failed
    // extractions; failed loads use the overload that carries a ZOLAVPlayerError.
    QSignalSpy failed(&player, SIGNAL(error()));
    // The player gets no load() here: setting the file must be enough to extract an image.
    player.setFile(file);
    player.getImageByPosition(ms);
    // Waits for either signal, so a failure shows at once instead of after the timeout. With no
    // failure counted below, at least one image is there to read.
    QVERIFY(QTest::qWaitFor([&] { return extracted.count() + failed.count() > 0; }, 30000));
    QCOMPARE(failed.count(), 0);
    QVERIFY(fixturevideo::near(fixturevideo::centreOf(extracted.at(0).at(0).value<QImage>()), colourOf(index)));
}

void TestMediaLibrary::playerLoadsAndExtracts()
{
    const QString file = fixture("player.mp4");
    ZolAVPlayer player(nullptr, {});
    QSignalSpy loaded(&player, &ZolAVPlayer::loaded);
    QSignalSpy extracted(&player, &ZolAVPlayer::imageExtracted);
    QSignalSpy failed(&player, SIGNAL(error()));
    QList<QThread*> emitters;
    // These lambdas have no context object, so they run in whichever thread emits, and the list at
    // the end shows that thread.
    connect(&player, &ZolAVPlayer::loaded, [&] { emitters << QThread::currentThread(); });
    connect(&player, &ZolAVPlayer::imageExtracted, [&] { emitters << QThread::currentThread(); });
    player.setFile(file);
    QVERIFY(player.load());
    QCOMPARE(loaded.count(), 0); // never inside the call
    QVERIFY(loaded.wait(30000));
    QVERIFY(qAbs(player.durationF() - 12.9) < 0.005);
    player.setVolume(0);
    QCOMPARE(player.volume(), 0);
    player.play();
    // The state must change within play() itself; no event loop has run since the call.
    QVERIFY(player.isPlaying());
    // Asked for while the player is playing, so extraction must not depend on playback being
    // stopped.
    player.getImageByPosition(5000);
    QCOMPARE(extracted.count(), 0);
    QVERIFY(extracted.wait(30000));
    QVERIFY(fixturevideo::near(fixturevideo::centreOf(extracted.at(0).at(0).value<QImage>()), colourOf(50)));
    QCOMPARE(failed.count(), 0);
    // Delivered on the player's own thread.
    QCOMPARE(emitters, (QList<QThread*>() << QThread::currentThread() << QThread::currentThread()));
}

// Loading and extracting are expected to fail separately, so each row has a code and a text for
// both. Positions are in milliseconds.
void TestMediaLibrary::playerFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("loadCode");
    QTest::addColumn<QString>("loadText");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<int>("extractCode");
    QTest::addColumn<QString>("extractText");
    const QString noFile = "No such file or directory";
    const QString invalid = "Invalid data found when processing input";
    QTest::newRow("missing file") << "missing.mp4" << int(ZOLAVPlayerError::OpenError) << noFile << qint64(0)
                                  << int(ZOLAVPlayerError::OpenError) << noFile;
    QTest::newRow("text file") << "notes.txt" << int(ZOLAVPlayerError::OpenError) << invalid << qint64(0)
                               << int(ZOLAVPlayerError::OpenError) << invalid;
    QTest::newRow("truncated mp4") << "cut.mp4" << int(ZOLAVPlayerError::OpenError) << invalid << qint64(0)
                                   << int(ZOLAVPlayerError::OpenError) << invalid;
    // Half a Matroska file still loads, but 11 s of 12.9 s lies in the part cut off, so only the
    // extraction fails. The next row has the same text with another code: there the file is whole
    // and the position is beyond its end.
    QTest::newRow("truncated matroska") << "cut.mkv" << int(ZOLAVPlayerError::NoError) << QString()
                                        << qint64(11000) << int(ZOLAVPlayerError::DecodeError) << "End of file";
    QTest::newRow("past the end") << "player.mp4" << int(ZOLAVPlayerError::NoError) << QString() << qint64(13000)
                                  << int(ZOLAVPlayerError::PositionError) << "End of file";
    // A player without a file reports its own code with no FFmpeg text, since nothing was opened.
    QTest::newRow("no file set") << QString() << int(ZOLAVPlayerError::NoFileError) << QString() << qint64(0)
                                 << int(ZOLAVPlayerError::NoFileError) << QString();
}

void TestMediaLibrary::playerFailures()
{
    QFETCH(QString, name);
    QFETCH(int, loadCode);
    QFETCH(QString, loadText);
    QFETCH(qint64, position);
    QFETCH(int, extractCode);
    QFETCH(QString, extractText);

    QString file = name.isEmpty() ? QString() : path(name);
    if (name == "notes.txt") {
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("Shopping list\nmilk\nbread\n");
    } else if (name.startsWith("cut.")) {
        Options o;
        o.kind = name.endsWith("mkv") ? Kind::Ffv1Mkv : Kind::Mpeg4Mp4;
        const QString whole = fixture("whole." + name, o);
        // QFile::copy() does not overwrite, so an earlier copy has to go first. The cut is made on
        // a copy so that the whole file stays usable as a fixture.
        QFile::remove(file);
        QVERIFY(QFile::copy(whole, file));
        QFile cut(file);
        QVERIFY(cut.resize(cut.size() / 2));
    } else if (name == "player.mp4") {
        fixture(name);
    }

    ZolAVPlayer player(nullptr, {});
    // Makes the type known to Qt's meta-type system, which the spy needs to store the signal's
    // argument.
    qRegisterMetaType<ZOLAVPlayerError>();
    QSignalSpy loaded(&player, &ZolAVPlayer::loaded);
    QSignalSpy loadFailed(&player, QOverload<ZOLAVPlayerError>::of(&ZolAVPlayer::error));
    QSignalSpy extractFailed(&player, SIGNAL(error()));
    QSignalSpy extracted(&player, &ZolAVPlayer::imageExtracted);
    player.setFile(file);
    // Only an empty file name makes load() return false. A missing or broken file is accepted here
    // and reported later by signal.
    QCOMPARE(player.load(), !file.isEmpty());
    // Exactly one of the two signals may come, also when load() has returned false.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() + loadFailed.count() == 1, 30000);
    if (loadCode == ZOLAVPlayerError::NoError) {
        QCOMPARE(loaded.count(), 1);
    } else {
        const auto e = loadFailed.at(0).at(0).value<ZOLAVPlayerError>();
        QCOMPARE(int(e.error()), loadCode);
        QCOMPARE(e.ffmpegErrorString(), loadText);
        QCOMPARE(player.durationF(), 0.0);
    }
    player.getImageByPosition(position);
    // wait() counts only signals that arrive after it starts, so error() must not be emitted
    // inside getImageByPosition().
    QVERIFY(extractFailed.wait(30000));
    QCOMPARE(extracted.count(), 0);
    // After a failed load, lastError() must describe the extraction, the latest operation.
    QCOMPARE(int(player.lastError().error()), extractCode);
    QCOMPARE(player.lastError().ffmpegErrorString(), extractText);
    QCOMPARE(loadFailed.count(), loadCode == ZOLAVPlayerError::NoError ? 0 : 1); // extraction has its own signal
}

void TestMediaLibrary::mergeJoinsSegments()
{
    QStringList parts;
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        Options o;
        // Three segments of 43 frames, starting at indexes 0, 43 and 86, together carry the 129
        // colours of one full video. Index 43 * i must therefore appear at 4.3 * i seconds in the
        // merged file.
        o.frames = 43;
        o.firstIndex = 43 * i;
        o.audio = true;
        parts << fixture(QString("segment%1.mp4").arg(i), o);
        // The measured durations are added up instead of assuming 12.9, so the merge is compared
        // with what its inputs really report.
        sum += durationOf(parts.last());
    }
    const QString dst = path("merged.mp4");
    m_manager->mergeVideoFiles({parts[0], parts[1], parts[2]}, dst);
    waitForResults(1);
    QCOMPARE(m_results->merged, QStringList() << dst);
    {
        // The lock is held in its own block. Kept any longer, it would stop the frame thread in
        // record() while colourAt() below waits for that thread's answers.
        QMutexLocker lock(&m_results->mutex);
        QCOMPARE(m_results->emitters.value(0), qMakePair(QByteArray("merge"), QString("ZolMedia-edit")));
    }
    // 0.06 s leaves room for small timing shifts at the joins but is less than one frame, so a
    // lost or repeated frame is noticed.
    QVERIFY2(qAbs(durationOf(dst) - sum) < 0.06, qPrintable(QString("%1 %2").arg(durationOf(dst)).arg(sum)));
    QCOMPARE(fixturevideo::streamsOf(dst).video, 1);
    QCOMPARE(fixturevideo::streamsOf(dst).audio, 1);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(fixturevideo::near(colourAt(dst, 4.3 * i), colourOf(43 * i)), qPrintable(QString::number(i)));
    QVERIFY(fixturevideo::near(colourAt(dst, 12.85), colourOf(128)));
    QVERIFY(leftovers().isEmpty());
}

void TestMediaLibrary::mergeRefuses_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("code");
    QTest::newRow("codecs differ") << QStringList{"a.mp4", "b.mkv"} << int(ZolExternalMediaManager::MergeStreamsMismatch);
    QTest::newRow("audio in one only") << QStringList{"a.mp4", "sound.mp4"}
                                       << int(ZolExternalMediaManager::MergeStreamsMismatch);
    // No fixture is ever made for gone.mp4, so it is the one input that does not exist.
    QTest::newRow("missing input") << QStringList{"a.mp4", "gone.mp4"} << int(ZolExternalMediaManager::MergeInputUnreadable);
    QTest::newRow("no input") << QStringList{} << int(ZolExternalMediaManager::MergeNoInput);
}

void TestMediaLibrary::mergeRefuses()
{
    QFETCH(QStringList, inputs);
    QFETCH(int, code);
    Options mkv;
    mkv.kind = Kind::Ffv1Mkv;
    mkv.frames = 20;
    Options sound;
    sound.frames = 20;
    sound.audio = true;
    Options plain;
    plain.frames = 20;
    fixture("a.mp4", plain);
    fixture("b.mkv", mkv);
    fixture("sound.mp4", sound);
    std::vector<QString> files;
    for (const QString& name : inputs)
        files.push_back(path(name));
    const QString dst = path("refused.mp4");
    m_manager->mergeVideoFiles(files, dst);
    waitForResults(1);
    QCOMPARE(m_results->mergeErrors, QList<int>() << code);
    // A refused merge must leave neither a destination file nor a working file behind.
    QVERIFY(!QFile::exists(dst));
    QVERIFY(leftovers().isEmpty());
}

// Cuts land on the key frame at or before the time asked for, and this source has one each second.
// Splitting at 5.5 s starts the second part at frame 50 and leaves 12.9 - 5.0 = 7.9 s.
void TestMediaLibrary::edits_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("output"); // checked file; empty: the edit fails
    QTest::addColumn<double>("duration");
    QTest::addColumn<QVariantList>("colours"); // pairs of position and frame index

    auto l = [](std::initializer_list<QVariant> v) { return QVariantList(v); };
    QTest::newRow("split first part") << "split" << l({5.0}) << "first.mp4" << 5.0 << l({0.0, 0, 4.95, 49});
    QTest::newRow("split second part") << "split" << l({5.0}) << "second.mp4" << 7.9 << l({0.0, 50, 7.85, 128});
    QTest::newRow("split inside a key interval") << "split" << l({5.5}) << "second.mp4" << 7.9 << l({0.0, 50});
    QTest::newRow("split at the start") << "split" << l({0.0}) << QString() << 0.0 << l({});
    QTest::newRow("clamp") << "clamp" << l({2.0, 6.0}) << "clamped.mp4" << 4.0 << l({0.0, 20, 3.95, 59});
    // Both ends move back to a key frame: 2.5 to 6.5 becomes 2 to 6, which is 4 s starting at
    // frame 20.
    QTest::newRow("clamp inside key intervals") << "clamp" << l({2.5, 6.5}) << "clamped.mp4" << 4.0 << l({0.0, 20});
    // An end beyond the video is cut to its length: 12.9 - 3.0 = 9.9 s.
    QTest::newRow("clamp past the end") << "clamp" << l({3.0, 100.0}) << "clamped.mp4" << 9.9 << l({0.0, 30});
    QTest::newRow("clamp reversed") << "clamp" << l({6.0, 2.0}) << QString() << 0.0 << l({});
    // The ranges are joined without a gap: 1 to 2 s fills the first second of the output with
    // frames 10 to 19, then 5 to 7 s follows from 1.0 s with frames 50 to 69.
    QTest::newRow("clip two ranges") << "clip" << l({1.0, 2.0, 5.0, 7.0}) << "clipped.mp4" << 3.0
                                     << l({0.0, 10, 0.95, 19, 1.0, 50, 2.95, 69});
    // 1.3 to 2.0 becomes 1 to 2 and 5.2 to 7.9 becomes 5 to 7, so 1 s and 2 s add up to 3.
    QTest::newRow("clip inside key intervals") << "clip" << l({1.3, 2.0, 5.2, 7.9}) << "clipped.mp4" << 3.0
                                               << l({0.0, 10, 1.0, 50});
    QTest::newRow("clip empty range") << "clip" << l({2.0, 2.0}) << QString() << 0.0 << l({});
}

void TestMediaLibrary::edits()
{
    QFETCH(QString, op);
    QFETCH(QVariantList, args);
    QFETCH(QString, output);
    QFETCH(double, duration);
    QFETCH(QVariantList, colours);

    Options o;
    o.audio = true;
    const QString source = fixture("source.mp4", o);
    // The rows share these output names. A file left by an earlier row would break the checks that
    // a failed edit writes nothing.
    for (const char* name : {"first.mp4", "second.mp4", "clamped.mp4", "clipped.mp4"})
        QFile::remove(path(name));

    QString expected;
    if (op == "split") {
        m_manager->splitVideoFile(source, args[0].toDouble(), path("first.mp4"), path("second.mp4"));
        waitForResults(1);
        // A split reports the source path on success, while a clamp reports its destination; both
        // report a failure as an empty string.
        QCOMPARE(m_results->split.value(0), output.isEmpty() ? QString() : source);
        if (output.isEmpty())
            QVERIFY(!QFile::exists(path("first.mp4")) && !QFile::exists(path("second.mp4")));
    } else if (op == "clamp") {
        m_manager->clampVideoFile(source, args[0].toDouble(), args[1].toDouble(), path("clamped.mp4"));
        waitForResults(1);
        QCOMPARE(m_results->clamped.value(0), output.isEmpty() ? QString() : path("clamped.mp4"));
        if (output.isEmpty())
            QVERIFY(!QFile::exists(path("clamped.mp4")));
    } else {
        QVector<QPair<double, double>> ranges;
        // Reads the arguments two at a time as start and end, so {1, 2, 5, 7} gives the ranges 1
        // to 2 and 5 to 7.
        for (int i = 0; i + 1 < args.size(); i += 2)
            ranges << qMakePair(args[i].toDouble(), args[i + 1].toDouble());
        m_manager->clipGroupVideoFile(source, ranges, path("clipped.mp4"));
        waitForResults(1);
        if (output.isEmpty()) {
            // Clips have an error signal of their own, and an empty range must not look like a
            // cancel.
            QCOMPARE(m_results->clipErrors.value(0), qMakePair(path("clipped.mp4"), false));
            QVERIFY(!QFile::exists(path("clipped.mp4")));
        } else {
            QCOMPARE(m_results->clipped, QStringList() << path("clipped.mp4"));
        }
    }
    QVERIFY(leftovers().isEmpty());
    if (output.isEmpty())
        return;
    const QString out = path(output);
    QVERIFY2(qAbs(durationOf(out) - duration) < 0.06, qPrintable(QString::number(durationOf(out))));
    QCOMPARE(fixturevideo::streamsOf(out).audio, 1);
    for (int i = 0; i + 1 < colours.size(); i += 2) {
        const QColor c = colourAt(out, colours[i].toDouble());
        QVERIFY2(fixturevideo::near(c, colourOf(colours[i + 1].toInt())),
                 qPrintable(QString("at %1: %2").arg(colours[i].toDouble()).arg(c.name())));
    }
}

void TestMediaLibrary::clipProgressEndsAt100()
{
    const QString source = fixture("progress.mp4");
    m_manager->clipGroupVideoFile(source, {{0.0, 4.0}, {6.0, 12.0}}, path("progress-out.mp4"));
    waitForResults(1);
    QCOMPARE(m_results->clipped.size(), 1);
    // Queued signals from one thread arrive in the order they were emitted, so for 100 to be here
    // already it must be emitted before the finish signal.
    const QList<int> p = m_results->progress;
    QVERIFY(p.size() >= 2);
    QCOMPARE(p.first(), 0);
    QCOMPARE(p.last(), 100);
    // Progress must rise strictly over both ranges together: no value may repeat, and it may not
    // start again at the second range.
    for (int i = 1; i < p.size(); ++i)
        QVERIFY(p[i] > p[i - 1]);
    QMutexLocker lock(&m_results->mutex);
    for (const auto& e : m_results->emitters)
        QCOMPARE(e.second, QString("ZolMedia-edit"));
}

void TestMediaLibrary::breakCancelsPendingClip()
{
    // A merge whose input is a pipe holds the edit thread until the test
    // writes to it, so the clip below is certainly not finished at the break.
    const QString pipe = path("held.mp4");
    // Opening a pipe for reading blocks until someone opens it for writing, and that is what holds
    // the merge.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString source = fixture("tocut.mp4");
    m_manager->mergeVideoFiles({pipe, source}, path("held-merge.mp4"));
    m_manager->clipGroupVideoFile(source, {{0.0, 5.0}}, path("cancelled.mp4"));
    // Must cancel only the clips asked for so far: the merge before it still ends with its own
    // error, and the clip after it still runs.
    m_manager->breakClipGroupVideoFile();
    m_manager->clipGroupVideoFile(source, {{0.0, 5.0}}, path("after.mp4")); // asked after the break
    QFile writer(pipe);
    // Opening for writing in turn blocks until the merge has opened the pipe for reading, so past
    // this line the edit thread is known to have reached it.
    QVERIFY(writer.open(QIODevice::WriteOnly));
    writer.write("no video here");
    // Closing gives the reader its end of file; without it the merge would go on waiting for more
    // data.
    writer.close();
    // Three outcomes: the failed merge, the cancelled clip and the finished clip.
    waitForResults(3);
    QCOMPARE(m_results->mergeErrors, QList<int>() << ZolExternalMediaManager::MergeInputUnreadable);
    QCOMPARE(m_results->clipErrors, (QList<QPair<QString, bool>>() << qMakePair(path("cancelled.mp4"), true)));
    QCOMPARE(m_results->clipped, QStringList() << path("after.mp4"));
    QVERIFY(!QFile::exists(path("cancelled.mp4")));
    QVERIFY(!QFile::exists(path("held-merge.mp4")));
    QVERIFY(leftovers().isEmpty());
}

void TestMediaLibrary::networkAddressRefused()
{
    LocalHttpServer server;
    // The route answers with bytes that are no video, so an attempt to fetch them would end in an
    // error too. The errors below therefore do not prove that nothing was fetched; the connection
    // count at the end does.
    server.setRoute("GET", "/v.mp4", LocalHttpServer::Reply::file(QByteArray(1000, 'x')));
    const QString url = server.url("/v.mp4");
    QVERIFY(!m_manager->openVideo(url));

    m_manager->mergeVideoFiles({url, url}, path("from-network.mp4"));
    m_manager->clampVideoFile(url, 0, 1, path("from-network-clamp.mp4"));
    waitForResults(2);
    QCOMPARE(m_results->mergeErrors, QList<int>() << ZolExternalMediaManager::MergeInputUnreadable);
    QCOMPARE(m_results->clamped, QStringList() << QString());

    ZolAVPlayer player(nullptr, {});
    QSignalSpy failed(&player, QOverload<ZOLAVPlayerError>::of(&ZolAVPlayer::error));
    player.setFile(url);
    // The return value is not checked, because for a file name that is not empty the refusal comes
    // through the signal.
    player.load();
    QVERIFY(failed.wait(30000));
    QCOMPARE(int(failed.at(0).at(0).value<ZOLAVPlayerError>().error()), int(ZOLAVPlayerError::OpenError));

    // A file destination given as an address is refused too.
    m_results->clear();
    m_manager->clampVideoFile(fixture("local.mp4"), 0, 1, url);
    waitForResults(1);
    QCOMPARE(m_results->clamped, QStringList() << QString());

    // Covers each attempt above: opening, merging, clamping from and to the address, and loading
    // in the player.
    QCOMPARE(server.connectionCount(), 0);
    QCOMPARE(server.requestCount(), 0);
}

// Runs without a GUI application, which is enough for QImage and still provides the event loop
// that the queued results need.
QTEST_GUILESS_MAIN(TestMediaLibrary)
#include "tst_media_library.moc"
