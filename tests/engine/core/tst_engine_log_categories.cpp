// The engine's lines go to its categories by source file, keep their texts,
// and a category rule silences one category and leaves the others.

#include <QLoggingCategory>
#include <QtTest>

#include "EngineTestMain.h"
#include "EngineLog.h"

namespace {

// Owned copies of what the message handler receives. QMessageLogContext holds raw char pointers
// that need not outlive the call, so the text is converted to QString at once.
struct Line
{
    QString category;
    QString file;
    QString message;
};
// Shared by the handler and the tests. It has to be a global because a Qt message handler is a
// plain function pointer with no user data. Nothing locks it, so the tests log from their own
// thread.
QList<Line> g_lines;

// Records a line without passing it on, so nothing logged between init() and cleanup() reaches the
// test output. The message type is dropped: a test can tell category, file and text apart, but not
// info from warning.
void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    g_lines << Line{QString::fromLatin1(context.category), QString::fromLatin1(context.file), message};
}

} // namespace

// Each test runs with the recording handler installed and no filter rules set, then compares
// g_lines with what it logged. The part-file test is the exception: it asks categoryOf() directly
// and logs nothing.
class TestEngineLogCategories : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        g_lines.clear();
        QLoggingCategory::setFilterRules(QString());
        m_previous = qInstallMessageHandler(capture);
    }
    // Qt Test calls this after a failed test too, so neither the handler nor a rule set by one
    // test leaks into the next.
    void cleanup()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    void categoryByFile_data();
    void categoryByFile();
    void partFileHasItsPartsCategory_data();
    void partFileHasItsPartsCategory();
    void ruleSilencesOneCategory();

private:
    QtMessageHandler m_previous = nullptr;
};

void TestEngineLogCategories::categoryByFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("category");
    QTest::newRow("facade") << "plugins/agency/CoreEngine/CoreEngine" << "zol.engine";
    QTest::newRow("impl") << "plugins/agency/CoreEngine/CoreEngineImpl" << "zol.engine";
    // Four different sources share zol.login: a rule for it covers login, check-in and both server
    // lists together.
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
    // Named local on purpose: both macros below take a raw pointer into this array.
    const QByteArray path = file.toLatin1();
    ZOL_ENGINE_INFO(path.constData()) << "local id " << 7;
    ZOL_ENGINE_WARNING(path.constData()) << "text" << QStringLiteral("unquoted");
    // Checked before indexing: QCOMPARE leaves the function on a mismatch, so g_lines[0] and
    // g_lines[1] are not reached on a shorter list.
    QCOMPARE(g_lines.size(), 2);
    for (const Line& line : qAsConst(g_lines)) {
        QCOMPARE(line.category, category);
        QCOMPARE(line.file, file);
    }
    // Two blanks: one ends the literal "local id ", the other is the separator the stream puts
    // between items.
    QCOMPARE(g_lines[0].message, QStringLiteral("local id  7"));
    // A plain qInfo() would print the QString in quotes. The engine's macros must not, or the
    // texts would change.
    QCOMPARE(g_lines[1].message, QStringLiteral("text unquoted"));
}

// Parts of one log source kept in files of their own ("CoreEngineImpl_profile.cpp"
// writing as "CoreEngineImpl") log in the part's category.
void TestEngineLogCategories::partFileHasItsPartsCategory_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("compiled");
    QTest::addColumn<QString>("category");
    const QString impl = QStringLiteral("plugins/agency/CoreEngine/CoreEngineImpl");
    // The directory in front of the compiled file varies from row to row ("../", "/src/", none),
    // so the match must rest on the file name.
    QTest::newRow("profile part") << impl << "../plugins/agency/CoreEngine/CoreEngineImpl_profile.cpp"
                                  << "zol.profile";
    QTest::newRow("versions part") << impl << "/src/plugins/agency/CoreEngine/CoreEngineImpl_versions.cpp"
                                   << "zol.versions";
    QTest::newRow("sysmsg part") << impl << "CoreEngineImpl_sysmsg.cpp" << "zol.sysmsg";
    // A part without a category of its own falls back to that of its source.
    QTest::newRow("other part") << impl << "CoreEngineImpl_school.cpp" << "zol.engine";
    QTest::newRow("the source itself") << impl << "CoreEngineImpl.cpp" << "zol.engine";
    // Begins with the source's name but has no underscore after it, so it must not be taken for a
    // part.
    QTest::newRow("longer name, no part") << impl << "CoreEngineImplCommon.h" << "zol.engine";
    // The compiled file is a part of CoreEngineImpl, not of loginobject, so the source alone
    // decides: zol.login rather than zol.profile.
    QTest::newRow("another file") << "plugins/agency/CoreEngine/loginobject" << "CoreEngineImpl_profile.cpp"
                                  << "zol.login";
}

void TestEngineLogCategories::partFileHasItsPartsCategory()
{
    QFETCH(QString, source);
    QFETCH(QString, compiled);
    QFETCH(QString, category);
    const QByteArray sourceName = source.toLatin1();
    const QByteArray compiledName = compiled.toLatin1();
    QCOMPARE(QString::fromLatin1(
                 ZolEngine::log::categoryOf(sourceName.constData(), compiledName.constData()).categoryName()),
             category);
}

void TestEngineLogCategories::ruleSilencesOneCategory()
{
    // Rules here are per level, hence one for info and one for warning.
    QLoggingCategory::setFilterRules(QStringLiteral("zol.login.info=false\nzol.login.warning=false"));
    ZOL_ENGINE_INFO("plugins/agency/CoreEngine/loginobject") << "silenced";
    ZOL_ENGINE_WARNING("plugins/agency/CoreEngine/loginobject") << "silenced";
    ZOL_ENGINE_INFO("plugins/agency/CoreEngine/CoreEngineImpl") << "kept";
    // Logged outside the engine's macros, so it lands in Qt's "default" category. Of the four
    // lines logged, this one and "kept" remain.
    qInfo() << "client line";
    QCOMPARE(g_lines.size(), 2);
    QCOMPARE(g_lines[0].category, QStringLiteral("zol.engine"));
    QCOMPARE(g_lines[0].message, QStringLiteral("kept"));
    QCOMPARE(g_lines[1].category, QStringLiteral("default"));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestEngineLogCategories)
#include "tst_engine_log_categories.moc"
