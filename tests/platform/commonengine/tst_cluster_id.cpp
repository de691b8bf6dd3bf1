/*
 * Pins how ClusterID behaves as a value: ordering, hashing, text form and use in Qt's meta-type
 * system. The comparison table gives one expected sign per pair, and comparisons derives the
 * outcome of the operators from it. The last test sends a vector of ids to a Receiver living in a
 * worker thread, which needs the vector type to be known to Qt by name; the receiver's atomic
 * thread pointer tells the test when the delivery has happened.
 */
#include <QtTest>

#include <QHash>
#include <QThread>
#include <atomic>
#include <unordered_set>

#include "ClusterID.h"

using ZolEngine::ClusterID;
using ZolEngine::ClusterType;

namespace {

class Receiver : public QObject
{
    Q_OBJECT
public:
    std::vector<ClusterID> clusters;
    // Stored last in take, so a non-null value means that clusters is already filled.
    std::atomic<QThread*> thread{nullptr};

public slots:
    // The parameter type is spelled with its namespace because the queued call finds the slot by
    // comparing signature text with the type name in Q_ARG.
    void take(const std::vector<ZolEngine::ClusterID>& received)
    {
        clusters = received;
        thread.store(QThread::currentThread());
    }
};

} // namespace

class ClusterIdTest : public QObject
{
    Q_OBJECT

private slots:
    void comparisons_data()
    {
        QTest::addColumn<ClusterID>("a");
        QTest::addColumn<ClusterID>("b");
        QTest::addColumn<int>("order"); // -1: a < b, 0: equal, 1: a > b

        QTest::newRow("same") << ClusterID(7, ClusterType(2)) << ClusterID(7, ClusterType(2)) << 0;
        QTest::newRow("default") << ClusterID() << ClusterID(0, ZolEngine::ClusterTypeNone) << 0;
        QTest::newRow("same id, other type") << ClusterID(7, ClusterType(2)) << ClusterID(7, ClusterType(3)) << -1;
        // Type is compared before id: id 9 of type 1 sorts below id 1 of type 2.
        QTest::newRow("type before id") << ClusterID(9, ClusterType(1)) << ClusterID(1, ClusterType(2)) << -1;
        QTest::newRow("same type, larger id") << ClusterID(9, ClusterType(2)) << ClusterID(1, ClusterType(2)) << 1;
        // All bits set is the largest unsigned id; compared as signed it would be -1 and sort
        // below 0.
        QTest::newRow("top id") << ClusterID(~0ull, ClusterType(2)) << ClusterID(0, ClusterType(2)) << 1;
    }

    void comparisons()
    {
        QFETCH(ClusterID, a);
        QFETCH(ClusterID, b);
        QFETCH(int, order);
        QCOMPARE(a == b, order == 0);
        QCOMPARE(a != b, order != 0);
        QCOMPARE(a < b, order < 0);
        QCOMPARE(b < a, order > 0);
        QCOMPARE(a <= b, order <= 0);
        QCOMPARE(a >= b, order >= 0);
        // Equal ids must hash alike, for qHash with the same seed, or hashed containers would miss
        // them. Unequal ids may collide, so their hashes are not compared.
        if (order == 0) {
            QCOMPARE(qHash(a, 11), qHash(b, 11));
            QCOMPARE(std::hash<ClusterID>()(a), std::hash<ClusterID>()(b));
        }
    }

    void hashedContainersKeepIdAndTypeApart()
    {
        QHash<ClusterID, int> qhash;
        std::unordered_set<ClusterID> set;
        for (quint64 id = 1; id <= 50; ++id)
            for (int type = 0; type < 5; ++type) {
                qhash.insert(ClusterID(id, ClusterType(type)), type);
                set.insert(ClusterID(id, ClusterType(type)));
            }
        // 50 ids times 5 types; a key that ignored the type would leave 50 entries.
        QCOMPARE(qhash.size(), 250);
        QCOMPARE(set.size(), std::size_t(250));
        QCOMPARE(qhash.value(ClusterID(50, ZolEngine::ClusterTypeAssistant)), 4);
    }

    void textForm()
    {
        QCOMPARE(ClusterID(123456789012345ull, ZolEngine::ClusterTypeAssistant).toString(),
                 QStringLiteral("123456789012345:4"));
        QCOMPARE(ClusterID().toString(), QStringLiteral("0:0"));
        QCOMPARE(int(ClusterID(1, ClusterType(9)).type()), 9);
    }

    void metaTypesAreRegisteredByName()
    {
        // A name that was not registered at run time gives UnknownType.
        QVERIFY(QMetaType::type("ZolEngine::ClusterID") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("std::vector<ZolEngine::ClusterID>") != QMetaType::UnknownType);
        const QVariant v = QVariant::fromValue(ClusterID(5, ClusterType(2)));
        QCOMPARE(v.value<ClusterID>(), ClusterID(5, ClusterType(2)));
    }

    void vectorCrossesThreadsQueued()
    {
        QThread worker;
        Receiver receiver;
        receiver.moveToThread(&worker);
        worker.start();
        const std::vector<ClusterID> sent{ClusterID(1, ClusterType(2)), ClusterID(3, ClusterType(4))};
        QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection,
                                          Q_ARG(std::vector<ZolEngine::ClusterID>, sent)));
        QTRY_VERIFY(receiver.thread.load() == &worker);
        worker.quit();
        worker.wait();
        // Read after wait() has returned, when the worker no longer runs and cannot touch the
        // vector.
        QCOMPARE(receiver.clusters, sent);
    }
};

QTEST_GUILESS_MAIN(ClusterIdTest)
#include "tst_cluster_id.moc"
