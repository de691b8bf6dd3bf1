#pragma once

#include <QMetaType>

// Cloud-disk page kinds: the first argument of CoreEngine::genCloudDiskUrl and
// the argument of CoreEngine::signalRefreshCloudDisk. IM pages are 1 to 4,
// classroom pages 6 to 9; 5 has no page.
enum CLOUD_DISK_TYPE
{
    CLOUD_DISK_IM = 1,
    CLOUD_DISK_IM_LESSON = 2,
    CLOUD_DISK_IM_PUBLIC = 3,
    CLOUD_DISK_IM_PLATFORM = 4,
    CLOUD_DISK_NO_PAGE = 5,
    CLOUD_DISK_ROOM = 6,
    CLOUD_DISK_ROOM_LESSON = 7,
    CLOUD_DISK_ROOM_PUBLIC = 8,
    CLOUD_DISK_ROOM_PLATFORM = 9,
};

Q_DECLARE_METATYPE(CLOUD_DISK_TYPE)
