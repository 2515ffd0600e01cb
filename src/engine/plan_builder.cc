#include "engine/plan_builder.h"

#include <fmt/format.h>
#include <time.h>

#include <functional>
#include <map>
#include <vector>

#include "engine/category.h"
#include "engine/destination_names.h"
#include "engine/entry_names.h"
#include "engine/plan_time.h"
#include "engine/preset_match.h"
#include "platform/chain.h"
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
// folder's answer is worked out once per build rather than once per entry.
class DestinationChecks {
 public:
  std::expected<void, std::string> check(std::string_view candidate, uint32_t volume) {
    if (auto valid = validate_folder_path(candidate); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
    std::optional<std::string_view> parent = parent_path(candidate);
    if (!parent) return std::unexpected("Missing parent folder");
    auto known = folder_volumes_.find(*parent);
    if (known == folder_volumes_.end()) {
      known = folder_volumes_.emplace(Path(*parent), nearest_folder_volume(*parent)).first;
    }
    if (!known->second) return std::unexpected(known->second.error());
    if (*known->second != volume) {
      return std::unexpected("Cross-drive moves are outside this release");
    }
    return {};
  }

 private:
  // The volume of `folder`, or of its nearest ancestor that exists, read
  // through a secured chain so that no link decides the answer.
  static std::expected<uint32_t, std::string> nearest_folder_volume(std::string_view folder) {
    std::optional<std::string_view> existing = folder;
    while (existing && !metadata_readable(Path(*existing))) {
      existing = parent_path(*existing);
    }
    if (!existing) return std::unexpected("Destination unavailable");

    std::vector<Path> created;
    auto chain = secure_folder_chain(*existing, false, created);
    if (!chain) return std::unexpected(std::move(chain.error()));
    if (chain->empty()) return std::unexpected("Missing folder");
    auto information = read_file_information(chain->folder());
    if (!information) return std::unexpected(std::move(information.error()));
    return information->identity.volume;
  }

  std::map<Path, std::expected<uint32_t, std::string>, std::less<>> folder_volumes_;
};

// What one build shares between its entries.
struct BuildState {
  const Path& display;
  const UniqueFd& source_folder;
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
    entry.status = "unchanged";
    entry.reason = "Matches a preset exclusion";
    return std::nullopt;
  }
  const Rule* rule = find_matching_rule(build.preset->rules, entry.name, identity.size, age);
  if (rule == nullptr) {
    entry.status = "unchanged";
    entry.reason = "No matching rule";
    return std::nullopt;
  }
  entry.reason = fmt::format("Rule: {}", rule->name);
  if (rule->action == "leave") {
    entry.status = "unchanged";
    return std::nullopt;
  }
  Placement placement{rule->destination, entry.reason};
  const std::string& layout = rule->subfolders;
  if (layout == "category" || layout == "categoryDate") {
    placement.folder = join_path(placement.folder, entry.category);
  }
  if (layout == "date" || layout == "categoryDate") {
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
void classify(Entry& entry, std::string_view exact_name, BuildState& build) {
  if (!is_valid_unicode(exact_name)) {
    entry.reason = "Filename contains unsupported Unicode; left in place";
    return;
  }
  // Probed inside the held source folder: the very folder that was listed.
  auto identity = probe_identity_in(build.source_folder, exact_name);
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
  if (auto checked = build.destinations.check(candidate, identity->volume); !checked) {
    entry.reason = std::move(checked.error());
    return;
  }
  if (lowercase_path_text(candidate) == lowercase_path_text(entry.source)) {
    entry.status = "unchanged";
    entry.reason = "Already in the destination";
    return;
  }
  if (auto listed = build.names.list_once(placement->folder); !listed) {
    entry.reason = std::move(listed.error());
    return;
  }
  FreeName free = build.names.claim_free_name(placement->folder, exact_name);
  entry.collision = free.collision;
  if (!free.destination) {
    entry.reason = std::move(free.failure);
    return;
  }
  entry.status = "ready";
  entry.reason = std::move(placement->reason);
  entry.destination = std::move(free.destination);
}

}  // namespace

std::expected<void, std::string> check_destination(std::string_view candidate, uint32_t volume) {
  return DestinationChecks().check(candidate, volume);
}

std::expected<Plan, std::string> build_plan(std::string_view source,
                                            const std::optional<Preset>& preset) {
  if (auto valid = validate_folder_path(source); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (preset) {
    if (auto valid = validate_preset(*preset); !valid) {
      return std::unexpected(std::move(valid.error()));
    }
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
  std::vector<ListedItem> items = sort_listed_names(std::move(listing.names));

  // Year and month folders follow the time zone as it is now.
  ::tzset();
  BuildState build{*display, chain->folder(), preset ? &*preset : nullptr, {}, {}};
  Plan plan;
  plan.source = *display;
  plan.entries.reserve(items.size());
  build.names.reserve(items.size());
  for (const ListedItem& item : items) {
    auto metadata = read_listed_metadata(listing, item.name);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    if (metadata->directory) {
      ++plan.folders;
      continue;
    }
    Entry& entry = plan.entries.emplace_back();
    entry.id = plan.entries.size() - 1;
    entry.name = lossy_text(item.name);
    entry.source = join_path(*display, item.name);
    entry.category = category_for_name(entry.name);
    entry.status = "skipped";
    entry.size = metadata->size;
    classify(entry, item.name, build);
  }
  plan.id = new_plan_id();
  plan.created = unix_now_secs();
  plan.preset = preset;
  release_folder_chain(std::move(*chain));
  return plan;
}

}  // namespace zelk
