#include "shell/page_bridge.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "records/json_writer.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread_reply.h"
#include "shell/page_reply_text.h"
#include "shell/page_request.h"

namespace zelk {

// Everything the bridge keeps per web view, owned by the content manager.
struct BridgeState {
  const BridgeRoutes* routes;
  const std::string* key;
  // The manager that owns this state; a reply holds it while it waits.
  GObject* manager;
  // The view showing the page; cleared when the view goes.
  WebKitWebView* view = nullptr;
  // The name of the page's receiver of large answers, on its window.
  std::string receiver = "__zelk_answer_" + make_invoke_key();
  uint64_t delivered = 0;
};

namespace {

constexpr const char* k_log_domain = "Zelk-bridge";
constexpr const char* k_state_key = "zelk-bridge";

// Answers travel as one string (page_reply_text.h): a string crosses the
// process boundary far faster than a structured value, and the page tells
// the two outcomes apart without guessing at the shape of a WebKit error.
// A large answer is run in the page first, as a script that hands it to
// the receiver, and its reply carries only its number (PageReply::deliver).
// A large answer's arrival and the end of its parse are marked on the
// page's timeline, for the window's bench; small ones would only fill it.
constexpr std::string_view k_script_template = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[HANDLER];
  if (!handler || window.top !== window) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const mark = performance.mark.bind(performance);
  // Large answers, each run in the page as a call of the receiver with its
  // number and the answer, before the reply that names the number comes.
  const delivered = new Map();
  const forget = (number) => delivered.delete(number);
  const later = setTimeout;
  Object.defineProperty(window, RECEIVER, {
    value: (delivery) => {
      mark("zelk-answer-parsed");
      delivered.set(delivery.n, delivery.a);
      // Its reply is on its way; a page reloaded meanwhile waits for none.
      later(forget, LINGER, delivery.n);
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });
  // The key arrives as finished JSON text and is joined to the message as a
  // string: it never passes through JSON.stringify, whose toJSON hooks any
  // script of the page may set, nor through a method a page can replace.
  const keyMember = KEY_MEMBER;
  const text = (failure) =>
    failure && typeof failure === "object" && "message" in failure ? String(failure.message) : String(failure);
  const invoke = (command, args) => {
    let message;
    try {
      const argsJson = stringify(args);
      message = '{"command":' + stringify(toText(command)) +
        (argsJson === undefined ? "" : ',"args":' + argsJson) + keyMember;
    } catch (failure) {
      return Promise.reject(text(failure));
    }
    return post(message).then(
      (reply) => {
        if (typeof reply !== "string") throw "The window sent no answer";
        if (reply.charAt(0) === "@") {
          mark("zelk-answer-announced");
          const number = Number(reply.slice(1));
          if (!delivered.has(number)) throw "The window's answer was lost";
          const answer = delivered.get(number);
          forget(number);
          return answer;
        }
        if (reply.charAt(0) === "+") {
          const large = reply.length >= LARGE;
          if (large) mark("zelk-answer-received");
          const answer = parse(reply.slice(1));
          if (large) mark("zelk-answer-parsed");
          return answer;
        }
        throw reply.slice(1);
      },
      (failure) => {
        throw text(failure);
      },
    );
  };
  Object.defineProperty(window, "__ZELK_IPC__", {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)js";

// Answers from this size on are the ones the page marks and the shell
// reports on its stage log, and the ones run in the page as a script.
constexpr size_t k_large_reply = 1024 * 1024;

// How long a delivered answer waits in the page for its reply, which the
// shell sends as soon as the delivery has run.
constexpr int k_delivery_linger_ms = 60'000;

// The bridge's stages, on the log domain "Zelk-bridge" (shown with
// G_MESSAGES_DEBUG=Zelk-bridge), each at the wall-clock time in
// milliseconds, which the page's timeline can be set against.
void log_stage(const std::string& stage) {
  if (g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, k_log_domain)) return;
  g_log(k_log_domain, G_LOG_LEVEL_DEBUG, "at %.3f ms: %s",
        static_cast<double>(g_get_real_time()) / 1000.0, stage.c_str());
}

void replace(std::string& text, std::string_view what, std::string_view with) {
  text.replace(text.find(what), what.size(), with);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<BridgeState*>(g_object_get_data(G_OBJECT(data), k_state_key));
  const BridgeRoutes* routes = bridge->routes;
  const std::string* key = bridge->key;
  PageReply page_reply(reply, jsc_value_get_context(value), bridge);
  if (!jsc_value_is_string(value)) {
    page_reply.send(std::unexpected(std::string("Malformed request: not a text")));
    return TRUE;
  }
  const GCharPtr message(jsc_value_to_string(value));
  auto request = read_page_request(message.get(), *key);
  if (!request) {
    page_reply.send(std::unexpected(std::move(request.error())));
    return TRUE;
  }
  log_stage("request " + request->command + " received");
  if (is_plugin_command(request->command)) {
    routes->plugin(request->command, request->args_json, std::move(page_reply));
    return TRUE;
  }
  auto shared = std::make_shared<PageReply>(std::move(page_reply));
  routes->core(request->command, request->args_json,
               reply_on_main_thread([shared](InvokeReply answer) { shared->send(answer); }));
  return TRUE;
}

}  // namespace

std::string bridge_script(std::string_view key, std::string_view receiver) {
  std::string script(k_script_template);
  std::string key_member = ",\"key\":";
  append_json_string(key_member, key);
  key_member += "}";
  // A JSON text is also a script string literal.
  std::string quoted_member;
  append_json_string(quoted_member, key_member);
  std::string quoted_name;
  append_json_string(quoted_name, bridge_handler_name);
  replace(script, "HANDLER", quoted_name);
  replace(script, "KEY_MEMBER", quoted_member);
  replace(script, "LARGE", std::to_string(k_large_reply));
  std::string quoted_receiver;
  append_json_string(quoted_receiver, receiver);
  replace(script, "RECEIVER", quoted_receiver);
  replace(script, "LINGER", std::to_string(k_delivery_linger_ms));
  return script;
}

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, BridgeState* bridge)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))),
      bridge_(bridge) {
  // A reply may wait on a worker; the state it delivers through lives on.
  if (bridge_ != nullptr) g_object_ref(bridge_->manager);
}

PageReply::PageReply(PageReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      bridge_(std::exchange(other.bridge_, nullptr)) {}

PageReply::~PageReply() {
  if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
  if (context_ != nullptr) g_object_unref(context_);
  if (bridge_ != nullptr) g_object_unref(bridge_->manager);
}

void PageReply::send(const InvokeReply& answer) {
  if (reply_ == nullptr) return;
  const size_t size = answer ? answer->size() : answer.error().size();
  const bool large = size >= k_large_reply;
  if (large) log_stage("answer of " + std::to_string(size) + " bytes on the main thread");
  if (large && answer && bridge_ != nullptr && bridge_->view != nullptr) {
    deliver(*answer);
    return;
  }
  GBytes* bytes = page_reply_bytes(answer);
  if (large)
    log_stage("reply text of " + std::to_string(g_bytes_get_size(bytes)) + " bytes written");
  send_text(bytes, large);
}

void PageReply::send_text(GBytes* bytes, bool large) {
  GObjectPtr<JSCValue> value =
      GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(context_, bytes));
  g_bytes_unref(bytes);
  if (large) log_stage("reply made a script value");
  webkit_script_message_reply_return_value(reply_, value.get());
  if (large) log_stage("reply handed to WebKit");
  webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  g_object_unref(std::exchange(context_, nullptr));
}

// A large answer in flight to the page: the reply that names it waits until
// it has been delivered.
struct PageReply::Delivery {
  PageReply reply;
  uint64_t number;
};

// A large answer's text, as a reply, would be copied into a script value
// here, serialised, copied into the page's process, made a string there
// and parsed. Run in the page as a call with the answer as its argument,
// JSC reads it straight from the script's text, and the reply that follows
// carries only the answer's number: it is sent once the script has run, so
// the answer is always there before its reply. The script reads the answer
// as JSON.parse would because every key in the core's answers is a name
// of its own writers (no "__proto__" a literal would treat otherwise), and
// the text is all ASCII, so no line separator can end a string early.
void PageReply::deliver(const std::string& json) {
  const uint64_t number = ++bridge_->delivered;
  const std::string before = bridge_->receiver + "({\"n\":" + std::to_string(number) + ",\"a\":";
  GBytes* script = escaped_json_bytes(json, before, "})");
  gsize length = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(script, &length));
  log_stage("answer script of " + std::to_string(length) + " bytes written");
  WebKitWebView* view = bridge_->view;
  auto* delivery = new Delivery{std::move(*this), number};
  // WebKit copies the script before this returns.
  webkit_web_view_evaluate_javascript(view, text, static_cast<gssize>(length), nullptr, nullptr,
                                      nullptr, &PageReply::delivered, delivery);
  g_bytes_unref(script);
  log_stage("answer script handed to WebKit");
}

void PageReply::delivered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  log_stage("answer script ran in the page");
  std::string text;
  if (error != nullptr) {
    text = std::string("!The window could not hand over the answer: ") + error->message;
    g_error_free(error);
  } else {
    text = "@" + std::to_string(delivery->number);
  }
  delivery->reply.send_text(g_bytes_new(text.data(), text.size()), false);
}

void install_page_bridge(WebKitUserContentManager* manager, std::string_view origin,
                         const std::string& key, const BridgeRoutes& routes) {
  auto* bridge = new BridgeState{&routes, &key, G_OBJECT(manager)};
  g_object_set_data_full(G_OBJECT(manager), k_state_key, bridge, [](gpointer data) {
    auto* state = static_cast<BridgeState*>(data);
    if (state->view != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(state->view),
                                   reinterpret_cast<gpointer*>(&state->view));
    }
    delete state;
  });
  const std::string pattern = std::string(origin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  const std::string source = bridge_script(key, bridge->receiver);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  const std::string signal =
      std::string("script-message-with-reply-received::") + bridge_handler_name;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), manager);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bridge_handler_name, nullptr);
}

void attach_page_bridge_view(WebKitUserContentManager* manager, WebKitWebView* view) {
  auto* state = static_cast<BridgeState*>(g_object_get_data(G_OBJECT(manager), k_state_key));
  state->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state->view));
}

}  // namespace zelk
