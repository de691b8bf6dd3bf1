/*
 * Checks which data folder ZolBaseUtils reports while the profile has no data folders yet. main()
 * points the data home at a path below the home folder and names the application, then Qt Test
 * runs the slots in the order of their declaration. The first slot needs the folders to be absent,
 * because the store opened by the second one creates them. Organisation and application names are
 * shared by the whole process, so a slot that changes one puts it back.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>

#include "ZolBaseUtils.h"
#include "ZolSettings.h"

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
        // Asking for the folder may only compute a path. Creating it here would also change what
        // the next slot starts from.
        QVERIFY(!QFileInfo::exists(dataHome()));
    }

    void serverFolderOneAnswerForProcess()
    {
        const QString first = ZolBaseUtils::getServer2path();
        QCOMPARE(first, expected());

        // Opening a store creates the application-data location and its parent.
        ZolSettings::instance();
        QVERIFY(QFileInfo::exists(dataHome() + QStringLiteral("/ZolTestOrg")));
        QCOMPARE(ZolBaseUtils::getServer2path(), first);

        // A later change of the location does not move the folder either.
        QCoreApplication::setOrganizationName(QStringLiteral("ZolOtherOrg"));
        const QString moved = ZolBaseUtils::getServer2path();
        // Put back before the comparison, because a failing QCOMPARE leaves the slot at once.
        QCoreApplication::setOrganizationName(QStringLiteral("ZolTestOrg"));
        QCOMPARE(moved, first);

        const QString chosen = QDir::homePath() + QStringLiteral("/chosen");
        ZolBaseUtils::setServer2path(chosen);
        QCOMPARE(ZolBaseUtils::getServer2path(), chosen);
        ZolBaseUtils::setServer2path(QString());
        QCOMPARE(ZolBaseUtils::getServer2path(), first);
    }

    void productFolderRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        // With the location at ZolTestOrg/ZolTestApp the answer is its sibling Pelorin. With the
        // application itself named Pelorin the answer is the location.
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
    // Must spell the same path as dataHome(). On Linux QStandardPaths reads the data home from
    // this variable, so it is set before the slots ask for a location.
    qputenv("XDG_DATA_HOME", QDir::homePath().toUtf8() + "/fresh/share");
    QCoreApplication::setOrganizationName(QStringLiteral("ZolTestOrg"));
    QCoreApplication::setApplicationName(QStringLiteral("ZolTestApp"));
    QCoreApplication app(argc, argv);
    DataFoldersTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_data_folders.moc"
