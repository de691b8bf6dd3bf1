#pragma once

#include <QObject>
#include <QString>

#include "zolutils_export.h"

// A persistent table of string pairs kept in the client's local store. One
// provider per process registers itself; other libraries reach it through
// handyDataBaseService() from any thread.
class ZOLUTILS_EXPORT IHandyDataBaseService
{
public:
    // False (value left untouched) when the key is absent.
    virtual bool queryHandyDataBaseServiceByKey(const QString& key, QString& value) = 0;
    virtual void upsertHandyDataBaseServiceByKey(const QString& key, const QString& value) = 0;
    // Empties the whole table.
    virtual void clearHandyDataBaseServiceByKey() = 0;

    // The registered provider; null before one registers and after it withdrew.
    static IHandyDataBaseService* handyDataBaseService();

protected:
    ~IHandyDataBaseService() = default;

    static void regHandyDataBaseService(IHandyDataBaseService* instance);
    // Withdraws instance only while it is still the registered provider.
    static void unregHandyDataBaseService(IHandyDataBaseService* instance);
};

Q_DECLARE_INTERFACE(IHandyDataBaseService, "IHandyDataBaseService")
