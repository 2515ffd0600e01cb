// Free destination names for one plan: which destination folders have been
// looked at, which full paths count as taken, and the numbered names tried
// when a name is taken. One object per build, used on its thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "records/records.h"

namespace zelk {

// The path's lossy text, lower-cased by the Unicode rules. Every path
// comparison of the planner compares these texts exactly; nothing else is
// normalised (a repeated "/" makes a different key).
std::string lowercase_path_text(std::string_view path);

// lowercase_path_text(a) == lowercase_path_text(b), without making either
// text when both are ASCII.
bool same_lowercase_path_text(std::string_view a, std::string_view b);

// "{stem} ({counter}){.extension}": the name before its last dot, the
// counter, then "." and the extension; the whole name and no extension part
// when it has none (README (2), .env (2), archive.tar (2).gz).
Path numbered_name(std::string_view name, uint64_t counter);

// What the search for a free name found.
struct FreeName {
  std::optional<Path> destination;  // set when a free name was found
  bool collision = false;           // a numbered name was built
  std::string failure;              // why none was found, when none was
};

class DestinationNames {
 public:
  // The first time `folder` is asked about, marks it as looked at and, when
  // it exists (following links), adds every item in it to the taken paths.
  // A failure to list it is returned as its system text; the items read
  // before it stay taken and the folder is not listed again. A folder that
  // does not exist is taken as empty.
  std::expected<void, std::string> list_once(const Path& folder);

  // The first of `name`, then name (2) to name (99,999), in `folder` that is
  // neither taken nor found on disk (by an existence test that counts any
  // item at the path, a link included, and that a folder list_once found
  // missing needs for none of its names); it becomes taken. Otherwise the
  // failure is "Too many filename collisions" or the existence test's text.
  FreeName claim_free_name(const Path& folder, std::string_view name);

  // The same with the existence test of a name in `folder` left to
  // `taken`, which answers as path_taken would for folder joined with it
  // (the planner looks names up from the folder it holds open).
  using NameTaken = std::function<std::expected<bool, std::string>(std::string_view name)>;
  FreeName claim_free_name(const Path& folder, std::string_view name, const NameTaken& taken);

  // Room for about `paths` taken paths without rehashing.
  void reserve(size_t paths) { planned_paths_.reserve(paths); }

  // Counts `path` as taken.
  void mark_taken(std::string_view path);

 private:
  std::unordered_set<std::string> listed_folders_;
  // The folders asked about, by their exact text.
  std::unordered_set<Path> asked_folders_;
  // Folders list_once found missing, by their exact text: another spelling
  // of a name may be a folder of its own.
  std::unordered_set<Path> missing_folders_;
  // Adds `path` (a lower-cased text) to the taken paths.
  void take(std::string_view path);
  // The same for a `path` known not to be taken yet.
  void take_new(std::string_view path);

  // The taken paths live as long as the build and are many: they, their
  // texts and the set's nodes are kept together in large blocks of their
  // own, given back whole when the build ends, rather than strewn among the
  // plan's entries where their freed memory could not go back.
  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_set<std::string_view> planned_paths_{&arena_};
};

}  // namespace zelk
