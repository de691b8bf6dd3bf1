// Every signal of the facade can reach a receiver on another thread: a queued
// connection to each is accepted, with no "Cannot queue arguments" warning.

#include <QMetaMethod>
#include <QtTest>

#include "EngineTestMain.h"
#include "CoreEngine.h"

using ZolEngine::CoreEngine;

namespace {

// A message handler is a plain function without captures, so refusals are collected in this
// file-level list and read after the loop.
QStringList g_refusals;

// Catches just the warning under test; other messages go on to Qt's normal output, so unrelated
// logging stays visible and cannot fail the test.
void recordRefusal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("Cannot queue arguments")))
        g_refusals << message;
    else
        qt_message_output(type, context, message);
}

} // namespace

class Receiver : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void any() {}
};

class TestFacadeQueuedSignals : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everySignalQueues();
    void cleanupTestCase() { CoreEngine::release(); }
};

void TestFacadeQueuedSignals::everySignalQueues()
{
    CoreEngine* const engine = CoreEngine::instance();
    QVERIFY(engine);
    Receiver receiver;
    // A slot without parameters can be connected to a signal of whatever signature, so one slot
    // serves the whole loop.
    const QMetaMethod slot = receiver.metaObject()->method(receiver.metaObject()->indexOfSlot("any()"));
    const QMetaObject* const meta = &CoreEngine::staticMetaObject;

    // Qt looks up the argument types of a queued connection while connecting. An unregistered type
    // gives this warning and an invalid connection, so no signal has to be emitted.
    const QtMessageHandler previous = qInstallMessageHandler(recordRefusal);
    QStringList refused;
    int signalCount = 0;
    // Starting at methodOffset() leaves out the signals inherited from QObject.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod signal = meta->method(i);
        if (signal.methodType() != QMetaMethod::Signal)
            continue;
        ++signalCount;
        const QMetaObject::Connection connection =
            QObject::connect(engine, signal, &receiver, slot, Qt::QueuedConnection);
        if (!connection)
            refused << QString::fromLatin1(signal.methodSignature());
        QObject::disconnect(connection);
    }
    // Restored before the checks, because a failing QVERIFY returns from the function at once.
    qInstallMessageHandler(previous);
    // Without this, a class with no signals would pass unchecked.
    QVERIFY(signalCount > 0);
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QLatin1Char(' '))));
    QVERIFY2(g_refusals.isEmpty(), qPrintable(g_refusals.join(QLatin1Char('\n'))));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestFacadeQueuedSignals)
#include "tst_facade_queued_signals.moc"
