// Stands in for the update program: writes its arguments as a JSON array to
// the file named by ZOL_RECORD_ARGS_FILE (through a temporary file, so a
// reader never sees half of it).
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString target = QString::fromLocal8Bit(qgetenv("ZOL_RECORD_ARGS_FILE"));
    if (target.isEmpty())
        return 2;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(QJsonDocument(QJsonArray::fromStringList(app.arguments().mid(1))).toJson(QJsonDocument::Compact));
    return file.commit() ? 0 : 4;
}
