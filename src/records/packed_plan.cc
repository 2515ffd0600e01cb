/*
 * Holds a Plan's entries as one byte string instead of Entry objects, with the rest of the plan
 * kept in header_. The constructor encodes the entries in order. It interns folders, categories,
 * reasons and status words into shared_texts_ by index, and releases each entry once written.
 * each_entry decodes in the same order into one reused Entry and passes it to a visitor; unpack
 * uses it to rebuild the plan and write_json to stream the plan's JSON. The encoder, Reader and
 * packed_size must agree field by field; values are copied by memcpy in host byte order.
 */
#include "records/packed_plan.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "records/record_json.h"

namespace zelk {
namespace {

// An entry's bytes: id, size, flags, the identity when it has one, then the
// texts, each a 32-bit length and its bytes, or a 32-bit index into the
// shared texts. A path is its folder, a shared text (the entries of a plan
// lie in a handful of folders), and its last name: the entry's own name,
// marked by `same_as_name`, or a text of its own. A path without a "/" is
// `no_folder` and then its whole text.
enum Flags : uint8_t { has_destination = 1, has_identity = 2, collided = 4 };
// no_folder and same_as_name share a value but fill different slots: the folder index and the last
// name's length. They are never compared with each other.
constexpr uint32_t no_folder = UINT32_MAX;
constexpr uint32_t same_as_name = UINT32_MAX;

struct PathParts {
  std::optional<std::string_view> folder;
  std::string_view last;
};

// The split is at the last slash. "a/b/c" gives folder "a/b" and last "c"; "/x" gives an empty but
// present folder.
PathParts path_parts(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::nullopt, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The bytes a path takes, its folder's index included.
size_t path_size(std::string_view path, std::string_view name) {
  const PathParts parts = path_parts(path);
  // Two 32-bit words: the folder index, and either the same_as_name marker or the length. With no
  // folder, last is the whole path, so the second return also counts the no_folder word and the
  // length.
  if (parts.folder && parts.last == name) return 2 * sizeof(uint32_t);
  return 2 * sizeof(uint32_t) + parts.last.size();
}

// is_transparent together with equal_to<> lets find take a string_view without building a
// std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  // Values are copied bytewise, so the output has no alignment needs.
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  template <class T>
  T get() {
    T value;
    // Reads assume the layout the constructor wrote, in the same order.
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

  void text(std::string& into) {
    const auto size = get<uint32_t>();
    into.assign(bytes_.data() + at_, size);
    at_ += size;
  }

  void path(std::string& into, std::string_view name, const std::vector<std::string>& shared) {
    const auto folder = get<uint32_t>();
    if (folder == no_folder) {
      text(into);
      return;
    }
    into.assign(shared[folder]);
    into += '/';
    const auto size = get<uint32_t>();
    // Here the length slot holds the marker, meaning the last name equals the entry's name.
    if (size == same_as_name) {
      into.append(name);
    } else {
      into.append(bytes_.data() + at_, size);
      at_ += size;
    }
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The exact size of the packed entries, so that the buffer is neither
// regrown nor cut to size.
size_t packed_size(const std::vector<Entry>& entries) {
  // The four fixed words are the name length and the category, reason and status indices. Example:
  // name "a.txt", source "docs/a.txt", no identity and no destination take 33 + 5 + 8 = 46 bytes.
  constexpr size_t fixed = 2 * sizeof(uint64_t) + sizeof(uint8_t) + 4 * sizeof(uint32_t);
  constexpr size_t identity = sizeof(uint32_t) + 3 * sizeof(uint64_t);
  size_t size = 0;
  for (const Entry& entry : entries) {
    size += fixed + entry.name.size() + path_size(entry.source, entry.name) +
            (entry.identity ? identity : 0) +
            (entry.destination ? path_size(*entry.destination, entry.name) : 0);
  }
  return size;
}

}  // namespace

PackedPlan::PackedPlan(Plan plan) {
  // The entries are taken out first, so header_ keeps the rest of the plan.
  std::vector<Entry> entries = std::move(plan.entries);
  header_ = std::move(plan);
  count_ = entries.size();
  // The JSON size is measured while the entries still exist, for write_json's later reserve.
  json_size_ = entries_json_size(entries);
  bytes_.reserve(packed_size(entries));
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> shared;
  const auto share = [&](std::string_view text) {
    auto known = shared.find(text);
    if (known == shared.end()) {
      // Each new text's index is its position in shared_texts_, so shared_texts_[i] decodes index
      // i.
      known = shared.emplace(std::string(text), static_cast<uint32_t>(shared_texts_.size())).first;
      shared_texts_.push_back(known->first);
    }
    put(bytes_, known->second);
  };
  const auto put_path = [&](std::string_view path, std::string_view name) {
    const PathParts parts = path_parts(path);
    if (!parts.folder) {
      put(bytes_, no_folder);
      put_text(bytes_, path);
      return;
    }
    share(*parts.folder);
    if (parts.last == name) {
      put(bytes_, same_as_name);
    } else {
      put_text(bytes_, parts.last);
    }
  };
  for (Entry& entry : entries) {
    // Ready ids are collected here, because the entries are released as they are packed.
    if (entry.status == EntryStatus::ready) ready_ids_.push_back(entry.id);
    put(bytes_, entry.id);
    put(bytes_, entry.size);
    put(bytes_, static_cast<uint8_t>((entry.destination ? has_destination : 0) |
                                     (entry.identity ? has_identity : 0) |
                                     (entry.collision ? collided : 0)));
    if (entry.identity) {
      put(bytes_, entry.identity->volume);
      put(bytes_, entry.identity->index);
      put(bytes_, entry.identity->size);
      put(bytes_, entry.identity->modified);
    }
    put_text(bytes_, entry.name);
    put_path(entry.source, entry.name);
    if (entry.destination) put_path(*entry.destination, entry.name);
    share(entry.category);
    share(entry.reason);
    // The status is stored as its word text and decoded with entry_status_from_text.
    std::string status(word_text(entry.status));
    share(status);
    // Each entry goes as soon as it is packed, so that the plan and its
    // packed form are never both whole at once.
    entry = Entry();
  }
  shared_texts_.shrink_to_fit();
  ready_ids_.shrink_to_fit();
}

template <class Visit>
std::expected<void, std::string> PackedPlan::each_entry(Visit visit) const {
  Reader in(bytes_);
  // One Entry is reused for every step, so its strings keep their capacity. The visitor sees the
  // same object, overwritten on the next step.
  Entry entry;
  for (size_t i = 0; i < count_; ++i) {
    entry.id = in.get<uint64_t>();
    entry.size = in.get<uint64_t>();
    const auto flags = in.get<uint8_t>();
    entry.collision = (flags & collided) != 0;
    if ((flags & has_identity) != 0) {
      Identity identity;
      identity.volume = in.get<uint32_t>();
      identity.index = in.get<uint64_t>();
      identity.size = in.get<uint64_t>();
      identity.modified = in.get<uint64_t>();
      entry.identity = identity;
    } else {
      entry.identity.reset();
    }
    in.text(entry.name);
    in.path(entry.source, entry.name, shared_texts_);
    if ((flags & has_destination) != 0) {
      // The destination is created only when absent, so the string from an earlier entry is
      // reused.
      if (!entry.destination) entry.destination.emplace();
      in.path(*entry.destination, entry.name, shared_texts_);
    } else {
      entry.destination.reset();
    }
    entry.category = shared_texts_[in.get<uint32_t>()];
    entry.reason = shared_texts_[in.get<uint32_t>()];
    entry.status = entry_status_from_text(shared_texts_[in.get<uint32_t>()]);
    // The first failing visit stops the walk, and its error is returned.
    if (auto visited = visit(entry); !visited) return visited;
  }
  return {};
}

Plan PackedPlan::unpack() const {
  Plan plan = header_;
  plan.entries.reserve(count_);
  (void)each_entry([&](const Entry& entry) -> std::expected<void, std::string> {
    plan.entries.push_back(entry);
    return {};
  });
  return plan;
}

std::expected<std::string, std::string> PackedPlan::write_json() const {
  JsonWriter out(JsonStyle::compact, plan_json_reserve(header_, json_size_));
  auto written = write_plan_json(out, header_, [&](JsonWriter& into) -> JsonWriteResult {
    into.key("entries");
    into.begin_array();
    // Entries are written one at a time, straight from the bytes, without rebuilding the entry
    // vector.
    if (auto each = each_entry([&](const Entry& entry) { return write_entry_json(into, entry); });
        !each) {
      return each;
    }
    into.end_array();
    return {};
  });
  // The only failure comes from a path that is not valid UTF-8.
  if (!written) return std::unexpected(std::move(written.error()));
  return out.take();
}

}  // namespace zelk
