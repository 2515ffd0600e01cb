/*
 * Reads the bridge's messages and makes the key they must carry. read_page_request walks one JSON
 * object with JsonReader, and its read_member callback sends each member to one of three optional
 * slots. "args" is kept as the raw JSON text it was sent as, and the key is judged before any
 * missing command. make_invoke_key makes the key that same_key later compares.
 */
#include "shell/page_request.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "records/json_reader.h"

namespace zelk {
namespace {

// The time taken depends only on the length, with no early exit. For "ab" against "ac" the OR of
// XORs gives 'b'^'c' = 1, so it returns false.
bool same_key(std::string_view a, std::string_view b) {
  // The length of the key is no secret; its bytes are.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::unexpected<std::string> malformed(std::string_view reason) {
  return std::unexpected("Malformed request: " + std::string(reason));
}

}  // namespace

std::expected<PageRequest, std::string> read_page_request(std::string_view message,
                                                          std::string_view expected_key) {
  JsonReader in(message);
  if (in.peek() != '{') return malformed("not an object");
  std::optional<std::string> command;
  std::optional<std::string> key;
  std::optional<std::string> args;
  // Called once for each member name. After the colon it picks the slot, and an unknown or
  // repeated name stops the whole read.
  auto read_member = [&](std::string_view name) -> JsonStatus {
    const std::string member(name);
    if (auto colon = in.read_colon(); !colon) return colon;
    std::optional<std::string>* slot = member == "command" ? &command
                                       : member == "key"   ? &key
                                       : member == "args"  ? &args
                                                           : nullptr;
    if (slot == nullptr) return std::unexpected("unknown member " + member);
    if (slot->has_value()) return std::unexpected("repeated member " + member);
    if (slot == &args) {
      // The peek comes before index() so the copied text starts at the value itself: `"args": [1,
      // 2] ,` gives "[1, 2]".
      in.peek();
      const size_t start = in.index();
      if (auto skipped = in.skip_value(); !skipped) return skipped;
      args = std::string(message.substr(start, in.index() - start));
      return {};
    }
    if (in.peek() != '"') return std::unexpected(member + " is not a text");
    std::string text;
    if (auto read = in.read_string(text); !read) return read;
    *slot = std::move(text);
    return {};
  };
  // Reader errors such as trailing text get the "Malformed request: " prefix, as do the callback's
  // own reasons.
  if (auto read = in.read_object(read_member); !read) return malformed(read.error());
  if (auto end = in.end_of_text(); !end) return malformed(end.error());
  // The key is checked before anything else is judged, so that a message
  // without it learns nothing but the refusal.
  if (!key || !same_key(*key, expected_key))
    return std::unexpected(std::string(invoke_key_refusal));
  // Checked only after the key, so a keyless message without a command still gets the key refusal.
  if (!command) return malformed("no command");
  return PageRequest{std::move(*command), args ? std::move(*args) : std::string("null")};
}

std::string make_invoke_key() {
  unsigned char bytes[32];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so this loops until all 32 are filled. EINTR
  // retries, while any other error or a zero return aborts.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::fputs("Zelk could not start: no random source for the invoke key\n", stderr);
      std::abort();
    }
    filled += static_cast<size_t>(got);
  }
  static const char digits[] = "0123456789abcdef";
  std::string key;
  // Each byte becomes two digits, high nibble first: 0xA5 gives "a5", 64 characters in all.
  for (const unsigned char byte : bytes) {
    key += digits[byte >> 4];
    key += digits[byte & 15];
  }
  return key;
}

// The match is case-sensitive, so "Plugin:" is not taken.
bool is_plugin_command(std::string_view command) { return command.starts_with("plugin:"); }

}  // namespace zelk
