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

// Points message `id` at `text`. Only the start-up step that expands the
// stored message block calls this.
void SetMessage(MessageId id, const char* text);

}  // namespace qv
