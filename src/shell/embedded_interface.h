// The web interface compiled into the executable: the built page's files,
// each one complete brotli stream, with the script hashes that the page's
// content-security policy needs. The table itself is generated at build time
// from ui/dist (tools/embed_assets.cc); this header is its shape.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zelk {

struct EmbeddedAsset {
  std::string_view key;                   // path in the page's origin, "/index.html"
  std::span<const unsigned char> brotli;  // one complete brotli stream
  size_t plain_size = 0;                  // bytes once decompressed
};

// The extra "script-src" sources of one HTML page: the hashes of its own
// inline scripts.
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> script_hashes;
};

struct EmbeddedInterface {
  std::span<const EmbeddedAsset> assets;            // sorted by key
  std::span<const std::string_view> script_hashes;  // "'sha256-…'", for every page
  std::span<const PageHashes> page_hashes;          // sorted by key
};

// The table of this build. Lives for the whole process.
const EmbeddedInterface& embedded_interface();

}  // namespace zelk
