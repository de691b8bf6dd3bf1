// The sign-in objects as the engine makes them: their subscriptions and the
// state the engine reads before any sign-in.

#include <atomic>
#include <thread>
#include <vector>

#include <QtTest>

#include "ServerProxy/Messages.h"
#include "loginobject.h"
#include "serverlistcontrol.h"

using ZolEngine::LoginObject;
using ZolEngine::ServerListControl;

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
    QObject* m_parent = nullptr;
    ServerListControl* m_serverList = nullptr;
    LoginObject* m_login = nullptr;
};

void TestLoginObject::initTestCase()
{
    const unsigned int ids[] = {0x01030009, 0x0104040D, 0x0104000C, 0x01040012,
                                0x01040027, 0x01040004, 0x01030004, 0x0103000D};
    for (unsigned int id : ids)
        QVERIFY2(!MessageProcessor::findCreator(id), qPrintable(QString::number(id, 16)));

    m_parent = new QObject();
    m_serverList = new ServerListControl(m_parent);
    m_login = new LoginObject(m_serverList, m_parent);
    QCOMPARE(m_serverList->parent(), m_parent);
    QCOMPARE(m_login->parent(), m_parent);
}

void TestLoginObject::cleanupTestCase()
{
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
    QVERIFY(QMetaType::type("ZolEngine::LoginObject::Password") != QMetaType::UnknownType);
}

void TestLoginObject::stateReadableFromOtherThreads()
{
    constexpr int kThreads = 4;
    std::atomic<int> signedIn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&]() {
            for (int n = 0; n < 1000; ++n) {
                signedIn += m_login->isLogined() ? 1 : 0;
                signedIn += m_login->getPassword().text.isEmpty() ? 0 : 1;
                signedIn += m_login->cdnDynamicUrl().isEmpty() ? 0 : 1;
                ++reads;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    QCOMPARE(reads.load(), kThreads * 1000);
    QCOMPARE(signedIn.load(), 0);
}

QTEST_MAIN(TestLoginObject)
#include "tst_loginobject.moc"
