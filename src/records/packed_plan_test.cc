/*
 * Checks that a PackedPlan gives back what it was built from. Each case packs a plan, then
 * compares the unpacked plan, the entry count, the ready ids and the JSON text with those of the
 * plan itself. The result of write_plan_json on the original plan is the yardstick, its failure
 * text included. The two helpers give every entry the same folder and category, so the cases
 * differ only in the fields they change.
 */
#include "records/packed_plan.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "records/record_json.h"

namespace zelk {
namespace {

// Used for ids, sizes and identity fields, so packing must keep all 64 bits of each.
constexpr uint64_t max64 = std::numeric_limits<uint64_t>::max();

// Each ready entry gets the same reason text, and any other entry gets one that names its file.
// The size equals the id, so id 0 also gives a size of 0.
Entry entry_of(uint64_t id, std::string name, std::string status) {
  Entry entry;
  entry.id = id;
  entry.name = name;
  entry.source = "/home/u/Downloads/" + name;
  entry.category = "Documents";
  entry.reason = status == "ready" ? "Quick tidy · Documents" : "Unavailable or in use: " + name;
  entry.status = entry_status_from_text(std::move(status));
  entry.size = id;
  return entry;
}

Plan plan_of(std::vector<Entry> entries) {
  Plan plan;
  plan.id = "4242-1700000000000000000";
  plan.source = "/home/u/Downloads";
  plan.created = 1700000000;
  plan.entries = std::move(entries);
  plan.folders = 2;
  return plan;
}

// A kept plan comes back whole, and its answer is the plan's own text byte
// for byte, failure included.
TEST(PackedPlan, GivesBackThePlanAndItsAnswer) {
  Entry ready = entry_of(0, "a.pdf", "ready");
  ready.destination = "/home/u/Downloads/Documents/a (2).pdf";
  ready.identity = Identity{std::numeric_limits<uint32_t>::max(), max64, 0, max64};
  ready.collision = true;
  Entry skipped = entry_of(max64, "tab\there \"quoted\".pdf", "skipped");
  // Every text is empty at once. Its reason still names the (empty) file, since its status text is
  // not "ready".
  Entry empty_texts = entry_of(7, "", "");
  empty_texts.source.clear();
  empty_texts.category.clear();
  empty_texts.destination = "";
  Entry not_utf8 = entry_of(8, "b.pdf", "ready");
  not_utf8.destination = "/home/u/Downloads/Documents/\xff.pdf";

  // Paths are kept as a folder and a last name: every way the two can
  // relate to the entry's name comes back as it was.
  std::vector<Entry> odd_paths;
  // Covers a root folder, no folder at all, a name that differs only in case, trailing and doubled
  // slashes, a backslash, and folder bytes that are not UTF-8.
  for (const auto& [source, destination] : std::initializer_list<std::pair<Path, Path>>{
           {"/a.pdf", "/Documents/a.pdf"},
           {"a.pdf", "a.pdf"},
           {"/home/u/Downloads/A.PDF", "/home/u/Downloads/Documents/a (3).pdf"},
           {"/home/u/Downloads/", "//"},
           {"/home/u/Downloads/a.pdf/", "/home/u/a.pdf/a.pdf"},
           {"/x/\xff\xfe/a.pdf", "/x/Documents\\a.pdf"},
       }) {
    Entry entry = entry_of(odd_paths.size(), "a.pdf", "ready");
    entry.source = source;
    entry.destination = destination;
    odd_paths.push_back(entry);
  }
  Plan with_preset = plan_of({ready, skipped});
  with_preset.preset = Preset{};
  with_preset.preset->id = "p";
  with_preset.preset->exclusions = {"*.tmp"};
  // The ready entry appears twice, so its id 0 is listed twice. The skipped entry's id is left
  // out.
  Plan undo = plan_of({skipped, ready, ready, empty_texts});
  undo.undo_session = "4242-1";
  struct Case {
    const char* what;
    Plan plan;
    std::vector<uint64_t> ready;
  };
  const Case cases[] = {
      {"no entries", plan_of({}), {}},
      {"a preset", with_preset, {0}},
      {"an undo plan with shared and empty texts", undo, {0, 0}},
      {"a destination that is not UTF-8", plan_of({ready, not_utf8}), {0, 8}},
      {"paths in odd places", plan_of(odd_paths), {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    // The constructor takes its plan by value, so c.plan is copied and stays whole for the
    // comparisons below.
    const PackedPlan packed(c.plan);
    EXPECT_EQ(packed.unpack(), c.plan) << c.what;
    EXPECT_EQ(packed.entry_count(), c.plan.entries.size()) << c.what;
    EXPECT_EQ(std::vector<uint64_t>(packed.ready_ids().begin(), packed.ready_ids().end()), c.ready)
        << c.what;
    EXPECT_EQ(packed.write_json(), write_plan_json(c.plan)) << c.what;
  }
}

}  // namespace
}  // namespace zelk
