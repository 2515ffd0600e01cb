#include "shell/main_thread_reply.h"

#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace zelk {
namespace {

struct Delivery {
  std::function<void(InvokeReply)> deliver;
  InvokeReply reply;
};

gboolean run_delivery(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  const std::string& text = delivery->reply ? *delivery->reply : delivery->reply.error();
  const bool large = text.size() >= 1024 * 1024;
  delivery->deliver(std::move(delivery->reply));
  // A large answer (the plan of a big folder) was built on a pool worker and
  // is freed here, after that worker handed its freed memory back: without
  // this its tens of megabytes stay with the worker until its next job.
  if (large) ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

void hand_to_main(std::function<void(InvokeReply)> deliver, InvokeReply reply) {
  // Runs at once on the main thread; otherwise queued there, and the
  // Delivery, with whatever `deliver` owns, is freed there too.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_delivery,
                             new Delivery{std::move(deliver), std::move(reply)}, free_delivery);
}

class Once {
 public:
  explicit Once(std::function<void(InvokeReply)> deliver) : deliver_(std::move(deliver)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() {
    if (!answered_.exchange(true)) {
      hand_to_main(std::move(deliver_),
                   std::unexpected(std::string("The request ended without an answer")));
    }
  }

  void answer(InvokeReply reply) {
    if (answered_.exchange(true)) return;
    hand_to_main(std::move(deliver_), std::move(reply));
  }

 private:
  std::atomic<bool> answered_{false};
  std::function<void(InvokeReply)> deliver_;
};

}  // namespace

Responder reply_on_main_thread(std::function<void(InvokeReply)> deliver) {
  auto once = std::make_shared<Once>(std::move(deliver));
  return [once](InvokeReply reply) { once->answer(std::move(reply)); };
}

}  // namespace zelk
