// The eight texts the tool prints of its own, reached by number only.
#pragma once

namespace qv {

enum MessageId : int {
  MsgNotArchive = 0,
  MsgBadArchive = 1,
  MsgEntryFailed = 2,
  MsgEntryOk = 3,
  MsgBanner = 4,
  MsgUsage = 5,
  MsgArchiveNotFound = 6,
  MsgArchiveTitle = 7,
};

inline constexpr int kMessageCount = 8;

// The text of a message: zero-terminated, valid for the whole program body.
const char* Message(MessageId id);

}  // namespace qv
