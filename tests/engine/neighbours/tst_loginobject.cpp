// The sign-in objects as the engine makes them: their subscriptions and the
// state the engine reads before any sign-in.

#include <atomic>
#include <thread>
#include <vector>

#include <QtTest>

#include "EngineTestMain.h"
#include "ServerProxy/Messages.h"
#include "loginobject.h"
#include "serverlistcontrol.h"

using ZolEngine::LoginObject;
using ZolEngine::ServerListControl;

// Builds one server list control and one login object, shared by all the slots, and checks them in
// stages. It first confirms that the message ids have no creator, then constructs the objects and
// looks for the creators that this registered. The idle state is read next, and the last slot
// signs in and out repeatedly under concurrent readers. Qt Test runs the slots in declaration
// order, which this sequence depends on.
class TestLoginObject : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void constructorsSubscribe_data();
    void constructorsSubscribe();
    void stateBeforeSignIn();
    void stateReadableFromOtherThreads();

private:
    // Owns the two objects below through the QObject parent link.
    QObject* m_parent = nullptr;
    ServerListControl* m_serverList = nullptr;
    LoginObject* m_login = nullptr;
};

void TestLoginObject::initTestCase()
{
    const unsigned int ids[] = {0x01030009, 0x0104040D, 0x0104000C, 0x01040012,
                                0x01040027, 0x01040004, 0x01030004, 0x0103000D};
    // Without this check a creator registered earlier would let constructorsSubscribe pass even if
    // the constructors did nothing. The failing id is printed in hexadecimal.
    for (unsigned int id : ids)
        QVERIFY2(!MessageProcessor::findCreator(id), qPrintable(QString::number(id, 16)));

    m_parent = new QObject();
    // The list control comes first because the login object's constructor takes it.
    m_serverList = new ServerListControl(m_parent);
    m_login = new LoginObject(m_serverList, m_parent);
    QCOMPARE(m_serverList->parent(), m_parent);
    QCOMPARE(m_login->parent(), m_parent);
}

void TestLoginObject::cleanupTestCase()
{
    // Deletes both children too, so they must not be deleted separately. If initTestCase stopped
    // early the pointer is null, and deleting it does nothing.
    delete m_parent;
}

void TestLoginObject::constructorsSubscribe_data()
{
    QTest::addColumn<uint>("messageId");
    QTest::newRow("AccessAdressList::Response") << uint(AccessAdressList::Response::kMessageId);
    QTest::newRow("AccessServerName::Response") << uint(AccessServerName::Response::kMessageId);
    QTest::newRow("CDNAddress::Response") << uint(CDNAddress::Response::kMessageId);
    QTest::newRow("CheckIn::Response") << uint(CheckIn::Response::kMessageId);
    QTest::newRow("UpgradeInfoUpdatedInform") << uint(UpgradeInfoUpdatedInform::kMessageId);
    QTest::newRow("UserLogin::Response") << uint(UserLogin::Response::kMessageId);
    QTest::newRow("LBGateway::Response") << uint(LBGateway::Response::kMessageId);
    QTest::newRow("MaintenanceInfo::Response") << uint(MaintenanceInfo::Response::kMessageId);
}

void TestLoginObject::constructorsSubscribe()
{
    QFETCH(uint, messageId);
    QVERIFY(MessageProcessor::findCreator(messageId));
}

// Has to run before stateReadableFromOtherThreads, which signs in on the same object.
void TestLoginObject::stateBeforeSignIn()
{
    QVERIFY(!m_login->isLogined());
    QVERIFY(!m_login->isGuestLogin());
    QCOMPARE(m_login->loginReason(), ZolEngine::LoginReasonUser);
    QVERIFY(m_login->getPassword().text.isEmpty());
    QVERIFY(m_login->getUpdateInfo().isEmpty());
    QVERIFY(m_login->cdnStaticUrl().isEmpty());
    QVERIFY(m_login->cdnDynamicUrl().isEmpty());
    QVERIFY(m_login->reserveCdnStaticUrl().isEmpty());
    QVERIFY(m_login->reserveCdnDynamicUrl().isEmpty());
    // The lookup is by name, so the type must be registered under this fully qualified spelling.
    QVERIFY(QMetaType::type("ZolEngine::LoginObject::Password") != QMetaType::UnknownType);
}

void TestLoginObject::stateReadableFromOtherThreads()
{
    // The object's thread (this one) signs in and out while readers on other
    // threads read the credentials: each text read is whole, one that was
    // written, and the readers see both states.
    constexpr int kReaders = 4;
    // Bounds the loop if some reader never sees both states; the readersDone comparison then fails
    // instead of the test hanging.
    constexpr int kMaxRounds = 200000;
    std::atomic<bool> stop{false};
    std::atomic<int> readersDone{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&]() {
            bool sawSignIn = false;
            bool sawCleared = false;
            bool counted = false;
            while (!stop.load()) {
                // Account and password come from separate calls and may belong to different
                // rounds, so each is checked alone. Empty is accepted because a sign-out clears
                // them.
                const LoginObject::Account account = m_login->getAccount();
                const QString password = m_login->getPassword().text;
                if (!account.account.isEmpty() && account.account != QLatin1String("acct-0123456789"))
                    ++torn;
                if (!password.isEmpty() && password != QLatin1String("pw-9876543210"))
                    ++torn;
                sawSignIn = sawSignIn || !password.isEmpty();
                sawCleared = sawCleared || password.isEmpty();
                // The counted flag lets a reader add itself once; otherwise one fast reader could
                // bring readersDone to 4 alone.
                if (sawSignIn && sawCleared && !counted) {
                    counted = true;
                    ++readersDone;
                }
            }
        });
    }
    int rounds = 0;
    for (; rounds < kMaxRounds && readersDone.load() < kReaders; ++rounds) {
        // Each round writes the credentials and then clears them, giving readers both states to
        // catch.
        m_login->onUserLogin(86, QStringLiteral("acct-0123456789"), QStringLiteral("pw-9876543210"), 1);
        m_login->requestLogout();
    }
    // Readers loop until this is set, so joining before it would never return.
    stop = true;
    // Joining precedes the comparisons because a failed one returns at once, and destroying a
    // joinable std::thread terminates the process. The threads also use this function's locals by
    // reference.
    for (std::thread& t : readers)
        t.join();
    QCOMPARE(torn.load(), 0);
    QCOMPARE(readersDone.load(), kReaders);
    // Every round ends with requestLogout, so this holds whichever round was the last.
    QCOMPARE(m_login->loginStatus(), ZolEngine::LoginStatusLogout);
}

ZOL_ENGINE_TEST_MAIN(TestLoginObject)
#include "tst_loginobject.moc"
