/*
 * Maps a web view request path to one embedded file and builds everything needed to answer it.
 * resolve_asset cleans the path and tries a fixed list of candidate keys through find_asset, whose
 * binary search relies on the asset table being sorted by key. decode_asset then decompresses the
 * chosen entry with Brotli and checks it against its recorded size. asset_content_type picks the
 * type from the key's ending, and serve_asset chains these steps in that order, adding a policy
 * only for keys ending in ".html".
 */
#include "shell/asset_serving.h"

#include <brotli/decode.h>

#include <algorithm>

namespace zelk {
namespace {

// Returns the value of one hex digit in either case, or -1 for any other character, so that
// percent_decode can tell an escape from a stray "%".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is, as URL parsers do.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "a%4" the check fails and the "%" is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example, "%61" gives 6 * 16 + 1 = 97, which is 'a', and i then skips the two digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

const EmbeddedAsset* find_asset(const EmbeddedInterface& ui, std::string_view key) {
  // lower_bound returns the first entry whose key is not less than `key`, so the equality test
  // below is still needed to reject a near miss.
  const auto found = std::lower_bound(
      ui.assets.begin(), ui.assets.end(), key,
      [](const EmbeddedAsset& asset, std::string_view wanted) { return asset.key < wanted; });
  return found != ui.assets.end() && found->key == key ? &*found : nullptr;
}

const EmbeddedAsset* resolve_asset(const EmbeddedInterface& ui, std::string_view request_path) {
  // With no '?' or '#', find_first_of gives npos, and substr keeps the whole path; "/x.js?v=1"
  // becomes "/x.js".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // Decoding after the cut means an escaped "%3F" stays part of the name and does not start a
  // query.
  std::string decoded = percent_decode(path);
  std::string_view name = decoded;
  // Only one slash is dropped at each end, so "/index.html/" becomes "index.html".
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.starts_with('/')) name.remove_prefix(1);
  const std::string file = name.empty() ? std::string("index.html") : std::string(name);
  // The keys are tried in this order, so "/index" misses "/index" and matches "/index.html"; the
  // last key makes any unknown path fall back to the entry page.
  for (const std::string& key :
       {"/" + file, "/" + file + ".html", "/" + file + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* asset = find_asset(ui, key)) return asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  size_t size = out.size();
  // One extra byte of room tells a stream longer than recorded from an exact one.
  out.push_back('\0');
  ++size;
  // The decoder takes the room in `size` and writes back the bytes it produced. A truncated stream
  // does not succeed, and a stream one byte longer than recorded succeeds but leaves size at
  // plain_size + 1.
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.plain_size) {
    return std::unexpected("The embedded file " + std::string(asset.key) + " is damaged");
  }
  // This drops the spare byte, since size equals plain_size here.
  out.resize(size);
  return out;
}

std::string_view asset_content_type(std::string_view key) {
  struct Kind {
    std::string_view ending;
    std::string_view type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
  };
  for (const Kind& kind : kinds) {
    if (key.ends_with(kind.ending)) return kind.type;
  }
  // Used for any key whose ending is not in the table, including a key with no dot.
  return "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(const AppContext& context,
                                                    std::string_view request_path) {
  const EmbeddedAsset* asset = resolve_asset(*context.ui, request_path);
  if (asset == nullptr) return std::unexpected("No page found for " + std::string(request_path));
  auto body = decode_asset(*asset);
  if (!body) return std::unexpected(std::move(body.error()));
  ServedAsset served{std::string(asset->key), std::move(*body), asset_content_type(asset->key),
                     std::nullopt};
  // The policy is computed from the resolved key, so a request for "/no/such/page" that falls back
  // still gets the entry page's policy.
  if (asset->key.ends_with(".html")) served.policy = content_security_policy(context, asset->key);
  return served;
}

}  // namespace zelk
