// UTF-8 sequence checks shared by the JSON writer and reader.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelk::utf8 {

// What a lead byte promises: the sequence length and the range the second
// byte must fall in (overlong forms, surrogates and values above U+10FFFF
// are excluded through that range). Length 0 for a byte that leads nothing.
struct Shape {
  size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
};

inline Shape shape_of(unsigned lead) {
  Shape shape;
  if (lead < 0x80) {
    shape.length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    shape.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    shape.length = 3;
    if (lead == 0xE0) shape.low = 0xA0;
    if (lead == 0xED) shape.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    shape.length = 4;
    if (lead == 0xF0) shape.low = 0x90;
    if (lead == 0xF4) shape.high = 0x8F;
  }
  return shape;
}

// How many bytes from `text[at]` on match the sequence its lead byte
// begins: the whole length when the sequence is valid, fewer otherwise.
inline size_t matching_prefix(std::string_view text, size_t at, const Shape& shape) {
  size_t k = 1;
  for (; k < shape.length && at + k < text.size(); ++k) {
    const unsigned b = static_cast<unsigned char>(text[at + k]);
    if (k == 1 ? (b < shape.low || b > shape.high) : (b & 0xC0) != 0x80) break;
  }
  return k;
}

// The length of the valid UTF-8 sequence starting at `text[at]`, or 0 when
// none starts there.
inline size_t sequence_length(std::string_view text, size_t at) {
  const Shape shape = shape_of(static_cast<unsigned char>(text[at]));
  if (shape.length == 0) return 0;
  return matching_prefix(text, at, shape) == shape.length ? shape.length : 0;
}

// Where `text[at]` starts no valid sequence: the length of the maximal
// subpart that one U+FFFD replaces, at least 1.
inline size_t invalid_length(std::string_view text, size_t at) {
  const Shape shape = shape_of(static_cast<unsigned char>(text[at]));
  if (shape.length == 0) return 1;
  return matching_prefix(text, at, shape);
}

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace zelk::utf8
