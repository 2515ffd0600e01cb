// Driving the command router as the window shell does: one request, one
// answer, waited for when the command answers from a worker.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "records/json_writer.h"
#include "support/scoped_temp_dir.h"

namespace zelk::testing {

// The answer of one request, as the page would get it.
inline InvokeReply invoke(const std::shared_ptr<State>& state, std::string_view command,
                          std::string_view args_json = "{}") {
  auto answer = std::make_shared<std::promise<InvokeReply>>();
  std::future<InvokeReply> future = answer->get_future();
  handle_invoke(state, command, args_json,
                [answer](InvokeReply reply) { answer->set_value(std::move(reply)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << command << " was never answered";
    return std::unexpected(std::string("no answer"));
  }
  return future.get();
}

// `text` as a JSON string, for building payloads.
inline std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// The refusal text, or "" for an answer.
inline std::string error_of(const InvokeReply& reply) { return reply ? "" : reply.error(); }

// An environment variable set (or unset) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A file old enough for the planner's "modified in the last 5 seconds" rule.
inline void write_settled(const std::string& path, std::string_view contents = "x") {
  write_file(path, contents);
  const time_t hour_ago = ::time(nullptr) - 3600;
  timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline bool exists(const std::string& path) {
  struct stat metadata;
  return ::lstat(path.c_str(), &metadata) == 0;
}

}  // namespace zelk::testing
