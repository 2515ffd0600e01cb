// The application context: the fixed record made once at start-up from the
// build-time configuration (config/zelk.json, compiled in) and the embedded
// interface. The window shell reads the window, the content-security policy
// and the plugin permissions from it; nothing in it changes at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/embedded_interface.h"

namespace zelk {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // build metadata identifiers

  bool operator==(const SemanticVersion&) const = default;
};

// Reads a version by the Semantic Versioning 2.0.0 grammar; a text outside
// it fails with "invalid version `{text}`".
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
  std::string description;
  std::string package_name;
  std::string authors;
  std::string publisher;
};

struct WindowConfig {
  std::string label;
  std::string url;  // start page, relative to the page's origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  uint8_t background[4] = {0, 0, 0, 255};  // red, green, blue, alpha
};

// One policy directive: its name and its sources, in order.
using PolicyDirective = std::pair<std::string, std::vector<std::string>>;

// A plugin command ("plugin:dialog|open") allowed for the windows whose
// labels are listed.
struct PluginPermission {
  std::string command;
  std::vector<std::string> windows;
};

struct AppContext {
  PackageInfo package;
  WindowConfig window;
  std::vector<PolicyDirective> policy;
  std::vector<PluginPermission> permissions;
  std::string dev_url;        // development only; a release build never loads it
  std::string frontend_dist;  // relative to config/
  std::vector<std::string> icons;
  const EmbeddedInterface* ui = nullptr;  // static, outlives the context
};

// The configuration text compiled into this build (generated with the
// embedded interface).
std::string_view app_config_text();

// Makes the context from the compiled-in configuration and `ui`. Fails with
// one line naming the first setting that is missing or malformed, or the
// missing entry page.
std::expected<AppContext, std::string> build_app_context(const EmbeddedInterface& ui);
// The same from a given configuration text; for tests.
std::expected<AppContext, std::string> build_app_context(std::string_view config_text,
                                                         const EmbeddedInterface& ui);

// True when the plugin command, by its full name, is listed for the window
// labelled `window_label`.
bool plugin_command_allowed(const AppContext& context, std::string_view command,
                            std::string_view window_label);

// The "Content-Security-Policy" header of the HTML page `page_key`: the
// directives joined by "; ", with the script hashes of every page and those
// of that page added to "script-src".
std::string content_security_policy(const AppContext& context, std::string_view page_key);

}  // namespace zelk
