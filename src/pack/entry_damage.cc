/*
 * Turns an entry's result from the unpacker into one sentence about its data, worded more fully
 * for verify than for extract.
 */
#include "pack/entry_damage.h"

namespace qv {

std::string EntryDataText(const EntryResult& result, const InspectedEntry& entry,
                          DamageWording wording) {
  const bool verify = wording == DamageWording::kVerify;
  // Verify adds the stored PackedSize to the sentences about where the stream ends; extract leaves
  // it out.
  const std::string packed_note =
      verify ? " (field PackedSize is " + std::to_string(entry.packed_size) + ")" : "";
  const std::string zlib_words =
      std::string("the compressed data are damaged (zlib: ") +
      (result.zlib_words != nullptr ? result.zlib_words : "data error") + ")";
  switch (result.fault) {
    case EntryFault::kNone:
      // No fault: the checks after the switch look at the outcome instead.
      break;
    case EntryFault::kCutShort:
      return "the zlib stream is cut short: its data end before the stream does" + packed_note;
    case EntryFault::kPresetDictionary:
      if (!verify) return zlib_words;
      return "the zlib stream asks for a preset dictionary, which the format never supplies";
    case EntryFault::kDamaged:
      return zlib_words;
    case EntryFault::kZlibStatus:
      if (!verify) return zlib_words;
      return "zlib failed with status " + std::to_string(result.zlib_status);
    case EntryFault::kStoredShort:
      return "the data are damaged";
  }
  // A failed result with no fault of its own gets a generic sentence.
  if (!result.ok()) return verify ? "the unpacker reports an error" : "the data are damaged";
  // Trailing bytes and the produced length are known only when zlib's pass ran, so without that
  // pass a good entry gets "".
  if (!result.zlib_pass) return "";
  if (result.trailing > 0) {
    return "the zlib stream ends " + std::to_string(result.trailing) +
           " bytes before the entry's data do" + packed_note;
  }
  if (result.produced != entry.unpacked_size) {
    return "the data decompress to " + std::to_string(result.produced) +
           " bytes, but field UnpackedSize is " + std::to_string(entry.unpacked_size);
  }
  return "";
}

}  // namespace qv
