#!/usr/bin/env python3
"""Writes the seed files of the fuzz targets next to this script."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def u32(v): return struct.pack('<I', v)
def u64(v): return struct.pack('<Q', v)
def s64(b): return u64(len(b)) + b      # cache archive string
def s32(b): return u32(len(b)) + b      # payload string


def write(folder, name, data):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name), 'wb') as f:
        f.write(data)


# Cache files, after the byte that picks their shape: 0 activities, 1 pictures, 2 hints.
activity = (u64(2) + u64(1001) + u32(1700000000) + u64(1002) + u32(1700000100)
            + u64(2) + u64(7) + u32(1800000000) + s64(b'/images/7.png') + u64(8) + u32(0) + s64(b'')
            + u64(2) + u64(1001) + u64(2) + u64(7) + u32(1800000000) + u64(8) + u32(0) + u64(1002) + u64(0))
write('cache_archive', 'activity_empty', b'\x00' + u64(0) * 3)
write('cache_archive', 'activity', b'\x00' + activity)
write('cache_archive', 'activity_cut', b'\x00' + activity[:40])
write('cache_archive', 'activity_too_big', b'\x00' + u64(100001) + u64(1) + u32(1))
write('cache_archive', 'activity_repeated_key', b'\x00' + u64(2) + u64(5) + u32(1) + u64(5) + u32(2) + u64(0) * 2)

def picture(pid, url=b'/start/a.jpg'):
    return s64(pid) + u64(1600000000) + u64(1600000500) + s64(pid) + s64(url) + s64(b'https://example.invalid/a')
carousel = (u64(2) + s64(b'a') + s64(b'b') + u64(1) + s64(b'a')
            + u64(2) + picture(b'a') + picture(b'b'))
write('cache_archive', 'carousel', b'\x01' + carousel)
# Ids that must never name a file outside the folder, nor the cache itself.
write('cache_archive', 'carousel_unsafe_ids', b'\x01' + u64(2) + s64(b'../x') + s64(b'ok') + u64(1) + s64(b'C:x')
      + u64(3) + picture(b'..\\x') + picture(b'carouseldata', b'/start/x.data') + picture(b'ok'))
write('cache_archive', 'carousel_huge_list', b'\x01' + u64(1 << 40) + s64(b'a'))
write('cache_archive', 'carousel_huge_string', b'\x01' + u64(1) + u64(1 << 63) + b'abc')

write('cache_archive', 'guidance', b'\x02' + u64(3) + u64(1) + u64(5) + u64(2) + u64(1 << 63) + u64(0) + u64(0))
write('cache_archive', 'guidance_empty', b'\x02' + u64(0))

# System-message payloads: tag, appendix length, appendix, text.
write('sysmsg_payload', 'log_upload', u32(3) + s32(b'{"CreateTime":1700000000,"Source":0,"LogType":1,"AppId":0}')
      + s32(b'upload'))
write('sysmsg_payload', 'activity', u32(17) + s32(b'{"activity_id":5}') + s32('活动'.encode()))
write('sysmsg_payload', 'no_appendix', u32(21) + u32(0) + s32(b''))
write('sysmsg_payload', 'cut', u32(17) + u32(10) + b'{"a"')
write('sysmsg_payload', 'huge_appendix', u32(17) + u32(0xFFFFFFFF) + b'{}')
write('sysmsg_payload', 'huge_text', u32(17) + u32(0) + u32(0xFFFFFFFF) + b'x')
