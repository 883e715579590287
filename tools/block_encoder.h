// Encoder for the message-block compression format (the format DecodeStream
// reads). Used at build time and by tests only; the program never encodes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qv {

struct EncoderOptions {
  // Tokens (literals and matches) per block; longer inputs get more blocks.
  int max_block_tokens = 1 << 15;
  // Upper limit for the length of every code (the format allows 16).
  int max_code_length = 16;
};

// What an encoding used, so tests can tell that a case was really exercised.
struct EncoderStats {
  int blocks = 0;
  int matches = 0;
  int max_distance = 0;
  int max_match_length = 0;
  // Longest code of any MainCode or LengthCode.
  int max_code_length = 0;
  // Where each token ends: the stream bit just after it and the output size
  // it completes. Lets a test tell which output a cut stream fully holds.
  struct TokenEnd {
    uint64_t bit;
    uint64_t output;
  };
  std::vector<TokenEnd> token_ends;
  uint64_t output_size = 0;
};

// Encodes `input` as one complete stream: the ignored first bit (0), then
// blocks with complete codes (at least two codes per table, symbol 271 always
// in the MainCode), matches of 3 to 256 bytes at distances 1 to 32,767, and
// the last block flagged.
std::vector<uint8_t> EncodeStream(std::span<const uint8_t> input,
                                  const EncoderOptions& options = {},
                                  EncoderStats* stats = nullptr);

}  // namespace qv
