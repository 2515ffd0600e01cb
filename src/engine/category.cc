#include "engine/category.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/path_text.h"

namespace zelk {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale's case map: language-neutral full mappings. ICU allows one
// map to be used from several threads as long as nobody changes it.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

struct CategoryRow {
  std::string_view name;
  std::array<std::string_view, 15> extensions;
};

constexpr std::array<CategoryRow, 6> k_categories = {{
    {"Images",
     {"jpg", "png", "gif", "svg", "bmp", "ico", "tif", "jpeg", "webp", "heic", "tiff", "avif"}},
    {"Videos", {"mp4", "mov", "mkv", "avi", "m4v", "wmv", "webm"}},
    {"Documents",
     {"pdf", "doc", "xls", "ppt", "txt", "csv", "rtf", "odt", "ods", "md", "docx", "xlsx", "pptx",
      "epub", "json"}},
    {"Applications", {"exe", "msi", "msix", "appx", "msixbundle"}},
    {"Archives", {"zip", "rar", "tar", "bz2", "7z", "gz", "xz"}},
    {"Audio", {"mp3", "wav", "aac", "ogg", "m4a", "flac", "opus", "aiff"}},
}};

// The category of every name the table does not place.
constexpr std::string_view k_other_category = "Other";

}  // namespace

std::string lowercase_text(std::string_view text) {
  std::string lower(text);
  bool ascii = true;
  for (char& c : lower) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // ASCII maps to ASCII with no context, so most names never reach ICU.
  if (ascii) return lower;

  const UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > INT32_MAX / 4) return std::string(text);
  // Full mappings can grow a character to three; one retry with ICU's own
  // answer covers anything longer.
  lower.resize(text.size() * 3 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map, lower.data(), static_cast<int32_t>(lower.size()),
                                          text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.resize(static_cast<size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    lower.resize(static_cast<size_t>(length));
    return lower;
  }
  return std::string(text);
}

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowercase_lossy_text(std::string_view bytes) {
  // Valid text is its own lossy text; most names skip the copy.
  return is_valid_unicode(bytes) ? lowercase_text(bytes) : lowercase_text(lossy_text(bytes));
}

std::string_view category_for_name(std::string_view name) {
  std::string extension = lowercase_text(name_extension(name).value_or(""));
  if (!extension.empty()) {
    for (const CategoryRow& row : k_categories) {
      for (std::string_view known : row.extensions) {
        if (!known.empty() && known == extension) return row.name;
      }
    }
  }
  return k_other_category;
}

std::vector<std::string_view> category_names() {
  std::vector<std::string_view> names;
  names.reserve(k_categories.size() + 1);
  for (const CategoryRow& row : k_categories) names.push_back(row.name);
  names.push_back(k_other_category);
  return names;
}

}  // namespace zelk
