// Serving the embedded page files: which file a request of the web view gets,
// its plain bytes, content type and, for HTML pages, the policy header. The
// same rules serve the window's custom scheme and the test server.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.h"
#include "shell/embedded_interface.h"

namespace zelk {

// The table entry under exactly `key` ("/index.html"), or nullptr.
const EmbeddedAsset* find_asset(const EmbeddedInterface& ui, std::string_view key);

// The file a request path is answered with: the path without query or
// fragment, percent escapes decoded, one trailing "/" and then the leading
// "/" dropped ("" becomes "index.html"); then the first of `/{path}`,
// `/{path}.html`, `/{path}/index.html` and `/index.html` that the table
// holds. nullptr only when even the entry page is missing.
const EmbeddedAsset* resolve_asset(const EmbeddedInterface& ui, std::string_view request_path);

// The asset's plain bytes. Fails only for a stream that does not decompress
// to its recorded size, which the build rules out.
std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

// "text/html", "text/javascript", "text/css", … by the key's ending.
std::string_view asset_content_type(std::string_view key);

struct ServedAsset {
  std::string key;
  std::string body;
  std::string_view content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy value, HTML pages only
};

// Everything needed to answer one request path; a failure is the text of
// the error answer.
std::expected<ServedAsset, std::string> serve_asset(const AppContext& context,
                                                    std::string_view request_path);

}  // namespace zelk
