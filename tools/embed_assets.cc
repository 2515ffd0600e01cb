// Build-time generator of the embedded interface: reads the built page
// (ui/dist) and the application configuration, and writes one C++ source
// holding every page file as a brotli stream, the policy hashes of the
// scripts, and the configuration text.
//
//   embed_assets <dist folder> <configuration file> <output .cc>
//
// Exits non-zero with one line on stderr when an input cannot be read, the
// page is incomplete, or a compressed file would not decompress to itself.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  std::string plain;
  std::string brotli;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compress(const std::string& plain, const std::string& key) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) fail("too large to compress: " + key);
  std::string out(size, '\0');
  const bool text = !key.ends_with(".png");
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed: " + key);
  }
  out.resize(size);
  // The served file must be exactly the built one: check the round trip here,
  // where a fault stops the build instead of the program.
  std::string back(plain.size(), '\0');
  size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != plain.size() || back != plain) {
    fail("brotli stream does not decompress to the file: " + key);
  }
  return out;
}

// "'sha256-" + Base64(SHA-256(bytes)) + "'": a script-src source.
std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    fail("SHA-256 failed");
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The bodies of the page's inline scripts (script elements without a src).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string folded = lower(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag(folded.data() + at, tag_end - at);
    const size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string_view::npos ||
                          tag.find("\tsrc=") != std::string_view::npos ||
                          tag.find("\nsrc=") != std::string_view::npos;
    if (!external) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return out;
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out << "0x" << digits[byte >> 4] << digits[byte & 15] << (i % 16 == 15 ? ",\n" : ",");
  }
}

void write_text(std::ostream& out, std::string_view text) {
  // A raw string cannot hold every text; an escaped literal can.
  out << '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out << escape;
    } else {
      out << c;
    }
  }
  out << '"';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: embed_assets <dist folder> <configuration file> <output .cc>");
  const fs::path dist = argv[1];
  const std::string config = read_whole(argv[2]);
  std::error_code error;
  if (!fs::is_regular_file(dist / "index.html", error)) {
    fail("no built page in " + dist.string() + ": run `npm run build` in ui first");
  }

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    Asset asset;
    asset.key = "/" + fs::relative(entry.path(), dist).generic_string();
    asset.plain = read_whole(entry.path());
    asset.brotli = compress(asset.plain, asset.key);
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (const Asset& asset : assets) {
    if (asset.key.ends_with(".js")) script_hashes.push_back(script_hash(asset.plain));
    if (asset.key.ends_with(".html")) {
      auto& hashes = page_hashes[asset.key];
      for (const std::string& body : inline_scripts(asset.plain)) {
        hashes.push_back(script_hash(body));
      }
    }
  }

  std::ostringstream out;
  out << "// Generated by tools/embed_assets.cc from the built page; do not edit.\n"
         "#include <string_view>\n\n"
         "#include \"shell/app_context.h\"\n"
         "#include \"shell/embedded_interface.h\"\n\n"
         "namespace zelk {\nnamespace {\n\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << "\nconst unsigned char k_asset_" << i << "[] = {\n";
    write_bytes(out, assets[i].brotli);
    out << "};\n\n";
  }
  out << "const EmbeddedAsset k_assets[] = {\n";
  for (size_t i = 0; i < assets.size(); ++i) {
    out << "    {";
    write_text(out, assets[i].key);
    out << ", k_asset_" << i << ", " << assets[i].plain.size() << "},\n";
  }
  out << "};\n\nconst std::string_view k_script_hashes[] = {\n";
  for (const std::string& hash : script_hashes) {
    out << "    ";
    write_text(out, hash);
    out << ",\n";
  }
  if (script_hashes.empty()) out << "    {},\n";
  out << "};\n\n";
  size_t page = 0;
  for (const auto& [key, hashes] : page_hashes) {
    out << "const std::string_view k_page_hashes_" << page++ << "[] = {";
    for (const std::string& hash : hashes) {
      write_text(out, hash);
      out << ", ";
    }
    out << "{}};\n";
  }
  out << "\nconst PageHashes k_pages[] = {\n";
  page = 0;
  for (const auto& [key, hashes] : page_hashes) {
    out << "    {";
    write_text(out, key);
    out << ", {k_page_hashes_" << page++ << ", " << hashes.size() << "}},\n";
  }
  out << "};\n\n"
         "const EmbeddedInterface k_interface = {k_assets, {k_script_hashes, "
      << script_hashes.size()
      << "}, k_pages};\n\n"
         "}  // namespace\n\n"
         "const EmbeddedInterface& embedded_interface() { return k_interface; }\n\n"
         "std::string_view app_config_text() {\n  return ";
  write_text(out, config);
  out << ";\n}\n\n}  // namespace zelk\n";

  const fs::path output = argv[3];
  // An unchanged table keeps its time, so a page built again to the same
  // bytes compiles and links nothing again.
  if (fs::exists(output, error) && read_whole(output) == out.str()) return 0;
  const fs::path partial = output.string() + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) fail("cannot write " + partial.string());
  }
  fs::rename(partial, output, error);
  if (error) fail("cannot write " + output.string() + ": " + error.message());
  return 0;
}
