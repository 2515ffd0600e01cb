// Text of paths and the POSIX path grammar: lossy text, components, joining
// and parents. Pure functions; safe on any thread.
//
// A path is a byte string in the system's own form (zelk::Path); it need not
// be valid UTF-8. Every text rule, comparison and shown path works on its
// lossy text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/identity.h"

namespace zelk {

// `bytes` as UTF-8 in which every maximal subpart of an ill-formed sequence
// is replaced by one U+FFFD (the Unicode "maximal subpart" practice): valid
// text comes back unchanged, "a\xF0\x9F\x98b" gives "a\uFFFDb", "\xC0\xAF"
// gives two replacement characters.
std::string lossy_text(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 throughout.
bool is_valid_unicode(std::string_view bytes);

// The components of a POSIX path after its root: separators ("/", repeated
// or trailing) and "." components are dropped, ".." is kept as a component.
// The root itself is not a component: "/" gives none, "/a//./b/" gives
// {"a", "b"}, "a/../b" gives {"a", "..", "b"}. The views point into `path`.
std::vector<std::string_view> path_components(std::string_view path);

// Calls `visit` with each component path_components would give, in order,
// without collecting them: a path of a million components costs no list.
template <typename Visit>
void for_each_path_component(std::string_view path, Visit visit) {
  size_t at = 0;
  while (at < path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") visit(part);
    at = end + 1;
  }
}

// True when `path` begins with "/".
bool is_absolute_path(std::string_view path);

// `base` and `name` joined with one "/" between them (none added when `base`
// is empty or already ends in "/"). An absolute `name` replaces `base`, as
// it would when the system resolves it.
Path join_path(std::string_view base, std::string_view name);

// The path text before its last component, with the separators and "."
// components between them dropped: "/a/b", "/a/b/" and "/a/b/." give "/a",
// "/a" gives "/", "a" gives "" and "/a/.." gives "/a" (text, not resolved).
// None for the root and for "". The view points into `path`.
std::optional<std::string_view> parent_path(std::string_view path);

// The last component when it is a name: "/a/b/" gives "b"; none for the
// root, for "" and when the last component is "..".
std::optional<std::string_view> file_name(std::string_view path);

// The extension of a file name: the text after its last ".", as it stands
// (not lower-cased). None for a name without a dot, one whose only dot is its
// first character (.gitignore), and ".."; an empty text for a name that ends
// in a dot.
std::optional<std::string_view> name_extension(std::string_view name);

}  // namespace zelk
