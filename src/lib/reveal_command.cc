// reveal: opens a folder in the user's file manager.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>
#include <utility>

#include "lib/commands.h"
#include "platform/folder_path.h"
#include "platform/listing.h"
#include "platform/system_error.h"

extern char** environ;

namespace zelk::commands {

InvokeReply reveal(const Arguments& args) {
  auto path = args.text("path");
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto valid = validate_folder_path(*path); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (item_kind(*path, LinkAtEnd::followed) != ItemKind::folder) {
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
