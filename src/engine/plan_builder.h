// The planner: the organise plan of one folder, in quick mode or by a
// preset, built without moving, creating or writing anything.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/records.h"

namespace zelk {

// Builds the plan of the top level of `source` (the path exactly as the page
// sent it): one Entry per item that is not a plain sub-folder (sub-folders
// are only counted; links to folders are entries), in name order, each with
// a status ("ready", "skipped" or "unchanged"), a reason and, when ready, a
// free destination. Without a preset every eligible file goes into a
// category folder inside the source; with one, its exclusions and rules
// decide. The whole preview fails, with the message, only when the source or
// the preset is not valid, the source's chain cannot be secured, or the
// source cannot be resolved, listed or its items' metadata read; everything
// else is an entry's reason. The source's chain is held for the whole build.
// Blocking; called by the preview command on a worker thread; keeps no state.
std::expected<Plan, std::string> build_plan(std::string_view source,
                                            const std::optional<Preset>& preset);

// Whether a file could be moved to `candidate` (its full path): the path is
// valid, its nearest existing folder can be secured as a chain and lies on
// the volume `volume` of the file's Identity and on the mount `mount` the
// file was found on (FileInformation::mount: another mount of the same file
// system has the same volume, yet no rename crosses to it). Nothing or one
// message. The missing folders below the nearest existing one are not a
// failure: a run creates them. Blocking; any thread.
std::expected<void, std::string> check_destination(std::string_view candidate, uint32_t volume,
                                                   uint64_t mount);

// Whether `name` (lossy text), lower-cased, is that of a partial download or
// a temporary file: it ends in .crdownload, .part, .partial, .download, .tmp
// or .temp (or is one of these), or begins with "~$".
bool is_partial_name(std::string_view name);

}  // namespace zelk
