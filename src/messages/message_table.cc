#include "messages/message_table.h"

namespace qv {
namespace {

const char* const kMessageTable[kMessageCount] = {
    "Unknown file format",
    "Invalid file format",
    "Error",
    "Ok",
    "Drevinkolath (aka Halvintorrack) resource unpacker v1.0.0     (c) qv-team26",
    "Usage : quenvadrix <resource_file> [<filemask> ...]",
    "File %s not found",
    "Processing ",
};

}  // namespace

const char* Message(MessageId id) { return kMessageTable[id]; }

}  // namespace qv
