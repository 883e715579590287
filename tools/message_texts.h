// The eight texts the tool prints of its own, in MessageId order. This is
// their only source: the build encodes them into the stored message block, and
// the program carries them in that form only.
#pragma once

namespace qv {

inline constexpr const char* kMessageTexts[] = {
    "Unknown file format",
    "Invalid file format",
    "Error",
    "Ok",
    "Drevinkolath (aka Halvintorrack) resource unpacker v1.0.0     (c) qv-team26",
    "Usage : quenvadrix <resource_file> [<filemask> ...]",
    "File %s not found",
    "Processing ",
};

}  // namespace qv
