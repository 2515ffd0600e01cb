#include "records/settings_file.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>

#include "platform/listing.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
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
// Settings are a few kilobytes; a file far beyond that is not one of ours, and
// reading it whole must not exhaust the memory.
constexpr uint64_t max_settings_bytes = uint64_t{16} << 20;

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
  if (!metadata_readable(path)) return default_settings();
  auto text = read_whole_file(path, max_settings_bytes, LinkPolicy::follow);
  if (!text) {
    if (text.error().kind != FileFailure::refused)
      return std::unexpected(std::move(text.error().text));
    return std::unexpected(fmt::format("Cannot read saved settings: {}", text.error().text));
  }
  if (!is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto settings = read_settings_json(*text);
  if (!settings) {
    return std::unexpected(fmt::format("Cannot read saved settings: {}", settings.error()));
  }
  return settings;
}

std::expected<void, std::string> create_data_folder(const Path& data_dir) {
  return create_private_folders(data_dir);
}

std::expected<void, std::string> store_settings(const Path& data_dir, const Settings& settings) {
  // What the next start could not read back is never saved: it would stand
  // in for the settings the user has now, and the start would refuse it.
  const std::string text = write_settings_json(settings);
  if (text.size() > max_settings_bytes) {
    return std::unexpected(
        fmt::format("Cannot save settings: {}", too_large_text(max_settings_bytes)));
  }
  if (auto created = create_data_folder(data_dir); !created) return created;

  // The folder is needed for the flush after the rename; opened first, so
  // that a folder which cannot be opened fails the save before settings.json
  // is touched.
  UniqueFd folder(
      ::open(data_dir.empty() ? "." : data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return os_error();
  const std::string temporary(temporary_name);
  // Whatever stands in the temporary's place is taken away, never written
  // through: a link would carry the settings into its target, another name
  // of a file would clobber it, a FIFO would block the save.
  if (::unlinkat(folder.get(), temporary.c_str(), 0) != 0 && errno != ENOENT) return os_error();
  {
    auto file = create_private_file_in(folder, temporary);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = write_all_bytes(file->get(), text); !written) return written;
    if (::fsync(file->get()) != 0) return os_error();
  }

  if (::renameat(folder.get(), temporary.c_str(), folder.get(),
                 std::string(settings_name).c_str()) != 0) {
    return os_error();
  }
  // The rename lives in the folder, so it is flushed too. Its failure is not
  // reported: settings.json already holds the new settings, and a failed save
  // tells the user it still holds the old ones.
  (void)::fsync(folder.get());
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

}  // namespace zelk
