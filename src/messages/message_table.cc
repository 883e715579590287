#include "messages/message_table.h"

#include "messages/message_block.h"

namespace qv {
namespace {

// Points into the expanded message block from start-up until shut-down.
const char* g_message_table[kMessageCount];

// Expands the stored message block during static start-up, before main, and
// releases it at process exit, after main. It sits beside Message() so that
// every program that prints a message links it, and so runs it.
struct MessageBlockLifetime {
  MessageBlockLifetime() { DecodeMessageBlock(); }
  ~MessageBlockLifetime() { ReleaseMessageBlock(); }
};
MessageBlockLifetime g_message_block_lifetime;

}  // namespace

void SetMessage(MessageId id, const char* text) { g_message_table[id] = text; }

const char* Message(MessageId id) { return g_message_table[id]; }

}  // namespace qv
