// bootstrap, save_settings and reveal.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>
#include <utility>

#include "lib/commands.h"
#include "lib/known_folders.h"
#include "platform/folder_path.h"
#include "platform/path_text.h"
#include "platform/system_error.h"
#include "records/preset_validation.h"
#include "records/record_json.h"
#include "records/settings_file.h"

extern char** environ;

namespace zelk::commands {

InvokeReply bootstrap(State& state) {
  auto downloads = known_folder_path(KnownFolder::downloads);
  if (!downloads) return std::unexpected(std::move(downloads.error()));
  auto desktop = known_folder_path(KnownFolder::desktop);
  if (!desktop) return std::unexpected(std::move(desktop.error()));
  auto settings = load_settings(state.data_dir);
  if (!settings) return std::unexpected(std::move(settings.error()));

  JsonWriter out(JsonStyle::compact, 512);
  out.begin_object();
  out.key("downloads");
  out.text(*downloads);
  out.key("desktop");
  out.text(*desktop);
  out.key("settings");
  write_settings_object_json(out, *settings);
  out.key("data_path");
  out.text(lossy_text(state.data_dir));
  out.key("interrupted");
  out.u64(state.interrupted);
  out.end_object();
  return out.take();
}

InvokeReply save_settings(State& state, const Arguments& args) {
  auto settings = args.settings("settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto guard = begin_operation(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto valid = validate_settings(*settings); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (auto stored = store_settings(state.data_dir, *settings); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return null_answer();
}

InvokeReply reveal(const Arguments& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto valid = validate_folder_path(*path); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  struct stat metadata;
  if (::stat(path->c_str(), &metadata) != 0 || !S_ISDIR(metadata.st_mode)) {
    return std::unexpected(std::string("Folder is no longer available"));
  }

  // The path is its own argument, never shell text, and validation has made
  // it absolute, so it cannot be taken for an option either.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), path->data(), nullptr};
  pid_t child = 0;
  if (int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
      error != 0) {
    return std::unexpected(system_error_text(error));
  }
  // The file manager lives on by itself; only its exit status is collected,
  // so no zombie stays behind.
  try {
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    // Without a thread to wait for it the finished child stays a zombie
    // until the program ends; the folder was opened all the same.
  }
  return null_answer();
}

}  // namespace zelk::commands
