// The page's road to the core inside the window: a user script that defines
// window.__ZELK_IPC__ in the app's own top frame, and the script-message
// handler that receives its requests, checks their key and passes them on.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace zelk {

// The script injected at document start. It captures the message handler
// and `key` in its closure and defines a frozen, non-configurable
// window.__ZELK_IPC__ whose invoke(command, args) resolves with the parsed
// JSON answer or rejects with the refusal's text.
// `receiver` is the name of the page's receiver of large answers.
std::string bridge_script(std::string_view key, std::string_view receiver);

// The message handler's name, window.webkit.messageHandlers.<name>.
inline constexpr const char* bridge_handler_name = "zelk";

struct BridgeState;

// One pending page call. Main thread only; answering twice is ignored.
// With the bridge of a view (attach_page_bridge_view), a large answer is
// run in the page first and the reply only names it.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, BridgeState* bridge = nullptr);
  ~PageReply();
  PageReply(PageReply&& other) noexcept;
  PageReply& operator=(PageReply&&) = delete;
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(const InvokeReply& answer);

 private:
  struct Delivery;
  void send_text(GBytes* bytes, bool large);
  void deliver(const std::string& json);
  static void delivered(GObject* view, GAsyncResult* result, gpointer data);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  BridgeState* bridge_;
};

// Where admitted requests go: plugin commands (names beginning "plugin:")
// and everything else.
struct BridgeRoutes {
  std::function<void(std::string_view command, std::string_view args_json, PageReply reply)> plugin;
  std::function<void(std::string_view command, std::string_view args_json, Responder respond)> core;
};

// Installs the script for pages of `origin` ("zelk://localhost") and the
// handler on `manager`. `key` and `routes` must outlive the manager.
void install_page_bridge(WebKitUserContentManager* manager, std::string_view origin,
                         const std::string& key, const BridgeRoutes& routes);

// The view whose page large answers are run in; until it is attached,
// every answer travels in its reply.
void attach_page_bridge_view(WebKitUserContentManager* manager, WebKitWebView* view);

}  // namespace zelk
