#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

#include "ZolBaseUtils.h"

// Runs as on a fresh user profile: the data home and the organisation folder
// above the application-data location do not exist yet.
class DataFoldersTest : public QObject
{
    Q_OBJECT

private:
    QString dataHome() const { return QDir::homePath() + QStringLiteral("/fresh/share"); }
    QString expected() const
    {
        return dataHome() + QStringLiteral("/ZolTestOrg/Pelorin");
    }

private slots:
    // Declared first: these run before anything creates the data folders.
    void productFolderBesideMissingLocation()
    {
        const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QCOMPARE(location, dataHome() + QStringLiteral("/ZolTestOrg/ZolTestApp"));
        QVERIFY(!QFileInfo::exists(QFileInfo(location).absolutePath()));

        QCOMPARE(ZolBaseUtils::productDataFolder(), expected());
        QVERIFY(!QFileInfo::exists(dataHome()));
    }

    void productFolderRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::newRow("other name") << QStringLiteral("ZolTestApp") << expected();
        QTest::newRow("product name")
            << QStringLiteral("Pelorin") << dataHome() + QStringLiteral("/ZolTestOrg/Pelorin");
    }

    void productFolderRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QCoreApplication::setApplicationName(name);
        const QString answer = ZolBaseUtils::productDataFolder();
        QCoreApplication::setApplicationName(QStringLiteral("ZolTestApp"));
        QCOMPARE(answer, folder);
    }
};

int main(int argc, char** argv)
{
    qputenv("XDG_DATA_HOME", QDir::homePath().toUtf8() + "/fresh/share");
    QCoreApplication::setOrganizationName(QStringLiteral("ZolTestOrg"));
    QCoreApplication::setApplicationName(QStringLiteral("ZolTestApp"));
    QCoreApplication app(argc, argv);
    DataFoldersTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_data_folders.moc"
