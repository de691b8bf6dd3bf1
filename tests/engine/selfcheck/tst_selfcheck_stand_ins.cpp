// The processor and network descriptions of the base library.

#include <QtTest>

#include <QFile>
#include <QRegularExpression>

#include "EngineTestMain.h"
#include "ZolBaseUtils.h"
#include "ZolNetWorkDeviceInfo.h"

// Compares the processor name given by ZolBaseUtils with the system's own record on Linux, and
// holds the network type given by ZolNetWorkDeviceInfo to its range of declared values.
class TestSelfCheckStandIns : public QObject
{
    Q_OBJECT

private slots:
    void processorName();
    void netTypeIsDocumented();
};

void TestSelfCheckStandIns::processorName()
{
    const QString name = ZolBaseUtils::getProcessorName();
    // Equal to its own simplified form means no outer blanks and no runs of blanks inside. An
    // empty name passes too.
    QCOMPARE(name, name.simplified());
#ifdef Q_OS_LINUX
    QFile file(QStringLiteral("/proc/cpuinfo"));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression modelName(QStringLiteral("^model name\\s*:(.*)$"),
                                       QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = modelName.match(text);
    // The first matching line counts, so several processors still give one name; without such a
    // line the name must be empty.
    QCOMPARE(name, match.hasMatch() ? match.captured(1).simplified() : QString());
#endif
}

void TestSelfCheckStandIns::netTypeIsDocumented()
{
    const int type = ZolNetWorkDeviceInfo::getNetType();
    QVERIFY2(type >= ZolNetWorkDeviceInfo::NetTypeNone && type <= ZolNetWorkDeviceInfo::NetTypeWireless,
             qPrintable(QString::number(type)));
}

ZOL_ENGINE_TEST_GUILESS_MAIN(TestSelfCheckStandIns)
#include "tst_selfcheck_stand_ins.moc"
