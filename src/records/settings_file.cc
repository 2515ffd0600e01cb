#include "records/settings_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/path_text.h"
#include "platform/read_all.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "records/json_record_reading.h"
#include "records/record_json.h"

namespace zelk {
namespace {

constexpr std::string_view settings_name = "settings.json";
constexpr std::string_view temporary_name = "settings.tmp";

std::unexpected<std::string> os_error() { return std::unexpected(system_error_text(errno)); }

}  // namespace

Settings default_settings() {
  Settings settings;
  settings.schema_version = 1;
  settings.theme = "light";
  settings.default_mode = "quick";
  return settings;
}

std::expected<Settings, std::string> load_settings(const Path& data_dir) {
  const Path path = join_path(data_dir, settings_name);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return default_settings();
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto settings = read_settings_json(*text);
  if (!settings) {
    return std::unexpected(fmt::format("Cannot read saved settings: {}", settings.error()));
  }
  return settings;
}

std::expected<void, std::string> create_data_folder(const Path& data_dir) {
  // create_directories refuses the empty path, which names the working folder.
  if (data_dir.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected(system_error_text(error.value()));
  return {};
}

std::expected<void, std::string> store_settings(const Path& data_dir, const Settings& settings) {
  if (auto created = create_data_folder(data_dir); !created) return created;

  const Path temporary = join_path(data_dir, temporary_name);
  {
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return os_error();
    const std::string text = write_settings_json(settings);
    if (auto written = write_all_bytes(file.get(), text); !written) return written;
    if (::fsync(file.get()) != 0) return os_error();
  }

  if (::rename(temporary.c_str(), join_path(data_dir, settings_name).c_str()) != 0)
    return os_error();

  // The rename itself lives in the folder: flush it so the new name survives
  // a power loss.
  UniqueFd folder(
      ::open(data_dir.empty() ? "." : data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return os_error();
  if (::fsync(folder.get()) != 0) return os_error();
  return {};
}

std::string write_settings_json(const Settings& settings) {
  JsonWriter out(JsonStyle::pretty, 256);
  write_settings_object_json(out, settings);
  return out.take();
}

std::expected<Settings, std::string> read_settings_json(std::string_view text) {
  return json_detail::read_whole_text<Settings>(text);
}

std::optional<size_t> settings_field_index(std::string_view key) {
  return json_detail::field_index<Settings>(key);
}

std::expected<std::vector<Preset>, std::string> read_presets_json(JsonReader& in) {
  return json_detail::read_list_text<Preset>(in);
}

std::expected<std::vector<Rule>, std::string> read_rules_json(JsonReader& in) {
  return read_journal_rule(in);
}

std::expected<std::vector<Condition>, std::string> read_conditions_json(JsonReader& in) {
  return read_journal_condition(in);
}

}  // namespace zelk
