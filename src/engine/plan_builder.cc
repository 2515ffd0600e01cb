#include "engine/plan_builder.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "engine/category.h"
#include "engine/destination_names.h"
#include "engine/entry_names.h"
#include "engine/plan_time.h"
#include "engine/preset_match.h"
#include "platform/chain.h"
#include "platform/drive_type.h"
#include "platform/folder_path.h"
#include "platform/item.h"
#include "platform/listing.h"
#include "platform/path_text.h"
#include "records/preset_validation.h"

namespace zelk {
namespace {

constexpr double k_stable_after_secs = 5.0;

constexpr std::string_view k_partial_suffixes[] = {".crdownload", ".part", ".partial",
                                                   ".download",   ".tmp",  ".temp"};

}  // namespace

bool is_partial_name(std::string_view name) {
  // Every suffix is ASCII: most names are matched in place.
  if (is_ascii_text(name)) {
    const auto ends_with = [&](std::string_view end) {
      return name.size() >= end.size() &&
             std::equal(end.begin(), end.end(), name.end() - end.size(),
                        [](char e, char c) { return e == ascii_lowercase(c); });
    };
    if (name.starts_with("~$")) return true;
    return std::any_of(std::begin(k_partial_suffixes), std::end(k_partial_suffixes), ends_with);
  }
  std::string lower_name = lowercase_text(name);
  if (lower_name.starts_with("~$")) return true;
  for (std::string_view suffix : k_partial_suffixes) {
    if (lower_name.ends_with(suffix)) return true;
  }
  return false;
}

namespace {

// The destination checks of one build. Everything after the candidate's own
// validation depends only on its folder, which most entries share, so the
// folder's answers (its drive, the volume and mount of its nearest existing
// folder) are worked out once per build rather than once per entry, and the
// folder's walk stays held so that its names are looked up from there.
class DestinationChecks {
 public:
  std::expected<void, std::string> check(std::string_view candidate, uint32_t volume,
                                         uint64_t mount) {
    const std::optional<std::string_view> parent = parent_path(candidate);
    absent_in_ = nullptr;
    // The drive is asked last, and only when the path's text passed.
    const auto drive = [&](std::string_view path) {
      const std::optional<std::string_view> name = file_name(path);
      if (!parent || !name) return system_drive_type(path);
      const Folder& known = folder(*parent);
      if (!known.drive) return system_drive_type(path);
      bool absent = false;
      const DriveType type = known.drive->type_of_name(*name, &absent);
      if (absent && path == candidate) {
        absent_in_ = &known;
        absent_name_.assign(*name);
      }
      return type;
    };
    if (auto valid = validate_folder_path(candidate, PathStyle::posix, drive); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    if (!parent) return std::unexpected("Missing parent folder");
    Folder& known = folder(*parent);
    if (!known.place) known.place = nearest_folder_place(*parent);
    if (!*known.place) return std::unexpected(known.place->error());
    if ((*known.place)->volume != volume || (*known.place)->mount != mount) {
      return std::unexpected("Cross-drive moves are outside this release");
    }
    return {};
  }

  // Whether `name` is taken in `folder` (a candidate's parent as check took
  // it), as path_taken answers for the two joined.
  std::expected<bool, std::string> name_taken(std::string_view folder_path, std::string_view name) {
    const Folder& known = folder(folder_path);
    if (!known.drive) return path_taken(join_path(folder_path, name));
    // The drive's lookup of the last candidate, a moment ago, found the
    // name free; the run tests it again before its move.
    if (&known == absent_in_ && name == absent_name_) {
      absent_in_ = nullptr;
      return false;
    }
    const FolderDrive& held = *known.drive;
    if (held.rest().empty()) return path_taken_in(held.deepest(), name);
    return path_taken_in(held.deepest(), join_path(held.rest(), name));
  }

 private:
  // Each held walk keeps a descriptor open for the build; past this many
  // folders (a date layout over many years) the rest are asked by path.
  static constexpr size_t k_held_walks = 64;

  struct Place {
    uint32_t volume = 0;
    uint64_t mount = 0;
  };

  struct Folder {
    std::optional<FolderDrive> drive;
    std::optional<std::expected<Place, std::string>> place;
  };

  Folder& folder(std::string_view path) {
    auto known = folders_.find(path);
    if (known == folders_.end()) {
      known = folders_.emplace(Path(path), Folder{}).first;
      if (folders_.size() <= k_held_walks) known->second.drive.emplace(path);
    }
    return known->second;
  }

  // The volume and mount of `folder`, or of its nearest ancestor that
  // exists, read through a secured chain so that no link decides the
  // answer. One buffer is cut back ancestor by ancestor, so a long path
  // costs its length once.
  static std::expected<Place, std::string> nearest_folder_place(std::string_view folder) {
    Path existing(folder);
    while (!metadata_readable(existing)) {
      const std::optional<std::string_view> parent = parent_path(existing);
      if (!parent) return std::unexpected("Destination unavailable");
      existing.resize(parent->size());
    }
    std::vector<Path> created;
    auto chain = secure_folder_chain(existing, false, created);
    if (!chain) return std::unexpected(std::move(chain.error()));
    if (chain->empty()) return std::unexpected("Missing folder");
    auto information = read_file_information(chain->folder());
    if (!information) return std::unexpected(std::move(information.error()));
    return Place{information->identity.volume, information->mount};
  }

  std::map<Path, Folder, std::less<>> folders_;
  // The folder and name of the last candidate whose drive lookup found no
  // item at that name (each check starts it afresh).
  const Folder* absent_in_ = nullptr;
  std::string absent_name_;
};

// What one build shares between its entries.
struct BuildState {
  const Path& display;
  const UniqueFd& source_folder;
  // The mount the source folder was reached through: every file that can
  // be moved out of it lies on it (a file that is a mount point of its own
  // cannot be renamed at all).
  uint64_t source_mount;
  const Preset* preset;
  DestinationNames names;
  DestinationChecks destinations;
};

// The folder a file goes to and the reason it goes there, or the entry is
// already settled (unchanged or skipped) by the mode.
struct Placement {
  Path folder;
  std::string reason;
};

std::optional<Placement> place_by_mode(Entry& entry, const Identity& identity, double age,
                                       const BuildState& build) {
  if (build.preset == nullptr) {
    return Placement{join_path(build.display, entry.category),
                     fmt::format("Quick tidy \u00B7 {}", entry.category)};
  }
  if (matches_exclusion(build.preset->exclusions, entry.name)) {
    entry.status = EntryStatus::unchanged;
    entry.reason = "Matches a preset exclusion";
    return std::nullopt;
  }
  const Rule* rule = find_matching_rule(build.preset->rules, entry.name, identity.size, age);
  if (rule == nullptr) {
    entry.status = EntryStatus::unchanged;
    entry.reason = "No matching rule";
    return std::nullopt;
  }
  entry.reason = fmt::format("Rule: {}", rule->name);
  if (rule->action == RuleAction::leave) {
    entry.status = EntryStatus::unchanged;
    return std::nullopt;
  }
  Placement placement{rule->destination, entry.reason};
  const FolderLayout layout = rule->subfolders.value;
  if (layout == FolderLayout::category || layout == FolderLayout::category_date) {
    placement.folder = join_path(placement.folder, entry.category);
  }
  if (layout == FolderLayout::date || layout == FolderLayout::category_date) {
    std::optional<YearMonth> date = local_year_month(identity.modified);
    if (!date) {
      entry.reason = "Last-write time has no calendar date; left in place";
      return std::nullopt;
    }
    placement.folder = join_path(join_path(placement.folder, date->year), date->month);
  }
  return placement;
}

// Runs the checks of one item in order; the first that fails settles it.
// `valid_name` is whether the name is valid Unicode; `plain` is the
// identity when the quick probe of a plain file already read it.
void classify(Entry& entry, std::string_view exact_name, bool valid_name, const Identity* plain,
              BuildState& build) {
  if (!valid_name) {
    entry.reason = "Filename contains unsupported Unicode; left in place";
    return;
  }
  // Probed inside the held source folder: the very folder that was listed.
  auto identity = plain ? std::expected<Identity, std::string>(*plain)
                        : probe_identity_in(build.source_folder, exact_name);
  if (!identity) {
    entry.reason = std::move(identity.error());
    return;
  }
  entry.identity = *identity;
  entry.size = identity->size;

  double age = age_secs(precise_now_ticks(), identity->modified);
  if (age < k_stable_after_secs) {
    entry.reason = "Modified in the last 5 seconds; preview again when stable";
    return;
  }
  if (is_partial_name(entry.name)) {
    entry.reason = "Partial download or temporary file";
    return;
  }
  std::optional<Placement> placement = place_by_mode(entry, *identity, age, build);
  if (!placement) return;

  Path candidate = join_path(placement->folder, exact_name);
  if (auto checked = build.destinations.check(candidate, identity->volume, build.source_mount);
      !checked) {
    entry.reason = std::move(checked.error());
    return;
  }
  if (same_lowercase_path_text(candidate, entry.source)) {
    entry.status = EntryStatus::unchanged;
    entry.reason = "Already in the destination";
    return;
  }
  if (auto listed = build.names.list_once(placement->folder); !listed) {
    entry.reason = std::move(listed.error());
    return;
  }
  const std::string_view folder = *parent_path(candidate);
  FreeName free = build.names.claim_free_name(
      placement->folder, exact_name,
      [&](std::string_view name) { return build.destinations.name_taken(folder, name); });
  entry.collision = free.collision;
  if (!free.destination) {
    entry.reason = std::move(free.failure);
    return;
  }
  entry.status = EntryStatus::ready;
  entry.reason = std::move(placement->reason);
  entry.destination = std::move(free.destination);
}

// The folder and the preset as build_plan is given them, before anything is
// opened: the first message of their checks.
std::expected<void, std::string> check_inputs(std::string_view source,
                                              const std::optional<Preset>& preset) {
  if (auto valid = validate_folder_path(source); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (preset) {
    if (auto valid = validate_preset(*preset); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
  }
  return {};
}

// A new entry for the file `name` of the listed folder, skipped until
// classify decides; its id is its place in the plan.
Entry& add_entry(Plan& plan, const Path& folder, std::string_view name, uint64_t size) {
  Entry& entry = plan.entries.emplace_back();
  entry.id = plan.entries.size() - 1;
  entry.name = lossy_text(name);
  entry.source = join_path(folder, name);
  entry.category = category_for_name(entry.name);
  entry.status = EntryStatus::skipped;
  entry.size = size;
  return entry;
}

}  // namespace

std::expected<void, std::string> check_destination(std::string_view candidate, uint32_t volume,
                                                   uint64_t mount) {
  return DestinationChecks().check(candidate, volume, mount);
}

std::expected<Plan, std::string> build_plan(std::string_view source,
                                            const std::optional<Preset>& preset) {
  if (auto valid = check_inputs(source, preset); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  // Held until the build ends, on every way out, so that no link can take
  // the source folder's place while it is listed.
  std::vector<Path> created;
  auto chain = secure_folder_chain(source, false, created);
  if (!chain) return std::unexpected(std::move(chain.error()));

  auto display = canonical_path(source);
  if (!display) return std::unexpected(std::move(display.error()));

  FolderListing listing = read_folder_listing(*display);
  if (!listing.failure.empty()) return std::unexpected(std::move(listing.failure));
  std::vector<ListedItem> items = sort_listed_names(std::move(listing.names), listing.regular);

  // Year and month folders follow the time zone as it is now.
  ::tzset();
  auto source_information = read_file_information(chain->folder());
  if (!source_information) return std::unexpected(std::move(source_information.error()));
  BuildState build{
      *display, chain->folder(), source_information->mount, preset ? &*preset : nullptr, {}, {}};
  Plan plan;
  plan.source = *display;
  plan.entries.reserve(items.size());
  build.names.reserve(items.size());
  // Held for this build only, so that no descriptor outlives it.
  const UniqueFd descriptors = open_descriptor_folder();
  for (const ListedItem& item : items) {
    // A plain file that the listing gave as one is read with a single open,
    // which is its metadata read and its identity probe at once; any other
    // item, or a file that is not plain by then, goes through both steps.
    const bool valid_name = is_valid_unicode(item.name);
    std::optional<FileInformation> plain;
    if (item.regular && valid_name) {
      plain = probe_plain_file(chain->folder(), item.name, descriptors);
    }
    uint64_t size = 0;
    if (plain) {
      size = plain->identity.size;
    } else {
      auto metadata = read_listed_metadata(listing, item.name);
      if (!metadata) return std::unexpected(std::move(metadata.error()));
      if (metadata->directory) {
        ++plan.folders;
        continue;
      }
      size = metadata->size;
    }
    Entry& entry = add_entry(plan, *display, item.name, size);
    classify(entry, item.name, valid_name, plain ? &plain->identity : nullptr, build);
  }
  plan.id = new_plan_id();
  plan.created = unix_now_secs();
  plan.preset = preset;
  release_folder_chain(std::move(*chain));
  return plan;
}

}  // namespace zelk
