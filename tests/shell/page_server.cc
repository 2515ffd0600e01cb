// A test-only stand-in for the window: serves the embedded pages and the ten
// commands on 127.0.0.1 so that a browser can drive the page against the real
// core. Never installed and never part of a release.
//
// The caller writes the per-run key as the first line of stdin; the server
// then prints "port {n}" on stdout and serves until stdin closes. A request
// is POST /invoke with the window bridge's message, {"command", "args",
// "key"}; the answer is "+" and the JSON answer, or "!" and the refusal.
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "lib/app.h"
#include "shell/app_context.h"
#include "shell/asset_serving.h"
#include "shell/embedded_interface.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread_reply.h"
#include "shell/page_request.h"

namespace zelk {
namespace {

struct Server {
  AppContext context;
  std::string key;
  std::string host;  // "127.0.0.1:{port}", the only Host accepted
  std::shared_ptr<State> state;
};

void answer_text(SoupServerMessage* message, int status, std::string_view text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   text.data(), text.size());
}

// "+" and the JSON answer, or "!" and the refusal. A large folder's answer
// is tens of megabytes: it is handed to the body as it is, behind the one
// byte, rather than copied into a joined text and copied again.
void answer_reply(SoupServerMessage* message, InvokeReply reply) {
  answer_text(message, 200, reply ? "+" : "!");
  auto* text = new std::string(reply ? std::move(*reply) : std::move(reply.error()));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      text);
  soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
  g_bytes_unref(bytes);
}

void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  Server& server = *static_cast<Server*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  // A page on another name for this address (DNS rebinding) gets nothing.
  if (g_strcmp0(soup_message_headers_get_one(headers, "Host"), server.host.c_str()) != 0) {
    answer_text(message, 421, "Wrong host");
    return;
  }
  const std::string method = soup_server_message_get_method(message);
  if (method == "GET" || method == "HEAD") {
    auto served = serve_asset(server.context, path);
    if (!served) {
      answer_text(message, 404, served.error());
      return;
    }
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    soup_message_headers_append(out, "Cache-Control", "no-store");
    if (served->policy)
      soup_message_headers_append(out, "Content-Security-Policy", served->policy->c_str());
    soup_server_message_set_status(message, 200, nullptr);
    const std::string type(served->content_type);
    soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY, served->body.data(),
                                     served->body.size());
    return;
  }
  if (method != "POST" || g_strcmp0(path, "/invoke") != 0) {
    answer_text(message, 405, "Only GET and POST /invoke are served");
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  auto request = read_page_request(std::string_view(body->data, body->length), server.key);
  if (!request) {
    answer_text(message, 403, "!" + request.error());
    return;
  }
  if (is_plugin_command(request->command)) {
    answer_text(message, 200, "!" + request->command + " is not available outside the window");
    return;
  }
  soup_server_message_pause(message);
  auto held = std::make_shared<GObjectPtr<SoupServerMessage>>(
      GObjectPtr<SoupServerMessage>::share(message));
  handle_invoke(server.state, request->command, request->args_json,
                reply_on_main_thread([held](InvokeReply reply) {
                  answer_reply(held->get(), std::move(reply));
                  soup_server_message_unpause(held->get());
                }));
}

gboolean on_stdin_closed(GIOChannel*, GIOCondition, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace zelk

int main() {
  using namespace zelk;
  static Server server;
  if (!std::getline(std::cin, server.key) || server.key.size() < 32) {
    std::fputs("page_server: write a key of at least 32 characters as stdin's first line\n",
               stderr);
    return 2;
  }
  auto context = build_app_context(embedded_interface());
  if (!context) {
    std::fprintf(stderr, "page_server: %s\n", context.error().c_str());
    return 101;
  }
  server.context = std::move(*context);
  // The page reaches this server with fetch, which the window's policy
  // leaves to the IPC scheme alone.
  for (auto& [name, sources] : server.context.policy) {
    if (name == "connect-src") sources.push_back("'self'");
  }
  auto state = setup();
  if (!state) {
    std::fprintf(stderr, "Zelk could not start: %s\n", state.error().c_str());
    return 1;
  }
  server.state = std::move(*state);

  GObjectPtr<SoupServer> soup = GObjectPtr<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
  soup_server_add_handler(soup.get(), nullptr, handle, &server, nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  const bool listening =
      soup_server_listen(soup.get(), address, SoupServerListenOptions(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::fprintf(stderr, "page_server: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  GSList* uris = soup_server_get_uris(soup.get());
  const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  server.host = "127.0.0.1:" + std::to_string(port);
  std::printf("port %d\n", port);
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, GIOCondition(G_IO_HUP | G_IO_IN | G_IO_ERR), on_stdin_closed, loop);
  g_main_loop_run(loop);
  g_io_channel_unref(input);
  g_main_loop_unref(loop);
  return 0;
}
