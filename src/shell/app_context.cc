/*
 * Builds the start-up application context from a JSON configuration text and the embedded
 * interface, then answers two questions from it at run time: whether a plugin command is allowed
 * for a window, and which content-security policy header a page gets. All reading goes through one
 * ConfigReader whose failure field keeps only the first problem found. The read_ helpers keep
 * reading after a fault and fill in defaults, so build_app_context checks the failure once after
 * all of them. Only then is the package version parsed by the semantic-version grammar and the
 * window's start page looked up among the embedded assets.
 */
#include "shell/app_context.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>

#include "records/json_value.h"

namespace zelk {
namespace {

// Identifier characters for pre-release and build parts are ASCII digits, ASCII letters and the
// hyphen only.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Also true for the empty text; callers that need at least one digit check for emptiness
// themselves.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: "1..2" gives three parts with an empty middle one, and "" gives one empty
// part, so callers can reject them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // For the last part end is npos, and substr with a count of npos takes the rest of the text.
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Accepts one version number: digits only, no leading zero except "0" itself, and a value that
// fits in uint64_t, since from_chars reports larger values as out of range. "07" and "" fail; "0"
// and "7" pass.
bool read_numeric(std::string_view text, uint64_t& out) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Configuration reading: every failure names the setting.
struct ConfigReader {
  // Holds at most one failure text. Each method writes it only while it is empty, so the first
  // fault in reading order is the one reported, and later faults are read past with empty or zero
  // values.
  std::string failure;

  // Returns null for an absent key and names it as missing, with path as the prefix: "window." and
  // "label" give `window.label`.
  const JsonValue* member(const JsonValue& object, std::string_view key, std::string_view path) {
    const JsonValue* value = object.find(key);
    if (value == nullptr && failure.empty()) {
      failure = fmt::format("configuration setting `{}{}` is missing", path, key);
    }
    return value;
  }
  // A missing key or a non-text value yields an empty string; the first is reported as missing
  // through member, the second as not a text.
  std::string text(const JsonValue& object, std::string_view key, std::string_view path = "") {
    const JsonValue* value = member(object, key, path);
    if (value == nullptr) return {};
    if (const std::string* s = value->as_string()) return *s;
    if (failure.empty())
      failure = fmt::format("configuration setting `{}{}` is not a text", path, key);
    return {};
  }
  // Keeps each text element in order and drops the others. name is the full setting path, since
  // list elements have no key of their own. A non-list yields an empty vector and "is not a list".
  std::vector<std::string> texts(const JsonValue& value, std::string_view name) {
    std::vector<std::string> out;
    const JsonValue::Array* array = value.as_array();
    // Looping over an empty temporary array when the value is not a list lets one loop serve both
    // cases.
    for (const JsonValue& element : array ? *array : JsonValue::Array{}) {
      if (const std::string* s = element.as_string()) {
        out.push_back(*s);
      } else if (failure.empty()) {
        failure = fmt::format("configuration setting `{}` holds a value that is not a text", name);
      }
    }
    if (array == nullptr && failure.empty()) {
      failure = fmt::format("configuration setting `{}` is not a list", name);
    }
    return out;
  }
  // Reads a whole number through u64_from_value, with limit inclusive. With no earlier failure, a
  // missing, non-numeric or too-large value reads as 0; for example a width of "wide" fails as "is
  // not a number from 0 to 16384".
  uint64_t number(const JsonValue& object, std::string_view key, std::string_view path,
                  uint64_t limit) {
    const JsonValue* value = member(object, key, path);
    if (value == nullptr) return 0;
    auto n = u64_from_value(*value);
    if ((!n || *n > limit) && failure.empty()) {
      failure = fmt::format("configuration setting `{}{}` is not a number from 0 to {}", path, key,
                            limit);
      return 0;
    }
    // Reached with n within limit, or after an earlier failure, when even an over-limit n is
    // returned as it is; the recorded failure then makes build_app_context discard the context.
    return n ? *n : 0;
  }
};

// A missing package setting is named at the top level, with no path prefix.
void read_package(ConfigReader& in, const JsonValue& root, PackageInfo& package) {
  package.product_name = in.text(root, "productName");
  package.version = in.text(root, "version");
  package.identifier = in.text(root, "identifier");
  package.description = in.text(root, "description");
  package.package_name = in.text(root, "packageName");
  package.authors = in.text(root, "authors");
  package.publisher = in.text(root, "publisher");
}

// Expects exactly four whole numbers for red, green, blue and alpha, each 0 to 255. A missing or
// malformed list leaves the default {0, 0, 0, 255} untouched. Channels are still written after a
// fault, a non-number as 0, and the recorded failure keeps the context from being used.
void read_background(ConfigReader& in, const JsonValue& window, uint8_t (&background)[4]) {
  const JsonValue* value = in.member(window, "background", "window.");
  if (value == nullptr) return;
  const JsonValue::Array* rgba = value->as_array();
  if (rgba == nullptr || rgba->size() != 4) {
    if (in.failure.empty())
      in.failure = "configuration setting `window.background` is not four numbers";
    return;
  }
  for (size_t i = 0; i < 4; ++i) {
    auto channel = u64_from_value((*rgba)[i]);
    if ((!channel || *channel > 255) && in.failure.empty()) {
      in.failure = "configuration setting `window.background` holds a value outside 0 to 255";
    }
    background[i] = channel ? static_cast<uint8_t>(*channel) : 0;
  }
}

void read_window(ConfigReader& in, const JsonValue& root, WindowConfig& config) {
  // A missing window is named once; its settings then read as missing
  // without naming themselves.
  static const JsonValue empty_object{JsonValue::Object{}};
  const JsonValue* window = in.member(root, "window", "");
  const JsonValue& w = window ? *window : empty_object;
  config.label = in.text(w, "label", "window.");
  config.url = in.text(w, "url", "window.");
  config.title = in.text(w, "title", "window.");
  // Each size is limited to 16384 pixels, which also keeps the cast to int in range.
  constexpr uint64_t k_pixels = 16384;
  config.width = static_cast<int>(in.number(w, "width", "window.", k_pixels));
  config.height = static_cast<int>(in.number(w, "height", "window.", k_pixels));
  config.min_width = static_cast<int>(in.number(w, "minWidth", "window.", k_pixels));
  config.min_height = static_cast<int>(in.number(w, "minHeight", "window.", k_pixels));
  read_background(in, w, config.background);
}

// Reads security.csp as a list of directives, each itself a list of texts: the first is the
// directive name and the rest are its sources, in order. A directive with a non-text element keeps
// only its text elements.
void read_policy(ConfigReader& in, const JsonValue& root, std::vector<PolicyDirective>& policy) {
  const JsonValue* security = in.member(root, "security", "");
  // A missing security or csp is named by member and ends policy reading.
  if (security == nullptr) return;
  const JsonValue* csp = in.member(*security, "csp", "security.");
  if (csp == nullptr) return;
  const JsonValue::Array* directives = csp->as_array();
  for (const JsonValue& directive : directives ? *directives : JsonValue::Array{}) {
    auto words = in.texts(directive, "security.csp");
    // An empty directive has no name to keep, so it is reported and left out.
    if (words.empty()) {
      if (in.failure.empty())
        in.failure = "configuration setting `security.csp` holds an empty directive";
      continue;
    }
    policy.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
  }
  if (directives == nullptr && in.failure.empty()) {
    in.failure = "configuration setting `security.csp` is not a list";
  }
}

// Each permission set pairs a windows list with a commands list and becomes one PluginPermission
// per command, each with its own copy of the labels.
void read_permissions(ConfigReader& in, const JsonValue& root,
                      std::vector<PluginPermission>& permissions) {
  const JsonValue* listed = in.member(root, "permissions", "");
  if (listed == nullptr) return;
  const JsonValue::Array* sets = listed->as_array();
  for (const JsonValue& set : sets ? *sets : JsonValue::Array{}) {
    const JsonValue* windows = in.member(set, "windows", "permissions[].");
    const JsonValue* commands = in.member(set, "commands", "permissions[].");
    // Stops at the first incomplete set, so later sets are not read; member has already named the
    // missing key.
    if (windows == nullptr || commands == nullptr) break;
    const auto labels = in.texts(*windows, "permissions[].windows");
    for (std::string& command : in.texts(*commands, "permissions[].commands")) {
      permissions.push_back({std::move(command), labels});
    }
  }
  if (sets == nullptr && in.failure.empty()) {
    in.failure = "configuration setting `permissions` is not a list";
  }
}

// Both sections and their keys are required; a missing section is named, and its keys are then not
// read.
void read_development_and_bundle(ConfigReader& in, const JsonValue& root, AppContext& context) {
  if (const JsonValue* development = in.member(root, "development", "")) {
    context.dev_url = in.text(*development, "devUrl", "development.");
    context.frontend_dist = in.text(*development, "frontendDist", "development.");
  }
  if (const JsonValue* bundle = in.member(root, "bundle", "")) {
    if (const JsonValue* icons = in.member(*bundle, "icons", "bundle.")) {
      context.icons = in.texts(*icons, "bundle.icons");
    }
  }
}

}  // namespace

// Splits build metadata off at the first '+', then the pre-release at the first '-' of what
// remains, so "1.0.0-a-b+c-d" gives pre-release "a-b" and build "c-d".
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return std::unexpected(fmt::format("invalid version `{}`", text)); };
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  // The flags tell "1.2.3-" from "1.2.3": an empty part after a separator still goes to the
  // identifier check and fails there.
  bool has_pre = false;
  bool has_build = false;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const auto numbers = split(core, '.');
  SemanticVersion version;
  if (numbers.size() != 3 || !read_numeric(numbers[0], version.major) ||
      !read_numeric(numbers[1], version.minor) || !read_numeric(numbers[2], version.patch)) {
    return invalid();
  }
  // Checks each dot-separated identifier: not empty and made only of identifier characters. With
  // numeric_rule, used for the pre-release, an all-digit identifier may not have a leading zero,
  // so "01" fails while "0" and "rc01" pass.
  const auto identifiers = [](std::string_view part, bool numeric_rule,
                              std::vector<std::string>& out) {
    for (const std::string_view id : split(part, '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
      if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
      out.emplace_back(id);
    }
    return true;
  };
  if (has_pre && !identifiers(pre, true, version.pre_release)) return invalid();
  if (has_build && !identifiers(build, false, version.build)) return invalid();
  return version;
}

// Uses the configuration text from app_config_text with the given interface.
std::expected<AppContext, std::string> build_app_context(const EmbeddedInterface& ui) {
  return build_app_context(app_config_text(), ui);
}

std::expected<AppContext, std::string> build_app_context(std::string_view config_text,
                                                         const EmbeddedInterface& ui) {
  // Parser errors come back with the prefix "configuration: ", and valid JSON that is not an
  // object is refused before any setting is read.
  auto parsed = parse_json_value(config_text);
  if (!parsed) return std::unexpected("configuration: " + parsed.error());
  const JsonValue& root = *parsed;
  if (root.as_object() == nullptr) return std::unexpected("configuration is not an object");

  // Read in the file's order, so that the first of several faults is named.
  ConfigReader in;
  AppContext context;
  read_package(in, root, context.package);
  read_window(in, root, context.window);
  read_policy(in, root, context.policy);
  read_permissions(in, root, context.permissions);
  read_development_and_bundle(in, root, context);
  if (!in.failure.empty()) return std::unexpected(in.failure);

  // The version is checked only after every setting has read cleanly, so a bad setting is named
  // ahead of a bad version.
  auto version = parse_semantic_version(context.package.version);
  if (!version) return std::unexpected(version.error());
  context.package.semantic_version = std::move(*version);

  // The start page key is the window url with a leading '/': "index.html" is looked for as the
  // asset "/index.html".
  const std::string start = "/" + context.window.url;
  if (std::none_of(ui.assets.begin(), ui.assets.end(),
                   [&](const EmbeddedAsset& asset) { return asset.key == start; })) {
    return std::unexpected(fmt::format("the embedded interface has no start page {}", start));
  }
  // The context keeps a pointer to ui, not a copy, so ui must outlive every copy of the context.
  context.ui = &ui;
  return context;
}

// Needs an exact, case-sensitive match on the full command name and on one of that permission's
// window labels; a trailing space or a different case does not match, and an empty permission list
// allows nothing.
bool plugin_command_allowed(const AppContext& context, std::string_view command,
                            std::string_view window_label) {
  return std::any_of(context.permissions.begin(), context.permissions.end(),
                     [&](const PluginPermission& permission) {
                       return permission.command == command &&
                              std::find(permission.windows.begin(), permission.windows.end(),
                                        window_label) != permission.windows.end();
                     });
}

// Writes each directive's name and then its sources, separated by spaces, and joins directives
// with "; ". Only a directive named exactly script-src gets the interface's shared script hashes,
// then the hashes of the page whose key equals page_key; a context without an interface adds none.
std::string content_security_policy(const AppContext& context, std::string_view page_key) {
  std::string out;
  for (const auto& [name, sources] : context.policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& source : sources) {
      out += ' ';
      out += source;
    }
    if (name != "script-src" || context.ui == nullptr) continue;
    for (const std::string_view hash : context.ui->script_hashes) {
      out += ' ';
      out += hash;
    }
    for (const PageHashes& page : context.ui->page_hashes) {
      if (page.key != page_key) continue;
      for (const std::string_view hash : page.script_hashes) {
        out += ' ';
        out += hash;
      }
    }
  }
  return out;
}

}  // namespace zelk
