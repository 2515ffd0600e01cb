// The page's requests as the bridge delivers them: one JSON text
// {"command": …, "args": …, "key": …}, admitted only with this process's
// invoke key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelk {

struct PageRequest {
  std::string command;
  std::string args_json;  // the "args" member's JSON text as sent; "null" when absent
};

// Refusal of a message without the right key.
inline constexpr std::string_view invoke_key_refusal =
    "The request did not carry this window's invoke key";

// Reads one message. Fails with "Malformed request: {reason}" for anything
// but an object with a text "command", a text "key" and any "args" (each at
// most once), and with invoke_key_refusal when the key is absent or differs
// from `expected_key` (compared in constant time).
std::expected<PageRequest, std::string> read_page_request(std::string_view message,
                                                          std::string_view expected_key);

// A fresh key for this process: 32 bytes from the kernel's random source as
// 64 lower-case hex digits. Aborts when the kernel gives no randomness, as
// no safe key can be made then.
std::string make_invoke_key();

// True for the names of the shell's own plugin commands,
// "plugin:{group}|{command}": every name that begins "plugin:", so that a
// malformed one is refused by the permission check and never reaches the
// router.
bool is_plugin_command(std::string_view command);

}  // namespace zelk
