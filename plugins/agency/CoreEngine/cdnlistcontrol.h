#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "cdnnode.h"
#include "zolcoreengine_export.h"

namespace ZolEngine {

class CheckClouddisk;

// Chooses a content-delivery node from an address reply: the nodes are echo
// tested one at a time in list order, each sweep with its own time-out, until
// one passes. Lives on its owner's thread; no locks.
class ZOLCOREENGINE_EXPORT CdnListControl : public QObject
{
    Q_OBJECT

public:
    explicit CdnListControl(QObject* parent = nullptr);
    ~CdnListControl() override;

    // Reads the reply text (JSON), builds the node list (the local site file
    // replaces it), reports the live-broadcast list and starts the first sweep.
    void setCdnAddressList(const QString& text);
    // Tests node index of the current sweep, or moves to the next sweep, or
    // reports the failure.
    void testingAddress(int index);
    // True when a time-out exists for that sweep.
    bool setSweep(int sweep);

    QVector<CdnNode> nodeList() const;
    // The static URLs without "https://" and "http://"; empty ones skipped.
    QStringList staticHosts() const;
    bool isSslError() const;
    // The time-out of each sweep in ms (12000, then 24000 by default; an
    // empty list restores them); takes effect from the next node test.
    void setTimeouts(const QList<int>& timeouts);

signals:
    void cloudDiskSelected(ZolEngine::CdnNode cdnNode);
    void reserveCdnCreated(ZolEngine::CdnNode cdnNode);
    void cloudDiskFailed();
    void livecastIpListChanged(QStringList list);
    void signalHttpsError(QString host, int errorCode);

private slots:
    void onItemTestingOk(ZolEngine::CdnNode node);
    void onItemTestingError(QString host, int errorCode, QString errorString);

private:
    void testNode(int index);

    QVector<CdnNode> m_nodes;
    int m_currentIndex = -1;
    int m_sweep = 0;
    QSet<CheckClouddisk*> testingItemSet;
    QList<int> m_timeouts;
    bool m_sslError = false;
    // Node tests that fail at once call testingAddress again from inside it:
    // the inner call only leaves its index here for the outer loop.
    bool m_inTestingAddress = false;
    int m_nextIndex = -1;
};

} // namespace ZolEngine
