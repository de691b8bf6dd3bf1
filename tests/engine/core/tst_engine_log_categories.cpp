// The engine's lines go to its categories by source file, keep their texts,
// and a category rule silences one category and leaves the others.

#include <QLoggingCategory>
#include <QtTest>

#include "EngineLog.h"

namespace {

// Sends engine log lines through a message handler that stores them, then compares the stored
// category, file and text with the expected ones. Qt takes the handler as a plain function with no
// link to the test object, so it appends to a file-level list. That list is emptied before every
// test function and data row, which lets the checks rely on exact sizes and positions. Nothing
// guards it, so the lines have to be logged from one thread.
struct Line
{
    QString category;
    QString file;
    QString message;
};
QList<Line> g_lines;

// The context holds plain char pointers, so their text is copied into strings here for checks that
// run after the logging call. The message type is dropped: the tests tell lines apart by order,
// not by level.
void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    g_lines << Line{QString::fromLatin1(context.category), QString::fromLatin1(context.file), message};
}

} // namespace

class TestEngineLogCategories : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        g_lines.clear();
        QLoggingCategory::setFilterRules(QString());
        // The handler replaced here is kept so that cleanup can put it back; until then messages
        // land in the list instead of the test output.
        m_previous = qInstallMessageHandler(capture);
    }
    void cleanup()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    void categoryByFile_data();
    void categoryByFile();
    void ruleSilencesOneCategory();

private:
    QtMessageHandler m_previous = nullptr;
};

// Paths carry no file extension. CoreEngineImpl and CoreEngineImpl_sysmsg share a beginning but
// expect different categories, so the longer name must not fall to the shorter one's category.
void TestEngineLogCategories::categoryByFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("category");
    QTest::newRow("facade") << "plugins/agency/CoreEngine/CoreEngine" << "zol.engine";
    QTest::newRow("impl") << "plugins/agency/CoreEngine/CoreEngineImpl" << "zol.engine";
    QTest::newRow("login") << "plugins/agency/CoreEngine/loginobject" << "zol.login";
    QTest::newRow("check-in") << "plugins/agency/CoreEngine/loginobject_checkin" << "zol.login";
    QTest::newRow("servers") << "plugins/agency/CoreEngine/serverlistcontrol" << "zol.login";
    QTest::newRow("cdn") << "plugins/agency/CoreEngine/cdnlistcontrol" << "zol.login";
    QTest::newRow("sysmsg") << "plugins/agency/CoreEngine/CoreEngineImpl_sysmsg" << "zol.sysmsg";
    QTest::newRow("profile") << "plugins/agency/CoreEngine/CoreEngineImpl_profile" << "zol.profile";
    QTest::newRow("versions") << "plugins/agency/CoreEngine/CoreEngineImpl_versions" << "zol.versions";
    QTest::newRow("avatar") << "plugins/agency/CoreEngine/AvatarManagerPrivate" << "zol.avatar";
    QTest::newRow("cache") << "plugins/agency/CoreEngine/CacheArchive" << "zol.cache";
    QTest::newRow("pool") << "libs/base/ZolUtils/TaskPool" << "zol.taskpool";
}

void TestEngineLogCategories::categoryByFile()
{
    QFETCH(QString, file);
    QFETCH(QString, category);
    // A named byte array keeps the path's characters alive through both log statements; the
    // captured file is compared with the same path below.
    const QByteArray path = file.toLatin1();
    ZOL_ENGINE_INFO(path.constData()) << "local id " << 7;
    ZOL_ENGINE_WARNING(path.constData()) << "text" << QStringLiteral("unquoted");
    QCOMPARE(g_lines.size(), 2);
    for (const Line& line : qAsConst(g_lines)) {
        QCOMPARE(line.category, category);
        QCOMPARE(line.file, file);
    }
    // The two spaces are expected: one ends the literal and the stream adds another before 7. In
    // the next check the QString must appear without the quotes QDebug normally puts around it.
    QCOMPARE(g_lines[0].message, QStringLiteral("local id  7"));
    QCOMPARE(g_lines[1].message, QStringLiteral("text unquoted"));
}

void TestEngineLogCategories::ruleSilencesOneCategory()
{
    // Rules are split by newline and name a level each, so info and warning of zol.login need
    // separate lines.
    QLoggingCategory::setFilterRules(QStringLiteral("zol.login.info=false\nzol.login.warning=false"));
    ZOL_ENGINE_INFO("plugins/agency/CoreEngine/loginobject") << "silenced";
    ZOL_ENGINE_WARNING("plugins/agency/CoreEngine/loginobject") << "silenced";
    ZOL_ENGINE_INFO("plugins/agency/CoreEngine/CoreEngineImpl") << "kept";
    qInfo() << "client line";
    // Of four logged lines the two login ones are dropped, leaving the engine line at index 0 and
    // the plain qInfo line, which Qt files under "default", at index 1.
    QCOMPARE(g_lines.size(), 2);
    QCOMPARE(g_lines[0].category, QStringLiteral("zol.engine"));
    QCOMPARE(g_lines[0].message, QStringLiteral("kept"));
    QCOMPARE(g_lines[1].category, QStringLiteral("default"));
}

QTEST_GUILESS_MAIN(TestEngineLogCategories)
#include "tst_engine_log_categories.moc"
