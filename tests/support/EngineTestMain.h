#pragma once

// The main of a test that runs the engine: as QTEST_MAIN and
// QTEST_GUILESS_MAIN, but the end of the process (every thread of the engine
// and its libraries stopped and joined) runs after the last test function
// and before QtTest closes its log, so that no thread of the library logs
// into a test log that is gone.

#include <QtTest>

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#endif

#include "ZolProcessExit.h"

namespace enginetestmain {

template <class Application, class Test>
int run(int argc, char** argv, const char* file)
{
    Application app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    Test test;
#ifdef QT_TESTCASE_BUILDDIR
    QTest::setMainSourcePath(file, QT_TESTCASE_BUILDDIR);
#else
    Q_UNUSED(file);
#endif
    QTest::qInit(&test, argc, argv);
    const int result = QTest::qRun();
    ZolProcessExit::run();
    QTest::qCleanup();
    return result;
}

} // namespace enginetestmain

#if defined(QT_WIDGETS_LIB)
#define ZOL_ENGINE_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#define ZOL_ENGINE_TEST_APPLICATION QGuiApplication
#else
#define ZOL_ENGINE_TEST_APPLICATION QCoreApplication
#endif

#define ZOL_ENGINE_TEST_MAIN(TestObject)                                                            \
    int main(int argc, char** argv)                                                                 \
    {                                                                                               \
        return enginetestmain::run<ZOL_ENGINE_TEST_APPLICATION, TestObject>(argc, argv, __FILE__); \
    }

#define ZOL_ENGINE_TEST_GUILESS_MAIN(TestObject)                                            \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        return enginetestmain::run<QCoreApplication, TestObject>(argc, argv, __FILE__); \
    }
