#pragma once

#include <QObject>

#include "zolbase_export.h"

// Requests of the AI and voice features for the client's settings pages.
// One object per process; its signals may be emitted from any thread.
class ZOLBASE_EXPORT AISignals : public QObject
{
    Q_OBJECT
public:
    static AISignals& instance();

Q_SIGNALS:
    void signalShowVantoSettingsPage(bool showGuide);
    void signalShowMicSettingsPage();

private:
    AISignals();
    ~AISignals() override;
};
