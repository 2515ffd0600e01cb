// Where the window's page comes from and where it may go: the embedded pages
// at zelk://localhost/, and in a development build also the loopback
// development server that `npm run dev` starts, for hot reload in the window.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.h"

namespace zelk {

// One origin: scheme, host and port (-1 for the scheme's default).
struct PageOrigin {
  std::string scheme;
  std::string host;
  int port = -1;

  // "scheme://host[:port]", without a trailing slash.
  std::string text() const;
};

// The origin of the embedded pages, zelk://localhost.
const PageOrigin& embedded_origin();

// The path of `uri` when it belongs to `origin` (and carries no user
// information); nothing otherwise.
std::optional<std::string> path_in_origin(const char* uri, const PageOrigin& origin);

// The pages this window shows: the origin the page is loaded from, its start
// address, and whether the development server is that origin.
struct PageSource {
  PageOrigin origin;
  std::string start_uri;
  bool dev_server = false;
};

// The embedded start page, or with `dev_server` the configuration's
// development server, which must be a loopback http address: the page gets
// the bridge to the core, so nothing but this computer may serve it.
std::expected<PageSource, std::string> page_source(const AppContext& context, bool dev_server);

// Whether the web view may navigate to `uri`: the embedded pages always, the
// development server only when it is the page's source.
bool navigation_allowed(const PageSource& source, const char* uri);

}  // namespace zelk
