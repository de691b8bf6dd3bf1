#pragma once

#include <QMetaType>
#include <QString>

namespace ZolEngine {

// One content-delivery node: its static site and its dynamic site, each a
// server name (which may end in the placeholder "0000") and a base URL
// without a trailing "/".
struct CdnNode
{
    QString staticName;
    QString staticUrl;
    QString dynamicName;
    QString dynamicUrl;

    friend bool operator==(const CdnNode& a, const CdnNode& b)
    {
        return a.staticName == b.staticName && a.staticUrl == b.staticUrl && a.dynamicName == b.dynamicName
               && a.dynamicUrl == b.dynamicUrl;
    }
    friend bool operator!=(const CdnNode& a, const CdnNode& b) { return !(a == b); }
};

} // namespace ZolEngine

Q_DECLARE_METATYPE(ZolEngine::CdnNode)
