#pragma once

// Records of the shapes the managers keep in their cache files, for the
// archive's tests and fuzzer.

#include <string>
#include <unordered_map>
#include <vector>

#include "CacheArchive.h"

struct ImageInfo
{
    quint32 endTime = 0;
    std::string imageUrl;

    template <class Archive> void serialize(Archive& ar) { ar(endTime, imageUrl); }
    bool operator==(const ImageInfo& o) const { return endTime == o.endTime && imageUrl == o.imageUrl; }
};

struct Picture
{
    quint64 createTime = 0;
    quint64 updateTime = 0;
    std::string pictureUrl;
    std::string redirectUrl;
    std::string title;

    template <class Archive> void serialize(Archive& ar) { ar(createTime, updateTime, pictureUrl, redirectUrl, title); }
    bool operator==(const Picture& o) const
    {
        return createTime == o.createTime && updateTime == o.updateTime && pictureUrl == o.pictureUrl
               && redirectUrl == o.redirectUrl && title == o.title;
    }
};

// Three values one after the other, as a manager stores its members.
struct CarouselFile
{
    std::vector<std::string> domestic;
    std::vector<std::string> overseas;
    std::unordered_map<std::string, Picture> pictures;

    template <class Archive> void serialize(Archive& ar) { ar(domestic, overseas, pictures); }
    bool operator==(const CarouselFile& o) const
    {
        return domestic == o.domestic && overseas == o.overseas && pictures == o.pictures;
    }
};
