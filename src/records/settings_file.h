// The settings file: settings.json in the data folder, one Settings record
// as pretty JSON (two-space indent, LF line breaks, no final line break).
//
// load_settings reads it (never writes), store_settings replaces it through
// settings.tmp, which is written whole, flushed, and renamed over
// settings.json, after which the folder is flushed so the new name survives
// a power loss. A reader therefore sees the old file or the new one, never
// half of one. Both run on the main thread while a command holds the busy
// flag; neither locks the files against other programs.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/records.h"

namespace zelk {

// schemaVersion 1, no presets, no recent folders, theme "light",
// defaultMode "quick".
Settings default_settings();

// The settings of `data_dir`/settings.json. A file that cannot be looked up
// (missing, no access) gives the defaults and nothing is written. Failures:
// the system's text "{} (os error {})" when the file cannot be read,
// "stream did not contain valid UTF-8", or "Cannot read saved settings: {}"
// around the reader's message with its position, or around the refusal of a
// file that is not a regular file or is larger than 16 MiB. Nothing is
// validated.
std::expected<Settings, std::string> load_settings(const Path& data_dir);

// Creates the data folder with every missing parent (create_private_folders:
// new folders 0700, existing ones untouched); one that exists already is
// fine. The empty path is the working folder, which exists: nothing to do.
// Failure: the system's text.
std::expected<void, std::string> create_data_folder(const Path& data_dir);

// Writes `settings` (already validated) to `data_dir`/settings.json, creating
// the folder with its parents. settings.tmp is made new for every save (what
// stood there is removed first, never written through) with mode 0600.
// Settings whose text is larger than the 16 MiB load_settings reads are
// refused before anything is touched: "Cannot save settings: larger than 16
// MiB". Failures are the system's text, or "failed to write whole buffer"; every
// failure leaves settings.json as it was, and a failed rename leaves the
// complete new text in settings.tmp.
std::expected<void, std::string> store_settings(const Path& data_dir, const Settings& settings);

// The file's pretty text.
std::string write_settings_json(const Settings& settings);

// One whole settings file's text: one Settings, only whitespace around it.
std::expected<Settings, std::string> read_settings_json(std::string_view text);

// The position (from 0) of the Settings field a key names: schemaVersion,
// presets, recent, theme, defaultMode; nullopt for any other key.
std::optional<size_t> settings_field_index(std::string_view key);

// A presets list at the reader's position, each element read as a preset
// (the lists of rules and conditions: read_journal_rule and
// read_journal_condition in record_json.h).
std::expected<std::vector<Preset>, std::string> read_presets_json(JsonReader& in);

// The readers from a parsed value (settings_from_value, preset_from_value,
// rule_from_value, condition_from_value) are with the other records' readers
// in record_json.h.

}  // namespace zelk
