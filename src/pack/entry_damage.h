// What an entry's result from the unpacker's entry-data code says about its
// data, in words: the one place the packer puts damage into sentences.
#pragma once

#include <string>

#include "archive/entry_data.h"
#include "pack/archive_inspect.h"

namespace qv {

// Extract says what is wrong in fewer words than verify, whose report is
// about the data alone.
enum class DamageWording { kExtract, kVerify };

// Without the entry's label: for a failed entry what is wrong with its data,
// for a good one what is odd about them (bytes after the stream, another
// length than UnpackedSize; known where zlib's pass ran) or "".
std::string EntryDataText(const EntryResult& result, const InspectedEntry& entry,
                          DamageWording wording);

}  // namespace qv
