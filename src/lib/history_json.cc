#include "lib/history_json.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "records/record_fields.h"
#include "records/record_json.h"

namespace zelk {

// The members every session object begins with, whether its entries follow
// or only their number.
constexpr std::tuple k_summary_figures{
    json_detail::field("id", &SessionSummary::id),
    json_detail::field<json_detail::As::lossy_path>("source", &SessionSummary::source),
    json_detail::field("created", &SessionSummary::created),
    json_detail::field("state", &SessionSummary::state),
    json_detail::field("moved", &SessionSummary::moved),
    json_detail::field("skipped", &SessionSummary::skipped),
    json_detail::field("unchanged", &SessionSummary::unchanged),
    json_detail::field("failed", &SessionSummary::failed),
    json_detail::field("undone", &SessionSummary::undone),
    json_detail::field("recoverable", &SessionSummary::recoverable),
};

template <>
struct json_detail::Fields<SessionSummary> {
  static constexpr auto list =
      std::tuple_cat(k_summary_figures, std::tuple{field("entries", &SessionSummary::entries)});
};

// A session as the light listing gives it: its summary, whose entries are
// not read, with their number in their place.
struct ListedSession : SessionSummary {
  uint64_t entry_count = 0;
};

template <>
struct json_detail::Fields<ListedSession> {
  static constexpr auto list = std::tuple_cat(
      k_summary_figures, std::tuple{field("entryCount", &ListedSession::entry_count)});
};

// A slice of one session's entries, as session_entries answers it.
struct SliceAnswer {
  uint64_t total = 0;
  uint64_t start = 0;
  std::vector<Entry> entries;
};

template <>
struct json_detail::Fields<SliceAnswer> {
  static constexpr std::tuple list{
      field("total", &SliceAnswer::total),
      field("start", &SliceAnswer::start),
      field("entries", &SliceAnswer::entries),
  };
};

namespace {

// What one summary object takes besides its texts and its entries.
constexpr size_t k_session_frame = 512;

size_t session_json_size(const SessionSummary& session) {
  return k_session_frame + session.id.size() + session.source.size() +
         word_text(session.state).size() + entries_json_size(session.entries);
}

JsonWriteResult write_session_json(JsonWriter& out, const SessionSummary& session) {
  return json_detail::write_record(out, session);
}

}  // namespace

std::expected<std::string, std::string> write_session_list_json(const Path& history_folder) {
  auto sessions = list_session_figures(history_folder);
  if (!sessions) return std::unexpected(std::move(sessions.error()));
  size_t size = 256;
  for (const SessionFigures& figures : *sessions) size += session_json_size(figures.summary);
  JsonWriter out(JsonStyle::compact, size);
  out.begin_array();
  for (SessionFigures& figures : *sessions) {
    const ListedSession listed{std::move(figures.summary), figures.entry_count};
    if (auto written = json_detail::write_record(out, listed); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  out.end_array();
  return out.take();
}

std::expected<std::string, std::string> write_session_slice_json(SessionSlice&& slice,
                                                                 uint64_t start) {
  const SliceAnswer answer{
      .total = slice.total, .start = start, .entries = std::move(slice.entries)};
  JsonWriter out(JsonStyle::compact, k_session_frame + entries_json_size(answer.entries));
  if (auto written = json_detail::write_record(out, answer); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out.take();
}

std::expected<std::string, std::string> write_sessions_json(
    std::span<const SessionSummary> sessions) {
  // Sized once for every session's entries, so that a history of large
  // sessions is never regrown entry by entry.
  size_t size = 256;
  for (const SessionSummary& session : sessions) size += session_json_size(session);
  JsonWriter out(JsonStyle::compact, size);
  out.begin_array();
  for (const SessionSummary& session : sessions) {
    if (auto written = write_session_json(out, session); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  out.end_array();
  return out.take();
}

std::expected<std::string, std::string> write_history_json(const Path& history_folder) {
  // Each session is written as soon as its journal has been read, in the
  // folder's order, and let go: a large session's entries are never kept
  // beside the answer of the sessions before it. Where each one's object
  // lies is kept with its time, and the objects are put newest first at the
  // end, which mostly finds them in that order already.
  struct Written {
    uint64_t created;
    size_t begin;  // at the comma before the object, from the second on
    size_t end;
  };
  std::vector<Written> written;
  JsonWriter out(JsonStyle::compact);
  out.begin_array();
  std::optional<std::string> failure;
  auto listed = each_session(history_folder, [&](SessionSummary session) {
    // Every journal is still read after a session that cannot be written:
    // the answer is the failure, but each journal is read, and a torn one
    // repaired, as it would be otherwise.
    if (failure) return;
    out.reserve_more(session_json_size(session));
    const size_t begin = out.view().size();
    if (auto done = write_session_json(out, session); !done) {
      failure = std::move(done.error());
      return;
    }
    written.push_back({session.created, begin, out.view().size()});
  });
  if (!listed) return std::unexpected(std::move(listed.error()));
  if (failure) return std::unexpected(std::move(*failure));

  std::vector<size_t> order(written.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return written[a].created > written[b].created; });
  if (std::is_sorted(order.begin(), order.end())) {
    out.end_array();
    return out.take();
  }
  const std::string& unordered = out.view();
  std::string answer;
  answer.reserve(unordered.size() + 2);
  answer += '[';
  for (const size_t at : order) {
    const size_t begin = written[at].begin + (unordered[written[at].begin] == ',' ? 1 : 0);
    if (answer.size() > 1) answer += ',';
    answer.append(unordered, begin, written[at].end - begin);
  }
  answer += ']';
  return answer;
}

}  // namespace zelk
