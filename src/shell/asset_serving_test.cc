/*
 * Tests the asset table the build embeds and the serving rules over it. It checks that the table
 * holds the three expected files and one page hash entry, that every stream decompresses to its
 * recorded size, and that the script matches its recorded hash. It also checks that damaged
 * streams are refused, how request paths resolve, and which answers carry a policy. The tests read
 * the real table, so the script and style keys are found by their endings rather than written out.
 */
#include "shell/asset_serving.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "shell/embedded_interface.h"

namespace zelk {
namespace {

// Returns the SHA-256 digest as base64 with no line breaks, the form used inside a 'sha256-…'
// policy source. The 32-byte digest encodes to 44 characters plus a terminator, which fits in
// `out`.
std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char out[64];
  const int written = EVP_EncodeBlock(out, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(out), written);
}

const EmbeddedInterface& ui() { return embedded_interface(); }

// Returns "(none)" instead of a null pointer, so that a failing EXPECT_EQ prints something
// readable.
std::string key_of(const EmbeddedAsset* asset) {
  return asset == nullptr ? "(none)" : std::string(asset->key);
}

// Returns the key of the first ".js" entry, or an empty string if there is none;
// HoldTheThreeBuiltFiles expects exactly one.
std::string script_key() {
  for (const EmbeddedAsset& asset : ui().assets) {
    if (asset.key.ends_with(".js")) return std::string(asset.key);
  }
  return {};
}

TEST(EmbeddedAssets, HoldTheThreeBuiltFiles) {
  ASSERT_EQ(ui().assets.size(), 3u);
  int scripts = 0;
  int styles = 0;
  for (const EmbeddedAsset& asset : ui().assets) {
    // Each bool adds 0 or 1, so these count the entries that match.
    scripts += asset.key.starts_with("/assets/index-") && asset.key.ends_with(".js");
    styles += asset.key.starts_with("/assets/index-") && asset.key.ends_with(".css");
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  ASSERT_NE(find_asset(ui(), "/index.html"), nullptr);
  ASSERT_EQ(ui().page_hashes.size(), 1u);
  EXPECT_EQ(ui().page_hashes[0].key, "/index.html");
  // The single page entry lists no script hashes of its own, while ui().script_hashes holds the
  // script's hash, which the next test checks.
  EXPECT_TRUE(ui().page_hashes[0].script_hashes.empty());
}

TEST(EmbeddedAssets, DecompressToTheirRecordedSizesAndTheScriptToItsHash) {
  for (const EmbeddedAsset& asset : ui().assets) {
    const auto plain = decode_asset(asset);
    ASSERT_TRUE(plain) << asset.key;
    EXPECT_EQ(plain->size(), asset.plain_size);
    // Every stored stream is smaller than its plain bytes.
    EXPECT_LT(asset.brotli.size(), asset.plain_size) << asset.key;
  }
  const auto script = decode_asset(*find_asset(ui(), script_key()));
  EXPECT_EQ("'sha256-" + sha256_base64(*script) + "'", ui().script_hashes[0]);
  const auto page = decode_asset(*find_asset(ui(), "/index.html"));
  // The page must refer to the script by its exact key in a src attribute.
  EXPECT_NE(page->find("src=\"" + script_key() + "\""), std::string::npos);
}

TEST(EmbeddedAssets, DamagedStreamIsRefused) {
  const EmbeddedAsset& real = *find_asset(ui(), "/index.html");
  // With half of the stream, the decoder runs out of input before the end and does not report
  // success.
  const EmbeddedAsset truncated{real.key, real.brotli.first(real.brotli.size() / 2),
                                real.plain_size};
  EXPECT_EQ(decode_asset(truncated).error(), "The embedded file /index.html is damaged");
  // With a recorded size one short, the room is plain_size - 1 + 1, exactly the real length.
  // Decompression succeeds with one byte more than recorded, and only the size check refuses it.
  const EmbeddedAsset longer_than_recorded{real.key, real.brotli, real.plain_size - 1};
  EXPECT_FALSE(decode_asset(longer_than_recorded));
}

TEST(ResolveAsset, FallsBackToTheEntryPage) {
  const std::string script = script_key();
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html/", "/index.html"},
      {script, script},
      {script + "?v=1", script},
      {script + "#top", script},
      {script + "/", script},
      {"/%61ssets" + script.substr(7), script},
      {"/assets/missing.js", "/index.html"},
      {"/preview", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_of(resolve_asset(ui(), c.path)), c.key) << c.path;
  }
}

TEST(ServeAsset, SetsThePolicyOnHtmlPagesOnly) {
  auto made = build_app_context(ui());
  ASSERT_TRUE(made);
  const auto page = serve_asset(*made, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->policy);
  EXPECT_EQ(*page->policy, content_security_policy(*made, "/index.html"));
  EXPECT_TRUE(page->body.starts_with("<!doctype html>"));

  const auto unknown = serve_asset(*made, "/no/such/page");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->key, "/index.html");
  // The fallback is an HTML page, so it carries a policy too.
  EXPECT_TRUE(unknown->policy);

  const auto script = serve_asset(*made, script_key());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->policy);
  // The loop serves every ".css" entry, the one counted by the first test.
  for (const EmbeddedAsset& asset : ui().assets) {
    if (!asset.key.ends_with(".css")) continue;
    const auto style = serve_asset(*made, asset.key);
    EXPECT_EQ(style->content_type, "text/css; charset=utf-8");
    EXPECT_FALSE(style->policy);
  }
}

}  // namespace
}  // namespace zelk
