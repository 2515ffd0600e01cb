/*
 * Decides where the window's page is loaded from and which addresses the web view may visit, by
 * parsing each URI with GLib's GUri. page_source builds a PageSource from the app context: the
 * embedded origin, or a development URL that must be loopback http without user information.
 * navigation_allowed then hands each URI to path_in_origin, which compares scheme, host, port and
 * user information exactly. It checks the embedded origin first and the source's origin only when
 * it is the development server.
 */
#include "shell/page_origin.h"

#include <fmt/core.h>
#include <glib.h>

namespace zelk {
namespace {

// A parsed URI, freed at scope end.
struct ParsedUri {
  GUri* uri;
  // A null `text` never reaches g_uri_parse and leaves `uri` null, just as a failed parse does, so
  // callers test one thing.
  explicit ParsedUri(const char* text)
      : uri(text ? g_uri_parse(text, G_URI_FLAGS_ENCODED, nullptr) : nullptr) {}
  ~ParsedUri() {
    if (uri != nullptr) g_uri_unref(uri);
  }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
};

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

std::string PageOrigin::text() const {
  const bool bracket = host.find(':') != std::string::npos;
  std::string out = scheme + "://" + (bracket ? "[" + host + "]" : host);
  if (port != -1) out += ":" + std::to_string(port);
  return out;
}

const PageOrigin& embedded_origin() {
  static const PageOrigin origin{"zelk", "localhost", -1};
  return origin;
}

std::optional<std::string> path_in_origin(const char* uri, const PageOrigin& origin) {
  const ParsedUri parsed(uri);
  if (parsed.uri == nullptr) return std::nullopt;
  if (g_strcmp0(g_uri_get_scheme(parsed.uri), origin.scheme.c_str()) != 0 ||
      g_strcmp0(g_uri_get_host(parsed.uri), origin.host.c_str()) != 0 ||
      g_uri_get_port(parsed.uri) != origin.port || g_uri_get_userinfo(parsed.uri) != nullptr) {
    return std::nullopt;
  }
  return std::string(g_uri_get_path(parsed.uri));
}

std::expected<PageSource, std::string> page_source(const AppContext& context, bool dev_server) {
  if (!dev_server) {
    return PageSource{embedded_origin(), embedded_origin().text() + "/" + context.window.url,
                      false};
  }
  const ParsedUri parsed(context.dev_url.c_str());
  const char* host = parsed.uri ? g_uri_get_host(parsed.uri) : nullptr;
  if (parsed.uri == nullptr || g_strcmp0(g_uri_get_scheme(parsed.uri), "http") != 0 ||
      host == nullptr || !is_loopback(host) || g_uri_get_userinfo(parsed.uri) != nullptr) {
    return std::unexpected(
        fmt::format("the development server {} is not a loopback http address", context.dev_url));
  }
  // The origin comes from the parsed address, but the start URI is dev_url exactly as configured.
  return PageSource{PageOrigin{"http", host, g_uri_get_port(parsed.uri)}, context.dev_url, true};
}

bool navigation_allowed(const PageSource& source, const char* uri) {
  if (path_in_origin(uri, embedded_origin())) return true;
  // A development origin counts only when it is the page's own source, so a release page can never
  // reach it.
  return source.dev_server && path_in_origin(uri, source.origin).has_value();
}

}  // namespace zelk
