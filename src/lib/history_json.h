// The JSON form of the history: the `history` answer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "journal/replay.h"

namespace zelk {

// A compact array of summary objects in list order, each with the keys id,
// source, created, state, moved, skipped, unchanged, failed, undone,
// recoverable, entries. `source` is written as lossy text: a damaged
// journal's stub names the journal file, whose name may not be valid UTF-8,
// and one such file must not hide the whole history. Failure: an entry the
// record writer refuses.
std::expected<std::string, std::string> write_sessions_json(
    std::span<const SessionSummary> sessions);

// The history answer for `history_folder`: byte for byte what
// write_sessions_json writes for list_sessions' list, with the failures of
// either, written one session at a time as its journal is read, so that no
// more than one session's records are held beside the answer.
std::expected<std::string, std::string> write_history_json(const Path& history_folder);

// The light listing of `history_folder`: the same sessions in the same
// order as the history answer, each a compact object with the keys id,
// source, created, state, moved, skipped, unchanged, failed, undone,
// recoverable and entryCount, the length of that session's entries there.
std::expected<std::string, std::string> write_session_list_json(const Path& history_folder);

// One slice of a session's entries: a compact object with the keys total
// (how many the session holds), start (as given) and entries (the slice, as
// the history answer writes them). Failure: an entry the record writer
// refuses.
std::expected<std::string, std::string> write_session_slice_json(SessionSlice&& slice,
                                                                 uint64_t start);

}  // namespace zelk
