#include "platform/path_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk {
namespace {

// Where the sequence led by `text[at]` goes wrong: the number of bytes that
// form a valid sequence, or the length of the maximal subpart that one
// replacement character stands for. `valid` says which.
struct Sequence {
  size_t length = 1;
  bool valid = false;
};

Sequence sequence_at(std::string_view text, size_t at) {
  const unsigned lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true};
  size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // The second byte's range excludes overlong forms, surrogates and values
  // above U+10FFFF, so a subpart ends exactly where no valid sequence could
  // go on.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  size_t k = 1;
  for (; k < length && at + k < text.size(); ++k) {
    const unsigned b = static_cast<unsigned char>(text[at + k]);
    if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
  }
  return {k, k == length};
}

// Separators and "." components at the end of `path[0, end)`, never eating
// into the root.
size_t trim_right(std::string_view path, size_t end) {
  const size_t root = is_absolute_path(path) ? 1 : 0;
  while (end > root) {
    if (path[end - 1] == '/') {
      --end;
      continue;
    }
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    // A leading "." of a relative path is a component of its own, as the
    // system's own path parsers keep it.
    if (end - start == 1 && path[start] == '.' && start > 0) {
      end = start;
      continue;
    }
    break;
  }
  return end;
}

// The last component of `path`: its start and end, after trimming.
struct Last {
  size_t start = 0;
  size_t end = 0;
};

std::optional<Last> last_component(std::string_view path) {
  const size_t root = is_absolute_path(path) ? 1 : 0;
  const size_t end = trim_right(path, path.size());
  if (end <= root) return std::nullopt;
  const size_t slash = path.rfind('/', end - 1);
  return Last{slash == std::string_view::npos ? 0 : slash + 1, end};
}

// The end of the run of ASCII bytes that starts at `at`. Most names and
// paths are ASCII throughout, so eight bytes are tested at a time.
size_t ascii_end(std::string_view text, size_t at) {
  constexpr uint64_t high_bits = 0x8080808080808080u;
  while (at + 8 <= text.size()) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if ((word & high_bits) != 0) break;
    at += 8;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  size_t at = ascii_end(bytes, 0);
  if (at == bytes.size()) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  text.append(bytes.substr(0, at));
  while (at < bytes.size()) {
    const size_t ascii = ascii_end(bytes, at);
    text.append(bytes.substr(at, ascii - at));
    at = ascii;
    if (at == bytes.size()) break;
    const Sequence sequence = sequence_at(bytes, at);
    if (sequence.valid) {
      text.append(bytes.substr(at, sequence.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += sequence.length;
  }
  return text;
}

bool is_valid_unicode(std::string_view bytes) {
  for (size_t at = ascii_end(bytes, 0); at < bytes.size(); at = ascii_end(bytes, at)) {
    const Sequence sequence = sequence_at(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  for_each_path_component(path, [&](std::string_view part) { components.push_back(part); });
  return components;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

Path join_path(std::string_view base, std::string_view name) {
  if (is_absolute_path(name) || base.empty()) return Path(name);
  Path joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

std::optional<std::string_view> parent_path(std::string_view path) {
  const std::optional<Last> last = last_component(path);
  if (!last) return std::nullopt;
  return path.substr(0, trim_right(path, last->start));
}

std::optional<std::string_view> file_name(std::string_view path) {
  const std::optional<Last> last = last_component(path);
  if (!last) return std::nullopt;
  const std::string_view name = path.substr(last->start, last->end - last->start);
  if (name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> name_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace zelk
