// What decoding a message may allocate: a count read from the input must not
// make the decoder reserve more than the input's own size. Global operator new
// is replaced in this program to note the largest single request.
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>

#include "MessageCatalogue.h"

namespace {

std::atomic<std::size_t> g_largest{0};

void note(std::size_t size)
{
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

template <class... Values>
QByteArray encode(const Values&... values)
{
    zol::wire::Writer w;
    (zol::wire::write(w, values), ...);
    return w.take();
}

} // namespace

void* operator new(std::size_t size)
{
    note(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

class MessageAllocationTest : public QObject {
    Q_OBJECT

private slots:
    void countOfTheBodySizeReservesLittle_data();
    void countOfTheBodySizeReservesLittle();
};

void MessageAllocationTest::countOfTheBodySizeReservesLittle_data()
{
    QTest::addColumn<MessageCase>("message");
    QTest::addColumn<QByteArray>("bytes");
    // A count as large as the rest of the body allows, then bytes whose first
    // element already fails (a text length past the end).
    const int body = 1 << 20;
    const QByteArray rest(body, '\xFF');
    const quint32 code = 0;
    QTest::newRow("list of device records")
        << ZOL_TEST_MESSAGE_CASE(LoginDeviceList::Response, 0, ZOL_FIELDS_LoginDeviceList_Response)
        << encode(code, quint32(body)) + rest;
    QTest::newRow("list of text pairs after other fields")
        << ZOL_TEST_MESSAGE_CASE(CheckIn::Response, 0, ZOL_FIELDS_CheckIn_Response)
        << encode(code, std::string(), std::string(), QByteArray(), quint32(body)) + rest;
}

void MessageAllocationTest::countOfTheBodySizeReservesLittle()
{
    QFETCH(MessageCase, message);
    QFETCH(QByteArray, bytes);
    const std::shared_ptr<MessageProcessor> received = message.fresh();
    g_largest.store(0);
    const bool decoded = received->onRecv(bytes);
    const std::size_t largest = g_largest.load();
    QVERIFY(!decoded);
    QVERIFY2(largest <= std::size_t(bytes.size()), qPrintable(QString::number(largest)));
}

QTEST_GUILESS_MAIN(MessageAllocationTest)
#include "tst_message_allocation.moc"
