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
    # Server messages go both to the decoder alone and to the started engine.
    for f in [folder, 'engine_messages'] if folder == 'proxy_message' else [folder]:
        os.makedirs(os.path.join(here, f), exist_ok=True)
        with open(os.path.join(here, f, name), 'wb') as out:
            out.write(data)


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

# Server messages: id, then the wire form (big-endian): response code and fields.
def b32(v): return struct.pack('>I', v)
def b64(v): return struct.pack('>Q', v)
def bstr(b): return b32(len(b)) + b


ids = {
    'lb_gateway': 0x01030004, 'access_list': 0x01030009, 'device_list': 0x01020022,
    'force_logout': 0x01020021, 'device_tokens': 0x03070023, 'kick': 0x01040006,
    'system_kick': 0x01040023, 'login_logout': 0x01040022, 'login': 0x01040004,
    'user_data': 0x03010010, 'general_info': 0x03010012, 'privacy': 0x03010005,
    'cfg_sync': 0x03010020, 'general_sync': 0x03010021, 'avatar_sync': 0x03010022,
    'school_status': 0x04040005, 'school_changed': 0x04040003, 'school_info': 0x04040006,
    'class_times': 0x04060095, 'latest_sysmsg': 0x03090004, 'sysmsg': 0x03090008,
    'notice': 0x03090009, 'delete_sysmsg': 0x03090002, 'checkin': 0x01040012,
    'upgrade_info': 0x01040013, 'upgrade_changed': 0x01040027,
}
for name, mid in ids.items():
    write('proxy_message', name + '_zeros', b32(mid) + bytes(64))
device = (b32(1) + bstr(b'5.2.0') + bstr(b'flag') + bstr('{"name":"教室电脑","os":"Windows 10"}'.encode())
          + b'\x01' + b32(0x7f000001) + b32(1700000000) + b32(0) + b64(0) + b64(0) + b64(9) + b'\x02' + b64(3))
write('proxy_message', 'device_list', b32(ids['device_list']) + b32(0) + b32(2) + device + device)
write('proxy_message', 'device_list_huge_count', b32(ids['device_list']) + b32(0) + b32(0xFFFFFFFF) + device)
write('proxy_message', 'school_status', b32(ids['school_status']) + b32(0) + b64(42) + b'\x01')
write('proxy_message', 'school_status_cut', b32(ids['school_status']) + b32(0) + b64(42))
write('proxy_message', 'checkin', b32(ids['checkin']) + b32(0) + bstr(b'5.1.0') + bstr(b'https://127.0.0.1/up')
      + bstr(b'{"rules":[{"condition":"true"}]}') + b32(0))
write('proxy_message', 'string_too_long', b32(ids['checkin']) + b32(0) + b32(0x7FFFFFFF) + b'abc')

# The pop-up activity cache file on its own (no shape byte).
write('popup_cache', 'activity', activity)
write('popup_cache', 'activity_empty', u64(0) * 3)
write('popup_cache', 'activity_cut', activity[:40])
write('popup_cache', 'activity_too_big', u64(100001) + u64(1) + u32(1))
write('popup_cache', 'activity_repeated_key', u64(2) + u64(5) + u32(1) + u64(5) + u32(2) + u64(0) * 2)

# Settings files (0) and values to save (1: key NUL type-byte value NUL ...).
write('settings_file', 'file', b'\x00[General]\nLanguage=zh_CN\nHttpsErrorReason=601\n\n[ZOLServerProxy]\n'
      b'Server\\Port=8080\nList=a, "b,c", \nBytes=@ByteArray(\\0\\x1)\nRect=@Rect(1 2 3 4)\n'
      b'Unicode=\\x4e2d\\x6587\n%General=x\n')
write('settings_file', 'file_odd_keys', b'\x00/==\n/\xa3=x\n[/]\n=1\n;comment\n#other\n[a%2Fb]\nc=@Invalid()\n')
write('settings_file', 'values', b'\x01Plain\x00\x00hello, world\x00Group/List\x00\x01a,b,\x00'
      b'Bytes\x00\x02\x00\x01\xff\x00Count\x00\x0342\x00General/Inside\x00\x00v\x00back\\slash\x00\x00v')

# JSON replies, after the byte that picks the reader: 0 school settings, 1 the
# check-in reply's configuration rules, 2 grey-upgrade rules.
school = ('{"1001": {"schoolProperty": 3, "maxSeatNum": 50, "authStatus": 2, "serviceVersion": 4,'
          ' "allowQuitCourse": true, "type": "1", "webLiveReplay": 1, "classAssistantNum": 3,'
          ' "seatDetailList": [{"seatNum": 6, "isDc": 1, "isHd": 0, "name": "Small"}],'
          ' "schoolPrice": {"1v1": 100, "hd_charge": {"1v1": 5}, "class_record": "250"}}}')
write('json_replies', 'school', b'\x00' + school.encode())
write('json_replies', 'school_text_numbers', b'\x00{"1001": {"maxSeatNum": "50", "schoolPrice": {"1v15": "1e400"},'
      b' "seatDetailList": [1, null, {"seatNum": -1}]}}')
write('json_replies', 'config', b'\x01{"config": [{"key": "Feature/On", "value": 1, "condition": "true"},'
      b' {"key": "Other", "value": "x", "condition": "uid === \'42\'"}, {"key": "None", "value": 0}]}')
write('json_replies', 'config_empty', b'\x01{"grayUpgrade": []}')
write('json_replies', 'grey', b'\x02{"grayUpgrade": [{"condition": "0", "targetVersion": "5.1.0"},'
      b' {"condition": "true", "targetVersion": "5.2.0"}]}')
write('json_replies', 'grey_script', b'\x02{"grayUpgrade": [{"condition": "version < \'6\'", "targetVersion": "6.0.0"}]}')

# Findings kept as seeds: a target version naming another folder; keys of a
# settings file that QSettings lists unnormalized; a group named General in
# another case.
write('json_replies', 'grey_target_path', b'\x02{"grayUpgrade": [{"condition": "true", "targetVersion": "5/../../x"}]}')
write('settings_file', 'file_slash_latin1_key', b'\x00/\xa3=x\nKept=1\n')
write('settings_file', 'values_general_other_case', b'\x01GenerAl/Inside\x00\x00v\x00Kept\x00\x001')
write('json_replies', 'avatar', b'\x03{"small": "/a/s.png", "medium": "m.png", "large": "https://127.0.0.1/l.png"}')
write('json_replies', 'avatar_plain', b'\x03 /avatar/7.png ')
write('json_replies', 'guidance', b'\x04[{"clusterId": "1001", "welcomes": "hi"}, {"clusterId": 5, "welcomes": 3}, 7]')

# System-message pushes with pop-up and advertising appendices, to the engine:
# channel, then the message (id, extra, command, flags, time) and its payload
# (little-endian tag, appendix and text, as in sysmsg_payload).
def sysmsg_push(channel, msg_id, tag, appendix, text=b''):
    payload = u32(tag) + s32(appendix) + s32(text)
    return (b32(0x03090008) + b32(0) + struct.pack('>H', channel) + b64(msg_id) + b64(0) + struct.pack('>H', 1)
            + b'\x00' + b32(1700000000) + bstr(payload))


def engine_seed(name, data):
    os.makedirs(os.path.join(here, 'engine_messages'), exist_ok=True)
    with open(os.path.join(here, 'engine_messages', name), 'wb') as out:
        out.write(data)


engine_seed('popup_activity', sysmsg_push(2, 9001, 17, b'{"activity_id": 5, "pushChannel": 1, "start_time": 1600000000,'
                                          b' "end_time": 4000000000, "pc_url_new": "/images/5.png",'
                                          b' "open_mode": 1, "activity_url": "/a/5"}'))
engine_seed('advertising', sysmsg_push(2, 9002, 17, b'{"activity_id": 6, "pushChannel": 2, "end_time": 4000000000}'))
engine_seed('award', sysmsg_push(2, 9003, 21, b'{"activity_id": 7, "end_time": 4000000000}'))
engine_seed('grey_upgrade', sysmsg_push(1, 9004, 3, b'{"grayUpgrade": [{"condition": "true", "targetVersion": "9.0.0"}]}'))
engine_seed('web_data', b32(0x03010020) + b32(0) + b64(4242) + b'\x01' + b64(0) + b64(0)
            + bstr(b'{"clientLaneName": "lane-a", "webSwitch": {"a": 1}, "list": [1, "2", null]}'))
engine_seed('avatar_address', b32(0x03010022) + b32(0)
            + bstr(b'{"small": "/a/s.png", "medium": "m.png", "large": "https://127.0.0.1/l.png"}'))
engine_seed('sign_in_push', b32(0x01040022) + b32(0) + b32(1) + b'\x00' + b32(1) + bstr(b'5.2.0') + bstr(b'f')
            + bstr(b'{"localHostName": "classroom-pc"}') + b'\x01' + b32(0x7f000001) + bytes(40))

# Start-page replies (an earlier reply, NUL, the reply received now).
def start_page(domestic, overseas=()):
    def item(pid, url='/start/%s.jpg', redirect='https://127.0.0.1/a'):
        return ('{"id": "%s", "createTime": 1600000000, "updateTime": "1600000500", "pictureUrl": "%s",'
                ' "redirectUrl": "%s"}' % (pid, url % pid if '%s' in url else url, redirect))
    return ('{"domestic": [%s], "overseas": [%s]}' % (', '.join(item(p) for p in domestic),
                                                        ', '.join(item(p) for p in overseas))).encode()


write('start_page', 'reply', start_page(['a', 'b'], ['c']))
write('start_page', 'reorder', start_page(['a', 'b', 'c'], ['x']) + b'\x00' + start_page(['c', 'a', 'd'], ['x', 'a']))
write('start_page', 'shrink', start_page(['a', 'b', 'c', 'b']) + b'\x00' + start_page(['b']))
write('start_page', 'grow', start_page(['a']) + b'\x00' + start_page(['a', 'b', 'a', '']))
write('start_page', 'unsafe_ids', b'{"domestic": [{"id": "../x", "pictureUrl": "/a.png"}, {"id": "carouseldata",'
      b' "pictureUrl": "/x.DATA"}, {"id": "\\u0000"}, {"id": "a\\\\b"}, {"id": "\xe4\xb8\xad", "pictureUrl": "/p.jpg?x#y"},'
      b' {"id": 7}, 3, null], "overseas": {"id": "a"}}')
write('start_page', 'not_json', b'{"domestic": [')

# Location lists and version replies.
root = os.path.dirname(os.path.dirname(here))
with open(os.path.join(root, 'plugins/agency/CoreEngine/resources/locList.json'), 'rb') as f:
    write('location_data', 'built_in', f.read())
write('location_data', 'version', b'{"locListVersion": 3}')
write('location_data', 'version_text', b'{"locListVersion": "3"}')
write('location_data', 'state_object', '{"Location": {"CountryRegion": [{"Code": "852", "Name": {"en": "HK"},'
      ' "State": {"City": [{"Code": "2", "Name": {"zh": "九龙"}}, {"Code": 1}]}}, {"Code": 65, "Name": "x"},'
      ' {"Code": "44", "State": [{"Code": "ENG", "City": [{"Code": "LND", "Name": {"zh-tw": "倫敦"}}]}]}]}}'.encode())
write('location_data', 'odd_shapes', b'{"Location": {"CountryRegion": {"Code": "1"}}, "locListVersion": [1]}')
write('location_data', 'array', b'[{"Location": {}}]')

# Upgrade manifests for a client of version 5.0.0.
def manifest(section):
    return ('{"win7": %s}' % section).encode()


md5 = '0123456789abcdef0123456789abcdef'
write('installer_manifest', 'installer', manifest('{"installerUrl": "packets/zol_setup.exe", "installerMd5": "%s"}' % md5))
write('installer_manifest', 'partial', manifest(
    '{"partialPacket": {"5.0.0": {"partialPacketUrl": "https://127.0.0.1/p/partial.zip?x=1", "partialPacketMd5": "%s",'
    ' "replacePacketUrl": "p/replace.zip", "replacePacketMd5": "%s", "modify": {"patch": {"bin/a.dll":'
    ' {"oldFileMd5": "%s"}, "..\\\\x": {}, "a/../../b": {}, "C:x": {}, "/etc/x": {}}}}},'
    ' "installerUrl": "i.exe", "installerMd5": "%s"}' % (md5, md5, md5, md5)))
write('installer_manifest', 'other_version', manifest(
    '{"partialPacket": {"4.0.0": {}}, "installerUrl": "i.exe", "installerMd5": "%s"}' % md5))
write('installer_manifest', 'unsafe_names', manifest(
    '{"partialPacket": {"5.0.0": {"partialPacketUrl": "p/..%%2F..%%2Fx.zip", "partialPacketMd5": "%s",'
    ' "replacePacketUrl": "p/%%2e%%2e", "replacePacketMd5": "%s"}}}' % (md5, md5)))
write('installer_manifest', 'installer_backslash', manifest(
    '{"installerUrl": "p/a%%5C..%%5Cb.exe", "installerMd5": "%s"}' % md5))
write('installer_manifest', 'no_section', b'{"mac": {"installerUrl": "i.exe"}}')
write('installer_manifest', 'no_md5', manifest('{"installerUrl": "i.exe", "installerMd5": 5}'))
# Finding kept as a seed: an installer named as the install folder's marker.
write('installer_manifest', 'installer_marker_name', manifest(
    '{"installerUrl": "packets/.ZOL-install-folder", "installerMd5": "%s"}' % md5))
