#include "shell/page_reply_text.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zelk {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

// The code point that begins at `at` and the number of bytes it takes;
// U+FFFD and 1 where no well-formed sequence begins.
struct Decoded {
  char32_t point;
  size_t length;
};

Decoded decode(const unsigned char* at, const unsigned char* end) {
  const unsigned char lead = *at;
  size_t length = 0;
  char32_t point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {k_replacement, 1};
  }
  if (static_cast<size_t>(end - at) < length) return {k_replacement, 1};
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = at[i];
    if (next < low || next > high) return {k_replacement, 1};
    low = 0x80;
    high = 0xBF;
    point = (point << 6) | (next & 0x3Fu);
  }
  return {point, length};
}

// Where the first byte outside ASCII lies, at or after `at`; eight at a time
// where they can be, as most of a plan's text is ASCII.
const unsigned char* skip_ascii(const unsigned char* at, const unsigned char* end) {
  constexpr uint64_t k_high_bits = 0x8080808080808080u;
  while (end - at >= 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if ((word & k_high_bits) != 0) break;
    at += 8;
  }
  while (at < end && *at < 0x80) ++at;
  return at;
}

size_t escaped_size(const unsigned char* at, const unsigned char* end) {
  size_t size = 0;
  while (at < end) {
    const unsigned char* other = skip_ascii(at, end);
    size += static_cast<size_t>(other - at);
    if (other == end) break;
    const Decoded decoded = decode(other, end);
    size += decoded.point > 0xFFFF ? 12 : 6;
    at = other + decoded.length;
  }
  return size;
}

char* write_unit(char* out, char32_t unit) {
  static constexpr char k_hex[] = "0123456789abcdef";
  *out++ = '\\';
  *out++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *out++ = k_hex[(unit >> shift) & 0xF];
  return out;
}

void write_escaped(const unsigned char* at, const unsigned char* end, char* out) {
  while (at < end) {
    const unsigned char* other = skip_ascii(at, end);
    std::memcpy(out, at, static_cast<size_t>(other - at));
    out += other - at;
    if (other == end) break;
    const Decoded decoded = decode(other, end);
    if (decoded.point > 0xFFFF) {
      const char32_t offset = decoded.point - 0x10000;
      out = write_unit(out, 0xD800 + (offset >> 10));
      out = write_unit(out, 0xDC00 + (offset & 0x3FF));
    } else {
      out = write_unit(out, decoded.point);
    }
    at = other + decoded.length;
  }
}

// Memory for a reply text. A plan's text is tens of megabytes, and each
// page of fresh memory costs the kernel a fault of its own: one touched
// huge page costs the same as one small one, so large texts get memory the
// kernel may back with huge pages.
constexpr size_t k_huge_page = 2 * 1024 * 1024;

struct Mapping {
  void* start;
  size_t size;
};

// The bytes that own a text's memory, and where to write the text.
struct Buffer {
  GBytes* bytes;
  char* data;
};

Buffer allocate(size_t size) {
  if (size >= k_huge_page) {
    // Huge pages lie on boundaries of their own size: the mapping takes one
    // more, and the text starts at the first boundary inside it.
    const size_t mapped = (size + 2 * k_huge_page - 1) / k_huge_page * k_huge_page;
    void* start =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start != MAP_FAILED) {
      const auto address = reinterpret_cast<uintptr_t>(start);
      char* aligned =
          static_cast<char*>(start) + (k_huge_page - address % k_huge_page) % k_huge_page;
      // Only advice: refused, the text gets small pages.
      ::madvise(aligned, mapped - k_huge_page, MADV_HUGEPAGE);
      GBytes* bytes = g_bytes_new_with_free_func(
          aligned, size,
          [](gpointer mapping) {
            auto* owned = static_cast<Mapping*>(mapping);
            ::munmap(owned->start, owned->size);
            delete owned;
          },
          new Mapping{start, mapped});
      return {bytes, aligned};
    }
  }
  auto* data = static_cast<char*>(g_malloc(size));
  return {g_bytes_new_take(data, size), data};
}

}  // namespace

GBytes* escaped_json_bytes(std::string_view json, std::string_view before, std::string_view after) {
  const auto* begin = reinterpret_cast<const unsigned char*>(json.data());
  const auto* end = begin + json.size();
  const size_t size = before.size() + escaped_size(begin, end) + after.size();
  const Buffer buffer = allocate(size);
  std::memcpy(buffer.data, before.data(), before.size());
  write_escaped(begin, end, buffer.data + before.size());
  std::memcpy(buffer.data + size - after.size(), after.data(), after.size());
  return buffer.bytes;
}

GBytes* page_reply_bytes(const InvokeReply& answer) {
  if (answer) return escaped_json_bytes(*answer, "+", "");
  const std::string& refusal = answer.error();
  const Buffer buffer = allocate(1 + refusal.size());
  buffer.data[0] = '!';
  std::memcpy(buffer.data + 1, refusal.data(), refusal.size());
  return buffer.bytes;
}

}  // namespace zelk
