/*
 * Runs ZL::AccessClient against the real ServerProxy singleton instead of a mock. Replies are
 * handed over with deliver(), flush() waits until they are processed, and only then are the
 * client's getters read. The proxy outlives every test while each test owns its clients through
 * make_shared, so a client has to be gone before the next test expects an empty getInstance().
 */
#include <QtTest>

#include "ServerProxy/AccessClient.h"
#include "ServerProxy/ServerProxy.h"

using zol::serverproxy::ServerProxy;

class TestAccessClient : public QObject {
    Q_OBJECT

private slots:
    void instanceFollowsStartAndLifetime();
    void keepsTheLastRepliesSeen();
    void serverNamePrefersTheServersReply();
    void deliveriesAfterDestructionAreHarmless();
};

void TestAccessClient::instanceFollowsStartAndLifetime()
{
    QVERIFY(!ZL::AccessClient::getInstance());
    auto client = std::make_shared<ZL::AccessClient>();
    // Construction alone does not publish the client; getInstance() stays empty until start().
    QVERIFY(!ZL::AccessClient::getInstance());

    client->start("1.2.3.4", "machine", R"({"localHostName":"box"})");
    QCOMPARE(ZL::AccessClient::getInstance(), client);
    QVERIFY(client->isStarted());
    QCOMPARE(client->startVersion(), std::string("1.2.3.4"));
    QCOMPARE(client->startExtra(), std::string(R"({"localHostName":"box"})"));

    client->start("9", "other", "{}");
    QCOMPARE(client->startVersion(), std::string("1.2.3.4"));

    // This was the last owning pointer, so the check below also proves that getInstance() does not
    // keep the client alive.
    client.reset();
    QVERIFY(!ZL::AccessClient::getInstance());
}

void TestAccessClient::keepsTheLastRepliesSeen()
{
    auto client = std::make_shared<ZL::AccessClient>();
    QVERIFY(!client->getCheckinResponse());
    QVERIFY(!client->getAccessListResponse());

    CheckIn::Response first;
    first.currentVersion = "1.0";
    CheckIn::Response second;
    second.currentVersion = "2.0";
    AccessAdressList::Response list;
    list.serviceGroups.resize(2);
    // Only the second group gets an id, so reading 7 at index 1 shows that the list order survives
    // delivery.
    list.serviceGroups[1].id = 7;

    QVERIFY(ServerProxy::instance().deliver(first, 11));
    QVERIFY(ServerProxy::instance().deliver(list, 12));
    // The newer check-in must replace the first one, together with its sequence number 13, while
    // the list delivered in between stays.
    QVERIFY(ServerProxy::instance().deliver(second, 13));
    QVERIFY(ServerProxy::instance().flush());

    QVERIFY(client->getCheckinResponse());
    QCOMPARE(client->getCheckinResponse()->GetCurrentVersion(), std::string("2.0"));
    QCOMPARE(client->getCheckinResponse()->GetSequence(), 13u);
    QVERIFY(client->getAccessListResponse());
    QCOMPARE(client->getAccessListResponse()->GetServiceGroupList().size(), size_t(2));
    QCOMPARE(client->getAccessListResponse()->GetServiceGroupList()[1].GetId(), 7u);
}

void TestAccessClient::serverNamePrefersTheServersReply()
{
    auto client = std::make_shared<ZL::AccessClient>();
    QCOMPARE(client->getServerName(), std::string());

    // The address is held high byte first: 0x7F000001 reads as 127.0.0.1.
    client->setServerAddress({IPAddress(0x7F000001), "local-a"});
    QCOMPARE(client->getServerName(), std::string("local-a"));
    QCOMPARE(client->getServerAddress().address.toString(), std::string("127.0.0.1"));

    AccessServerName::Response name;
    name.serverName = "named-by-server";
    QVERIFY(ServerProxy::instance().deliver(name));
    QVERIFY(ServerProxy::instance().flush());
    QCOMPARE(client->getServerName(), std::string("named-by-server"));

    client->switchServer("cdn test failed");
    client->switchServer("retry");
    QCOMPARE(client->switchReasons(), (std::vector<std::string>{"cdn test failed", "retry"}));
}

void TestAccessClient::deliveriesAfterDestructionAreHarmless()
{
    for (int round = 0; round < 50; ++round) {
        auto client = std::make_shared<ZL::AccessClient>();
        CheckIn::Response reply;
        for (int i = 0; i < 20; ++i)
            ServerProxy::instance().deliver(reply);
        // There is no flush before this reset, so some of the 20 replies may still be pending when
        // their receiver disappears.
        client.reset();
    }
    QVERIFY(ServerProxy::instance().flush());
}

QTEST_GUILESS_MAIN(TestAccessClient)
#include "tst_access_client.moc"
