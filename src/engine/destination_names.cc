#include "engine/destination_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <expected>

#include "engine/category.h"
#include "platform/listing.h"
#include "platform/path_text.h"

namespace zelk {
namespace {

// Numbered names 2 to 99,999 are tried; the next one is never tried.
constexpr uint64_t k_last_counter = 99'999;

}  // namespace

std::string lowercase_path_text(std::string_view path) { return lowercase_lossy_text(path); }

bool same_lowercase_path_text(std::string_view a, std::string_view b) {
  // Other text can lower-case to another length, or to ASCII (the Kelvin
  // sign to "k"), so it is lower-cased whole.
  if (!is_ascii_text(a) || !is_ascii_text(b)) {
    return lowercase_path_text(a) == lowercase_path_text(b);
  }
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lowercase(x) == ascii_lowercase(y); });
}

Path numbered_name(std::string_view name, uint64_t counter) {
  std::optional<std::string_view> extension = name_extension(name);
  if (!extension) return fmt::format("{} ({})", name, counter);
  std::string_view stem = name.substr(0, name.size() - extension->size() - 1);
  return fmt::format("{} ({}).{}", stem, counter, *extension);
}

std::expected<void, std::string> DestinationNames::list_once(const Path& folder) {
  // Most entries name a folder in the very spelling asked about before.
  if (!asked_folders_.insert(folder).second) return {};
  if (!listed_folders_.insert(lowercase_path_text(folder)).second) return {};
  switch (path_presence(folder)) {
    case PathPresence::readable:
      break;
    case PathPresence::missing:
      // Every name in it is free until the run makes it: only names this
      // plan gives out are taken there, and no name needs a test of its own.
      missing_folders_.insert(folder);
      return {};
    case PathPresence::unreadable:
      return {};
  }
  FolderListing listing = read_folder_listing(folder);
  for (const Path& name : listing.names) mark_taken(join_path(folder, name));
  if (!listing.failure.empty()) return std::unexpected(std::move(listing.failure));
  return {};
}

FreeName DestinationNames::claim_free_name(const Path& folder, std::string_view name) {
  return claim_free_name(folder, name, [&](std::string_view candidate_name) {
    return path_taken(join_path(folder, candidate_name));
  });
}

FreeName DestinationNames::claim_free_name(const Path& folder, std::string_view name,
                                           const NameTaken& taken_name) {
  FreeName result;
  Path candidate_name(name);
  Path candidate = join_path(folder, name);
  const bool missing = missing_folders_.contains(folder);
  for (uint64_t counter = 2;; ++counter) {
    std::string key = lowercase_path_text(candidate);
    if (!planned_paths_.contains(key)) {
      auto taken = missing ? std::expected<bool, std::string>(false) : taken_name(candidate_name);
      if (!taken) {
        result.failure = std::move(taken.error());
        return result;
      }
      if (!*taken) {
        take_new(key);
        result.destination = std::move(candidate);
        return result;
      }
    }
    result.collision = true;
    if (counter > k_last_counter) {
      result.failure = "Too many filename collisions";
      return result;
    }
    candidate_name = numbered_name(name, counter);
    candidate = join_path(folder, candidate_name);
  }
}

void DestinationNames::mark_taken(std::string_view path) { take(lowercase_path_text(path)); }

void DestinationNames::take(std::string_view path) {
  if (!planned_paths_.contains(path)) take_new(path);
}

void DestinationNames::take_new(std::string_view path) {
  auto* bytes = static_cast<char*>(arena_.allocate(path.size() == 0 ? 1 : path.size(), 1));
  std::memcpy(bytes, path.data(), path.size());
  planned_paths_.insert(std::string_view(bytes, path.size()));
}

}  // namespace zelk
