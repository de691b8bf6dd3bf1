#pragma once

#include <QMetaType>
#include <QSharedPointer>

#include "zolcoreengine_export.h"

// A plain record of four 32-bit values; an aggregate, built with braces.
class ZOLCOREENGINE_EXPORT PromptPod
{
public:
    PromptPod() = default;
    PromptPod(const PromptPod& other) = default;
    PromptPod(PromptPod&& other) noexcept = default;
    PromptPod& operator=(const PromptPod& other);
    PromptPod& operator=(PromptPod&& other) noexcept;

    qint32 promptType = 0;
    qint32 promptId = 0;
    qint32 value1 = 0;
    qint32 value2 = 0;
};

Q_DECLARE_METATYPE(PromptPod)
Q_DECLARE_METATYPE(QSharedPointer<PromptPod>)
