#pragma once

// System-message channels: fetching, pushes, read marks and deletion.

#include <vector>

#include "ServerProxy/MessageMacros.h"

// One message as the server keeps it. The payload is read by the engine's
// binary reader (tag, appendix, text) when msgCmd is 0.
#define ZOL_FIELDS_GetSystemMessage_SysMsg(X) \
    X(quint64, msgId, GetMsgId)               \
    X(quint64, msgExtra, GetMsgExtra)         \
    X(quint16, msgCmd, GetMsgCmd)             \
    X(quint8, msgFlags, GetMsgFlags)          \
    X(quint32, time, GetTime)                 \
    X(QByteArray, payload, GetPayload)

// A message of the fetch reply, with the channel it belongs to.
#define ZOL_FIELDS_GetSystemMessage_SysMsgNode(X) \
    X(quint16, channelType, GetChannelType)       \
    X(GetSystemMessage::SysMsg, msg, GetMsg)

struct GetSystemMessage {
    ZOL_SP_RECORD(SysMsg, ZOL_FIELDS_GetSystemMessage_SysMsg)
    ZOL_SP_RECORD(SysMsgNode, ZOL_FIELDS_GetSystemMessage_SysMsgNode)
};

// --- fetching the latest messages ----------------------------------------------
#define ZOL_FIELDS_GetLatestSystemMessage_ChannelRequest(X) \
    X(quint16, channelType, GetChannelType)                 \
    X(quint8, count, GetCount)

#define ZOL_FIELDS_DeleteSystemMessage_ChannelRequest(X) \
    X(quint16, channelType, GetChannelType)              \
    X(quint64, msgId, GetMsgId)

namespace zol::serverproxy::detail {
// Declared ahead of the requests whose fields use them; reach them as
// GetLatestSystemMessage::ChannelRequest and DeleteSystemMessage::ChannelRequest.
ZOL_SP_RECORD(LatestChannelRequest, ZOL_FIELDS_GetLatestSystemMessage_ChannelRequest)
ZOL_SP_RECORD(DeleteChannelRequest, ZOL_FIELDS_DeleteSystemMessage_ChannelRequest)
} // namespace zol::serverproxy::detail

#define ZOL_FIELDS_GetLatestSystemMessage(X) \
    X(quint64, uid, GetUid)                  \
    X(std::vector<::zol::serverproxy::detail::LatestChannelRequest>, channels, GetChannels)
ZOL_SP_REQUEST_BEGIN(GetLatestSystemMessage, 0x83090004, ZOL_FIELDS_GetLatestSystemMessage)
    using ChannelRequest = ::zol::serverproxy::detail::LatestChannelRequest;
    GetLatestSystemMessage(quint64 userId, const std::vector<ChannelRequest>& channelList)
        : uid(userId), channels(channelList)
    {
    }
    class Response;
ZOL_SP_REQUEST_END

// A reply may come in several fragments; the last has fragmentIndex + 1 == fragmentCount.
#define ZOL_FIELDS_GetLatestSystemMessage_Response(X) \
    X(quint16, fragmentIndex, GetFragmentIndex)       \
    X(quint16, fragmentCount, GetFragmentCount)       \
    X(std::vector<GetSystemMessage::SysMsgNode>, msgList, GetMsgList)
ZOL_SP_MESSAGE_BEGIN(GetLatestSystemMessage::Response, 0x03090004, ZOL_FIELDS_GetLatestSystemMessage_Response)
ZOL_SP_MESSAGE_END

// --- pushes of single messages ---------------------------------------------------
#define ZOL_FIELDS_SystemMsgInform(X)       \
    X(quint16, channelType, GetChannelType) \
    X(GetSystemMessage::SysMsg, msg, GetMsg)
ZOL_SP_MESSAGE_BEGIN(SystemMsgInform, 0x03090008, ZOL_FIELDS_SystemMsgInform)
ZOL_SP_MESSAGE_END

#define ZOL_FIELDS_SystemNoticeInform(X)    \
    X(quint16, channelType, GetChannelType) \
    X(GetSystemMessage::SysMsg, msg, GetMsg)
ZOL_SP_MESSAGE_BEGIN(SystemNoticeInform, 0x03090009, ZOL_FIELDS_SystemNoticeInform)
ZOL_SP_MESSAGE_END

// --- acknowledgements ---------------------------------------------------------------
#define ZOL_FIELDS_SetSystemMessageAsRead(X) \
    X(quint64, uid, GetUid)                  \
    X(quint16, channelType, GetChannelType)  \
    X(std::vector<quint64>, msgIds, GetMsgIds)
ZOL_SP_REQUEST_BEGIN(SetSystemMessageAsRead, 0x8F000004, ZOL_FIELDS_SetSystemMessageAsRead)
    SetSystemMessageAsRead(quint64 userId, quint16 channel, const std::vector<quint64>& ids)
        : uid(userId), channelType(channel), msgIds(ids)
    {
    }
ZOL_SP_REQUEST_END

// A channel whose deletion failed, with the server's 32-bit result.
#define ZOL_FIELDS_DeleteSystemMessage_FailChannel(X) \
    X(quint16, channelType, GetChannelType)           \
    X(quint32, code, GetCode)

#define ZOL_FIELDS_DeleteSystemMessage(X) \
    X(quint64, uid, GetUid)               \
    X(std::vector<::zol::serverproxy::detail::DeleteChannelRequest>, channels, GetChannels)
ZOL_SP_REQUEST_BEGIN(DeleteSystemMessage, 0x83090002, ZOL_FIELDS_DeleteSystemMessage)
    using ChannelRequest = ::zol::serverproxy::detail::DeleteChannelRequest;
    DeleteSystemMessage(quint64 userId, const std::vector<ChannelRequest>& channelList)
        : uid(userId), channels(channelList)
    {
    }
    ZOL_SP_RECORD(FailChannel, ZOL_FIELDS_DeleteSystemMessage_FailChannel)
    class Response;
ZOL_SP_REQUEST_END

#define ZOL_FIELDS_DeleteSystemMessage_Response(X) \
    X(std::vector<DeleteSystemMessage::FailChannel>, failChannels, GetFailChannelList)
ZOL_SP_MESSAGE_BEGIN(DeleteSystemMessage::Response, 0x03090002, ZOL_FIELDS_DeleteSystemMessage_Response)
ZOL_SP_MESSAGE_END
