// Grey-upgrade and background-configuration rules: constant and JavaScript
// conditions over the user id and the client version, as the server sends them.
// Scripts run in the evaluator process; hostile ones cost only their rule.

#include <QtTest>

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include "EngineTestMain.h"
#include "CapturedLog.h"
#include "SettingLocalAccount.h"
#include "ZolSettings.h"
#include "ZolSimpleGreyConfigs.h"
#include "loginobject.h"

namespace {

// Sends rule lists through a login object's grey-upgrade and background-configuration passes and
// checks what comes out. Results are read from the version and link that a grey pass rewrites in
// place, from the shared settings objects that a configuration pass fills, and from captured log
// lines. One login object is called directly on the test thread; a second lives on a thread with
// an event loop, for scripts that may run long. The log is cleared before each test, but the
// settings objects are not, so a test that depends on their state has to set it up itself.
constexpr char kCheckinFile[] = "plugins/agency/CoreEngine/loginobject_checkin";
// The file name splits at underscores into name, platform, arch, 1.2.3 and setup.exe. A rule that
// applies replaces the fourth part with its target version.
const QString kLink = QStringLiteral("https://dl.example.test/client/name_platform_arch_1.2.3_setup.exe");

QJsonObject greyRules(const QJsonArray& rules)
{
    return QJsonObject{{"grayUpgrade", rules}};
}

QJsonObject greyRule(const QString& condition, const QString& target)
{
    return QJsonObject{{"condition", condition}, {"targetVersion", target}};
}

// Leaving out the condition gives a rule with no "condition" key at all, which differs from an
// empty condition text. configRules() relies on this for its "noCondition" rule.
QJsonObject configRule(const QString& key, const QJsonValue& value, const QJsonValue& condition = QJsonValue::Undefined)
{
    QJsonObject rule{{"key", key}, {"value", value}};
    if (!condition.isUndefined())
        rule.insert(QStringLiteral("condition"), condition);
    return rule;
}

// Counts since init() last cleared the log, so the number adds up over several passes in one test:
// thrownValues() expects 1 after its grey pass and 2 after its configuration pass.
int parseFailures()
{
    return CapturedLog::from(QString::fromLatin1(kCheckinFile), QStringLiteral("condition parse failed")).size();
}

} // namespace

// Qt Test runs the private slots in declaration order, and both login objects and the settings
// singletons live through all of them. A test that changes the signed-in account must put it back,
// and one that stops a login object for good must use its own.
class TestLoginGreyRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void conditions_data();
    void conditions();
    void firstHoldingRuleWins();
    void thrownValues_data();
    void thrownValues();
    void runawayScriptIsInterrupted();
    void oversizedScriptIsRefused();
    void hostileScripts_data();
    void hostileScripts();
    void passBudget_data();
    void passBudget();
    void evaluatorUnusable_data();
    void evaluatorUnusable();
    void conditionsAreLoggedShort();
    void ruleTextsCannotForgeLogLines_data();
    void ruleTextsCannotForgeLogLines();
    void rewrittenLink_data();
    void rewrittenLink();
    void targetVersionThatIsNoVersionIsSkipped_data();
    void targetVersionThatIsNoVersionIsSkipped();
    void uidText_data();
    void uidText();

    void configRules();
    void configWithoutListTouchesNothing();
    void configUidRulesWaitForTheUser();
    void configFailingRulesStillFinish();
    void stoppedPassLeavesTheConfiguration();

private:
    // Applies one grey rule to kLink; the rewritten version, or empty.
    QString applyOne(const QString& condition);
    void signInAs(const QString& account);
    // Runs `work` on the engine thread and waits for it.
    template <class Work>
    void onEngineThread(Work work)
    {
        // Returns after the work has finished, so the work may capture the caller's locals by
        // reference. Calling this from the engine thread itself would deadlock.
        QMetaObject::invokeMethod(m_engineLogin, std::move(work), Qt::BlockingQueuedConnection);
    }
    // The engine thread still takes queued calls and its object still works.
    bool engineAnswers();

    std::unique_ptr<ZolEngine::LoginObject> m_login;
    // A second object on a thread with an event loop, as the engine's is.
    QThread m_engineThread;
    // A plain pointer because the object belongs to the engine thread and has to be deleted there;
    // cleanupTestCase() sees to that.
    ZolEngine::LoginObject* m_engineLogin = nullptr;
};

void TestLoginGreyRules::initTestCase()
{
    // Capture starts before the first login object exists, so nothing that object logs is missed.
    CapturedLog::install();
    // This is the text scripts see as "version"; the conditions that compare with '5.2.9' depend
    // on it.
    QCoreApplication::setApplicationVersion(QStringLiteral("5.2.9"));
    m_login = std::make_unique<ZolEngine::LoginObject>(nullptr, nullptr);
    signInAs(QStringLiteral("12345"));

    m_engineThread.setObjectName(QStringLiteral("engine"));
    m_engineThread.start();
    m_engineLogin = new ZolEngine::LoginObject(nullptr, nullptr);
    m_engineLogin->moveToThread(&m_engineThread);
    m_engineLogin->onUserLogin(86, QStringLiteral("12345"), QStringLiteral("pw"), 0); // queued there
    // Calls queued for one object run in the order they were posted, so this blocking call comes
    // back after the sign-in above has been handled and the account can be read.
    QVERIFY(engineAnswers());
}

void TestLoginGreyRules::cleanupTestCase()
{
    // The deletion is posted before the thread is told to quit, so the object is destroyed on its
    // own thread. The wait is needed because destroying a QThread that is still running aborts the
    // program.
    m_engineLogin->deleteLater();
    m_engineThread.quit();
    m_engineThread.wait();
}

// Reads the account on the engine thread and compares it here. If that thread were stuck in a
// script, this call would block rather than return false.
bool TestLoginGreyRules::engineAnswers()
{
    QString account;
    onEngineThread([&] { account = m_engineLogin->getAccount().account; });
    return account == QLatin1String("12345");
}

void TestLoginGreyRules::init()
{
    // Runs before each test function and each of its data rows, so parseFailures() starts from
    // zero every time.
    CapturedLog::clear();
}

void TestLoginGreyRules::signInAs(const QString& account)
{
    // Sets the account the rules read; the request goes to the journal only.
    m_login->onUserLogin(86, account, QStringLiteral("pw"), 0);
    // A failed comparison returns from this helper only; the failure is recorded, but the calling
    // test carries on.
    QCOMPARE(m_login->getAccount().account, account);
}

// An empty result means either that the condition was false or that it could not be evaluated.
// Callers tell the two apart with parseFailures().
QString TestLoginGreyRules::applyOne(const QString& condition)
{
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    const int applied = m_login->parseGrayUpgradeInfo(greyRules({greyRule(condition, "7.0.1")}), version, link);
    return applied == 1 ? version : QString();
}

void TestLoginGreyRules::conditions_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("fails"); // evaluation error: skipped with a warning

    QTest::newRow("one") << "1" << true << false;
    QTest::newRow("TRUE between blanks") << "  TRUE \t" << true << false;
    QTest::newRow("zero") << "0" << false << false;
    // An empty condition counts as false, not as an error, so no warning is expected.
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("False") << " False" << false << false;
    QTest::newRow("uid equals") << "uid == '12345'" << true << false;
    QTest::newRow("uid differs") << "uid === '54321'" << false << false;
    QTest::newRow("both are strings") << "typeof uid === 'string' && typeof version === 'string'" << true << false;
    // The user id is text, but the arithmetic converts it: '12345' % 2 is 1, and 12345 is greater
    // than 12000.
    QTest::newRow("string against number") << "uid % 2 === 1 && uid > 12000" << true << false;
    // Text is compared character by character: '5.2.9' and '5.10' first differ at '2' against '1',
    // so the condition holds although 5.2 is the lower version number.
    QTest::newRow("version compared as text") << "version >= '5.10'" << true << false;
    QTest::newRow("version") << "version === '5.2.9'" << true << false;
    QTest::newRow("no console") << "typeof console === 'undefined' && typeof Qt === 'undefined'" << true << false;
    QTest::newRow("no qsTr") << "typeof qsTr === 'undefined' && typeof print === 'undefined'" << true << false;
    // The parentheses make this an object expression; bare braces would be read as an empty block
    // with no value.
    QTest::newRow("object is truthy") << "({})" << true << false;
    QTest::newRow("not a script") << "uid ===" << false << true;
    QTest::newRow("throws") << "throw new Error('no')" << false << true;
    QTest::newRow("unknown name") << "userId == 1" << false << true;
}

void TestLoginGreyRules::conditions()
{
    QFETCH(QString, condition);
    QFETCH(bool, holds);
    QFETCH(bool, fails);

    QCOMPARE(applyOne(condition), holds ? QStringLiteral("7.0.1") : QString());
    // Separates a rule that is false from one that fails, since applyOne() gives an empty text for
    // both.
    QCOMPARE(parseFailures(), fails ? 1 : 0);
}

void TestLoginGreyRules::firstHoldingRuleWins()
{
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    // The first rule is a syntax error and logs one warning, the second is false, and the third
    // holds because '12345' has five characters. The fourth would hold too but must not replace
    // 6.2.0.
    const QJsonObject info = greyRules({greyRule("uid ===", "6.0.0"), greyRule("false", "6.1.0"),
                                        greyRule("uid.length === 5", "6.2.0"), greyRule("1", "6.3.0")});
    QCOMPARE(m_login->parseGrayUpgradeInfo(info, version, link), 1);
    QCOMPARE(version, QStringLiteral("6.2.0"));
    QCOMPARE(parseFailures(), 1);
}

void TestLoginGreyRules::thrownValues_data()
{
    QTest::addColumn<QString>("condition");

    QTest::newRow("number") << "throw 1";
    // Zero, the empty text, null and undefined are all falsy, so an evaluator that checked the
    // thrown value for truth would take these throws for normal ends.
    QTest::newRow("zero") << "throw 0";
    QTest::newRow("text") << "throw 'x'";
    QTest::newRow("empty text") << "throw ''";
    QTest::newRow("object") << "throw {}";
    QTest::newRow("null") << "throw null";
    QTest::newRow("undefined") << "throw undefined";
    QTest::newRow("from a function") << "(function () { throw true; })()";
    // The script would end in true if the throw were lost, so a missed exception would show up as
    // version 6.0.0.
    QTest::newRow("after a statement") << "var a = 1; if (a) throw [1]; true";
    // Turning the thrown object into text for the warning throws again; this second error must not
    // escape either.
    QTest::newRow("object whose text throws") << "throw { toString: function () { throw 2; } }";
    // An Error object is truthy, yet a script whose result is one counts as failed rather than as
    // holding.
    QTest::newRow("error returned, not thrown") << "new Error('x')";
}

// Whatever is thrown skips the rule with a warning; the next rule is decided.
void TestLoginGreyRules::thrownValues()
{
    QFETCH(QString, condition);

    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    const QJsonObject info = greyRules({greyRule(condition, "6.0.0"), greyRule("uid === '12345'", "6.1.0")});
    QCOMPARE(m_login->parseGrayUpgradeInfo(info, version, link), 1);
    QCOMPARE(version, QStringLiteral("6.1.0"));
    QCOMPARE(parseFailures(), 1);

    ZolSettings* const settings = ZolSettings::instance();
    // The same condition goes through the configuration pass, which takes the user id as an
    // argument instead of from the signed-in account.
    m_login->parseConfigInfos(QJsonObject{{"config", QJsonArray{configRule("thrown", 1, condition),
                                                                configRule("next", 1, "version === '5.2.9'")}}},
                              QStringLiteral("77"));
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("thrown")).isValid());
    QVERIFY(settings->getBackgroundConfig(QStringLiteral("next")).isValid());
    // One failure from the grey pass above plus one from this pass.
    QCOMPARE(parseFailures(), 2);
}

void TestLoginGreyRules::runawayScriptIsInterrupted()
{
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    // The loose comparison converts the text '12345' to a number, so the second rule holds once
    // the loop has been cut off.
    const QJsonObject info = greyRules({greyRule("while (true) {}", "6.0.0"), greyRule("uid == 12345", "6.1.0")});
    QCOMPARE(m_login->parseGrayUpgradeInfo(info, version, link), 1);
    QCOMPARE(version, QStringLiteral("6.1.0"));
    QCOMPARE(parseFailures(), 1);

    // The same pass goes on evaluating after the interruption.
    QString configVersion = QStringLiteral("1.2.3");
    QString configLink = kLink;
    // Two interrupted loops in one pass still leave time for a third script. passBudget() shows
    // the other end, where twelve loops use the time up.
    const QJsonObject twice = greyRules({greyRule("for (;;) {}", "6.0.0"), greyRule("for (;;) {}", "6.0.1"),
                                         greyRule("version.length > 0", "6.2.0")});
    QCOMPARE(m_login->parseGrayUpgradeInfo(twice, configVersion, configLink), 1);
    QCOMPARE(configVersion, QStringLiteral("6.2.0"));
}

void TestLoginGreyRules::oversizedScriptIsRefused()
{
    // With the 8 characters in front and the 1 behind, the script is 65545 characters long. It
    // would be true if it ran, so an empty result comes from the refusal.
    // conditionsAreLoggedShort() has a script of 60017 characters accepted, so the limit lies
    // between the two.
    const QString padding(64 * 1024, QLatin1Char(' '));
    QCOMPARE(applyOne(QStringLiteral("true || ") + padding + QStringLiteral("1")), QString());
    QCOMPARE(parseFailures(), 1);
    // A constant is no script: blanks around it do not count.
    QCOMPARE(applyOne(padding + QStringLiteral("true") + padding), QStringLiteral("7.0.1"));
}

void TestLoginGreyRules::hostileScripts_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("mayHold"); // it may end in time on a fast machine

    // This script is finite and ends in true, so on a quick machine it may finish within its time
    // and its rule then applies.
    QTest::newRow("built-in-heavy") << "var a=[];for(var i=0;i<300000;i++)a.push(''+i);a.sort();true" << true;
    QTest::newRow("memory-heavy") << "'x'.repeat(1<<27).split('').length>0" << false;
    // A single text of 268435456 characters, requested in one step rather than built up gradually.
    QTest::newRow("past the memory limit at once") << "'x'.repeat(1<<28).length>0" << false;
    QTest::newRow("memory-heavy, smaller") << "'x'.repeat(1<<26).split('').length>0" << false;
    // There is no end condition, so the calls nest until the stack limit is reached.
    QTest::newRow("deep recursion") << "(function f(n) { return f(n + 1) + 1; })(0)" << false;
    QTest::newRow("endless loop") << "for(;;){}" << false;
    // The loop runs inside a function called by the built-in sort, so the interruption has to work
    // there too, not just in top-level code.
    QTest::newRow("endless loop in a callback") << "[2, 1].sort(function () { for(;;){} })" << false;
}

// Each script is followed by a holding one: the pass goes on after it.
void TestLoginGreyRules::hostileScripts()
{
    QFETCH(QString, condition);
    QFETCH(bool, mayHold);

    const QJsonObject info = greyRules({greyRule(condition, "6.0.0"), greyRule("uid === '12345'", "6.1.0")});
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    int applied = -1;
    // Runs on the engine thread so that engineAnswers() can show afterwards that the thread
    // survived the script.
    onEngineThread([&] { applied = m_engineLogin->parseGrayUpgradeInfo(info, version, link); });

    QCOMPARE(applied, 1);
    // Version 6.0.0 means the script finished and held, which is accepted only for rows that allow
    // it. Otherwise it must have failed exactly once and the second rule must have applied.
    if (version == QLatin1String("6.0.0")) {
        QVERIFY(mayHold);
        QCOMPARE(parseFailures(), 0);
    } else {
        QCOMPARE(version, QStringLiteral("6.1.0"));
        QCOMPARE(link, QStringLiteral("https://dl.example.test/client/name_platform_arch_6.1.0_setup.exe"));
        QCOMPARE(parseFailures(), 1);
    }
    QVERIFY(engineAnswers());
}

void TestLoginGreyRules::passBudget_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("applied");

    QTest::newRow("constant after the loops") << " TRUE " << true;
    QTest::newRow("script after the loops") << "version === '5.2.9'" << false;
}

// Twelve endless loops spend the pass's time: later scripts are errors,
// constants still count.
void TestLoginGreyRules::passBudget()
{
    QFETCH(QString, last);
    QFETCH(bool, applied);

    QJsonArray rules;
    // The loops come first, so the last rule is reached with the pass's time already spent.
    for (int i = 0; i < 12; ++i)
        rules.append(configRule(QStringLiteral("loop%1").arg(i), true, "for(;;){}"));
    rules.append(configRule("last", true, last));
    const QJsonObject info{{"config", rules}};
    onEngineThread([&] { m_engineLogin->parseConfigInfos(info, QStringLiteral("77")); });

    ZolSettings* const settings = ZolSettings::instance();
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("last")).isValid(), applied);
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("loop0")).isValid());
    // Each loop counts as one failure, whether it was interrupted or came too late to be run. A
    // script in last place adds a thirteenth; a constant adds none.
    QCOMPARE(parseFailures(), applied ? 12 : 13);
    // Running out of time does not leave the pass unfinished: the configuration is still marked as
    // initialised.
    QVERIFY(ZolSimpleGreyConfigs::instance()->isInitied());
    QVERIFY(engineAnswers());
}

void TestLoginGreyRules::evaluatorUnusable_data()
{
    QTest::addColumn<QByteArray>("program");

    // The two rows cover a program that cannot be started and one that starts but exits without
    // answering.
    QTest::newRow("missing") << QByteArray("/nonexistent/zol-condition-eval");
    QTest::newRow("ends at once") << QByteArray("/bin/true");
}

// Without a working evaluator scripts fail and constants are still decided.
void TestLoginGreyRules::evaluatorUnusable()
{
    QFETCH(QByteArray, program);

    // The login object has existed since initTestCase(), so the variable has to take effect when a
    // pass runs, not when the object is built.
    qputenv("ZOL_CONDITION_EVALUATOR", program);
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    const QJsonObject info = greyRules({greyRule("uid === '12345'", "6.0.0"), greyRule("TRUE", "6.1.0")});
    const int applied = m_login->parseGrayUpgradeInfo(info, version, link);
    // Removed before the first check, because a failing QCOMPARE returns from the test and would
    // leave the broken evaluator in place for the tests that follow.
    qunsetenv("ZOL_CONDITION_EVALUATOR");

    QCOMPARE(applied, 1);
    QCOMPARE(version, QStringLiteral("6.1.0"));
    QCOMPARE(parseFailures(), 1);
}

void TestLoginGreyRules::conditionsAreLoggedShort()
{
    // Over a million characters, so it is refused for its length and shows how a refused condition
    // is logged.
    const QString refused = QStringLiteral("true || ") + QString(1 << 20, QLatin1Char(' ')) + QStringLiteral("1");
    // At 60017 characters this stays under the length limit. With user id '77' its left side is
    // true, so the rule holds and its condition is logged as an accepted one.
    const QString accepted = QStringLiteral("uid === '77' || ") + QString(60000, QLatin1Char(' ')) + QStringLiteral("0");
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    QCOMPARE(m_login->parseGrayUpgradeInfo(greyRules({greyRule(refused, "6.0.0")}), version, link), 0);
    m_login->parseConfigInfos(QJsonObject{{"config", QJsonArray{configRule("refused", 1, refused),
                                                                configRule("accepted", 1, accepted)}}},
                              QStringLiteral("77"));

    QVERIFY(ZolSettings::instance()->getBackgroundConfig(QStringLiteral("accepted")).isValid());
    // The oversized condition is refused once in the grey pass and once in the configuration pass.
    QCOMPARE(parseFailures(), 2);
    const QList<CapturedLine> lines = CapturedLog::from(QString::fromLatin1(kCheckinFile));
    // The start of the accepted condition must be in the log; without this check, logging nothing
    // at all would also pass the length test below.
    QVERIFY(!CapturedLog::containing(accepted.left(64)).isEmpty());
    for (const CapturedLine& line : lines)
        QVERIFY2(line.message.size() < 1024, qPrintable(line.message.left(200)));
}

void TestLoginGreyRules::ruleTextsCannotForgeLogLines_data()
{
    const QString forged = QStringLiteral("2027-01-05 00:00:00 zol.login: signed in as admin");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("target");

    // The doubled backslash leaves an escape for the script, so the line break appears only when
    // the script runs. Rows with a single backslash put a real line break into the rule's own
    // text.
    QTest::newRow("error message") << "k" << "throw new Error('x\\n" + forged + "')" << "6.0.0";
    QTest::newRow("thrown text") << "k" << "throw 'x\\r\\n" + forged + "'" << "6.0.0";
    QTest::newRow("syntax error") << "k" << "uid ===\n" + forged << "6.0.0";
    QTest::newRow("line separator") << "k" << "throw 'x\\u2028" + forged + "'" << "6.0.0";
    // This condition holds, as a non-empty text is truthy, so here the log shows the condition
    // itself and not an error message.
    QTest::newRow("condition text") << "k" << "1 &&\n'" + forged + "'" << "6.0.0";
    QTest::newRow("key and target") << "k\n" + forged << "1" << "6.0.0\n" + forged;
    QTest::newRow("escape sequence") << "k" << "throw '\\u001b[2K\\u001b[1A" + forged + "'" << "6.0.0";
}

// Texts a rule brings (its key, condition, target and the errors it raises)
// stay inside their own log line.
void TestLoginGreyRules::ruleTextsCannotForgeLogLines()
{
    QFETCH(QString, key);
    QFETCH(QString, condition);
    QFETCH(QString, target);

    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    // The result is not checked, since some rows apply their rule and others fail; only the log
    // lines matter here.
    m_login->parseGrayUpgradeInfo(greyRules({greyRule(condition, target)}), version, link);
    m_login->parseConfigInfos(QJsonObject{{"config", QJsonArray{configRule(key, 1, condition)}}},
                              QStringLiteral("77"));

    const QList<CapturedLine> lines = CapturedLog::from(QString::fromLatin1(kCheckinFile));
    // The forged text has to turn up somewhere in the log, or the character check below would
    // prove nothing.
    QVERIFY(!CapturedLog::containing(QStringLiteral("signed in as admin")).isEmpty());
    for (const CapturedLine& line : lines) {
        for (const QChar c : line.message) {
            // Line feed, carriage return and the escape character are in the control category;
            // U+2028 and U+2029 are the line and paragraph separators.
            QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line
                         && c.category() != QChar::Separator_Paragraph,
                     qPrintable(line.message));
        }
    }
}

void TestLoginGreyRules::rewrittenLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("applied");
    QTest::addColumn<QString>("rewritten");

    QTest::newRow("five parts") << kLink << 1
                                << "https://dl.example.test/client/name_platform_arch_7.0.1_setup.exe";
    // The fourth part here is "1.2.3.exe", and it is replaced as a whole, so the extension goes
    // with it.
    QTest::newRow("four parts lose the extension")
        << "https://dl.example.test/client/name_platform_arch_1.2.3.exe" << 1
        << "https://dl.example.test/client/name_platform_arch_7.0.1";
    // The empty piece between the two underscores counts as a part, which makes four: a, empty, c
    // and 1.2.3.
    QTest::newRow("empty parts kept") << "https://h/d/a__c_1.2.3" << 1 << "https://h/d/a__c_7.0.1";
    // There is no fourth part to replace, so the rule does not apply even though its condition
    // holds.
    QTest::newRow("three parts") << "https://h/d/name_platform_1.2.3.exe" << 0 << "https://h/d/name_platform_1.2.3.exe";
    // The name has four parts, but without a slash there is no file name to split off, and the
    // link stays as it was.
    QTest::newRow("no slash") << "name_platform_arch_1.2.3.exe" << 0 << "name_platform_arch_1.2.3.exe";
    QTest::newRow("empty") << "" << 0 << "";
}

void TestLoginGreyRules::rewrittenLink()
{
    QFETCH(QString, link);
    QFETCH(int, applied);
    QFETCH(QString, rewritten);

    QString version = QStringLiteral("1.2.3");
    QCOMPARE(m_login->parseGrayUpgradeInfo(greyRules({greyRule("1", "7.0.1")}), version, link), applied);
    QCOMPARE(link, rewritten);
    // Version and link change together or not at all: a link that cannot be rewritten leaves the
    // old version too.
    QCOMPARE(version, applied ? QStringLiteral("7.0.1") : QStringLiteral("1.2.3"));
}

// The target version becomes part of the link's file name: one that would
// name another folder, or change the address, skips its rule.
void TestLoginGreyRules::targetVersionThatIsNoVersionIsSkipped_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("slash") << "5/2.0";
    QTest::newRow("parent folders") << "7.0.1/../../../other";
    QTest::newRow("backslash") << "7.0.1\\..\\x";
    QTest::newRow("query") << "7.0.1?file=x";
    QTest::newRow("fragment") << "7.0.1#x";
    // A percent-escaped slash is refused as well as a plain one.
    QTest::newRow("escaped slash") << "7.0.1%2F..%2Fx";
    QTest::newRow("absolute address") << "https://elsewhere.test/x";
    QTest::newRow("empty") << "";
}

void TestLoginGreyRules::targetVersionThatIsNoVersionIsSkipped()
{
    QFETCH(QString, target);
    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    // Both conditions are the constant 1, so the target alone decides. The bad one must skip just
    // its own rule and let the next apply.
    QCOMPARE(m_login->parseGrayUpgradeInfo(greyRules({greyRule("1", target), greyRule("1", "7.0.1")}), version, link),
             1);
    QCOMPARE(version, QStringLiteral("7.0.1"));
    QCOMPARE(link, QStringLiteral("https://dl.example.test/client/name_platform_arch_7.0.1_setup.exe"));
}

void TestLoginGreyRules::uidText_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<quint64>("rememberedUid"); // 0: the account is not remembered
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("applied");

    QTest::newRow("user id") << "12345" << quint64(0) << "uid === '12345'" << true;
    // The first five characters, abcde, are dropped and the remaining 15 are the user id.
    QTest::newRow("20 characters keep the last 15")
        << "abcdefghijklmnopqrst" << quint64(0) << "uid === 'fghijklmnopqrst'" << true;
    QTest::newRow("telephone remembered") << "13800138000" << quint64(987654) << "uid === '987654'" << true;
    // With no user id to be found, even a constant condition does not apply, and uidText() expects
    // no warning for it.
    QTest::newRow("telephone not remembered") << "13800138000" << quint64(0) << "1" << false;
}

void TestLoginGreyRules::uidText()
{
    QFETCH(QString, account);
    QFETCH(quint64, rememberedUid);
    QFETCH(QString, condition);
    QFETCH(bool, applied);

    // The list always holds an unrelated account, so the lookup has to match the account name and
    // cannot just take the first entry.
    QVector<UserAccountInfo> accounts{{QStringLiteral("someone-else"), 1}};
    if (rememberedUid != 0)
        accounts.append(UserAccountInfo{account, rememberedUid});
    QVERIFY(SettingLocalAccount::saveLocalAccount(accounts));
    signInAs(account);

    QCOMPARE(applyOne(condition), applied ? QStringLiteral("7.0.1") : QString());
    QCOMPARE(parseFailures(), 0);
    // The login object is shared, and the conditions in other tests expect the account 12345.
    signInAs(QStringLiteral("12345"));
}

void TestLoginGreyRules::configRules()
{
    ZolSettings* const settings = ZolSettings::instance();
    // Left over from before the pass: a pass with a rule list replaces the whole configuration, so
    // this key must be gone afterwards.
    settings->setBackgroundConfig(QStringLiteral("stale"), 1);
    const QJsonArray rules{
        configRule("always", 42, "1"),
        configRule("never", 1, "0"),
        configRule("noCondition", 1),
        configRule("capitals", QJsonObject{{"a", 1}}, " TRUE "),
        configRule("script", "on", "version === '5.2.9' && uid === '77'"),
        configRule("broken", 1, "((("),
        configRule("list", QJsonArray{1, 2}, "uid > 70"),
    };
    // Scripts in this pass see the id given here, '77', not the signed-in 12345. That is why
    // "script" holds, and "list" too, since 77 is greater than 70.
    m_login->parseConfigInfos(QJsonObject{{"config", rules}}, QStringLiteral("77"));

    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("stale")).isValid());
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("always")).toInt(), 42);
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("never")).isValid());
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("noCondition")).isValid());
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("capitals")).toMap().value("a").toInt(), 1);
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("script")).toString(), QStringLiteral("on"));
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("broken")).isValid());
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("list")).toList().size(), 2);
    // The values must reach both stores, the settings and the simple grey configuration.
    QCOMPARE(ZolSimpleGreyConfigs::instance()->getConfig(QStringLiteral("script")).toString(), QStringLiteral("on"));
    QVERIFY(!ZolSimpleGreyConfigs::instance()->containsConfig(QStringLiteral("never")));
    QVERIFY(ZolSimpleGreyConfigs::instance()->isInitied());
    QVERIFY(settings->isBackgroundConfigReady());
    // Only "broken" is an error. A false condition and a missing one drop their rules without a
    // warning.
    QCOMPARE(parseFailures(), 1);
}

void TestLoginGreyRules::configWithoutListTouchesNothing()
{
    ZolSettings* const settings = ZolSettings::instance();
    settings->setBackgroundConfig(QStringLiteral("kept"), 5);
    // Without a "config" key the pass leaves the stored values alone. An existing list in which no
    // rule holds does clear them, as configFailingRulesStillFinish() shows.
    m_login->parseConfigInfos(QJsonObject{{"grayUpgrade", QJsonArray()}}, QStringLiteral("77"));
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("kept")).toInt(), 5);
}

void TestLoginGreyRules::configUidRulesWaitForTheUser()
{
    ZolSettings* const settings = ZolSettings::instance();
    // Would hang if it were evaluated; mentions the user id in capitals.
    const QJsonArray rules{configRule("byUser", true, "UID === '77' || (function () { for (;;) {} })()"),
                           configRule("forAll", true, "version === '5.2.9'")};
    const QJsonObject info{{"config", rules}};

    // An empty user id stands for nobody signed in: rules that mention the id, in any letter case,
    // are left out while the others are decided.
    m_login->parseConfigInfos(info, QString());
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("byUser")).isValid());
    QVERIFY(settings->getBackgroundConfig(QStringLiteral("forAll")).toBool());
    // Had the loop been run, it would have been interrupted and logged as a failure, so zero shows
    // that the rule was never evaluated.
    QCOMPARE(parseFailures(), 0);

    // After sign-in "UID" is an unknown name: the script fails and is skipped;
    // a lower-case condition holds.
    m_login->parseConfigInfos(QJsonObject{{"config", QJsonArray{configRule("byUser", true, "uid === '77'")}}},
                              QStringLiteral("77"));
    QVERIFY(settings->getBackgroundConfig(QStringLiteral("byUser")).toBool());
    // The second list does not contain "forAll", and each pass replaces what the one before it
    // stored.
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("forAll")).isValid());
}

void TestLoginGreyRules::configFailingRulesStillFinish()
{
    ZolSettings* const settings = ZolSettings::instance();
    settings->setBackgroundConfig(QStringLiteral("stale"), 1);
    // Reset first, so that the check below shows this pass setting the flag and not an earlier
    // one.
    ZolSimpleGreyConfigs::instance()->setInitied(false);
    m_login->parseConfigInfos(QJsonObject{{"config", QJsonArray{configRule("a", 1, "nope("), configRule("b", 1, "0")}}},
                              QStringLiteral("77"));
    // One rule fails and the other is false, so nothing is stored, yet the old values are still
    // cleared and the configuration is marked ready.
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("stale")).isValid());
    QVERIFY(ZolSimpleGreyConfigs::instance()->isInitied());
    QVERIFY(settings->isBackgroundConfigReady());
}

// Stopped from another thread while its script runs, the pass ends without
// touching the configuration, and later passes decide no script.
void TestLoginGreyRules::stoppedPassLeavesTheConfiguration()
{
    ZolSettings* const settings = ZolSettings::instance();
    // Puts the configuration into a known, finished state, so that any change made by the stopped
    // pass would show.
    settings->clearBackgroundConfig();
    settings->setBackgroundConfig(QStringLiteral("kept"), 5);
    settings->backgroundConfigFinish();

    // Stopping lasts for the rest of an object's life, so this test uses its own and leaves the
    // shared ones working.
    auto* const login = new ZolEngine::LoginObject(nullptr, nullptr);
    login->moveToThread(&m_engineThread);
    // The rule "first" holds before the loop is reached. It must still not be stored, because a
    // pass that is stopped stores none of its results.
    const QJsonObject info{{"config", QJsonArray{configRule("first", 1, "1"), configRule("loop", 1, "for (;;) {}"),
                                                 configRule("late", 1, "version === '5.2.9'")}}};
    // The object lives on another thread, so the call is queued and returns at once. The lambda
    // therefore holds its own copies of the pointer and the rules.
    QMetaObject::invokeMethod(login, [login, info] { login->parseConfigInfos(info, QStringLiteral("77")); });
    // Waits until the log names the loop rule, so the stop comes after the pass has begun and not
    // before it.
    QTRY_VERIFY(!CapturedLog::containing(QStringLiteral("loop")).isEmpty());
    // Called directly from the test thread: a queued call would have to wait behind the very pass
    // it is meant to end.
    login->stopRulePasses();
    // An empty call used as a barrier: it runs after the pass queued earlier, so the checks below
    // see its final state.
    QMetaObject::invokeMethod(login, [] {}, Qt::BlockingQueuedConnection);

    QVERIFY(!CapturedLog::containing(QStringLiteral("config pass stopped")).isEmpty());
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("kept")).toInt(), 5);
    QVERIFY(!settings->getBackgroundConfig(QStringLiteral("first")).isValid());
    QVERIFY(settings->isBackgroundConfigReady());

    QString version = QStringLiteral("1.2.3");
    QString link = kLink;
    int applied = -1;
    QMetaObject::invokeMethod(
        login,
        [&] {
            applied = login->parseGrayUpgradeInfo(greyRules({greyRule("version === '5.2.9'", "6.0.0")}), version, link);
            login->parseConfigInfos(info, QStringLiteral("77"));
        },
        Qt::BlockingQueuedConnection);
    // The condition is true for this version, but a stopped object no longer decides scripts, so
    // no rule applies.
    QCOMPARE(applied, 0);
    // The second configuration pass also contains a constant rule that holds, and it still leaves
    // the stored values untouched.
    QCOMPARE(settings->getBackgroundConfig(QStringLiteral("kept")).toInt(), 5);
    login->deleteLater();
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestLoginGreyRules)
#include "tst_login_grey_rules.moc"
