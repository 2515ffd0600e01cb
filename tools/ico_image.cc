// Build-time extractor of one picture of a Windows icon group: the icon file
// holds the packaging pictures of every size as PNG images, and the desktop's
// icon theme wants each size as a PNG file of its own.
//
//   ico_image <icon.ico> <size> <output .png>
//
// Exits non-zero with one line on stderr when the icon cannot be read, holds
// no picture of that size, or holds it in a form other than a PNG image of
// exactly that size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ico_image: %s\n", message.c_str());
  std::exit(1);
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t little_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  }
  return value;
}

uint32_t big_endian_32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: ico_image <icon.ico> <size> <output .png>");
  const fs::path icon_path = argv[1];
  const std::string icon = read_whole(icon_path);
  const std::string name = icon_path.filename().string();
  char* end = nullptr;
  const unsigned long size = std::strtoul(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || size == 0 || size > 256) {
    fail(std::string("not a picture size from 1 to 256: ") + argv[2]);
  }

  constexpr size_t k_header = 6, k_entry = 16;
  if (icon.size() < k_header || little_endian(icon, 0, 2) != 0 || little_endian(icon, 2, 2) != 1) {
    fail(name + " is not an icon file");
  }
  const uint32_t count = little_endian(icon, 4, 2);
  if (icon.size() < k_header + count * k_entry) fail(name + " ends inside its directory");

  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = k_header + i * k_entry;
    // A width byte of 0 stands for 256.
    const uint32_t width = little_endian(icon, entry, 1) == 0 ? 256 : little_endian(icon, entry, 1);
    if (width != size) continue;
    const uint32_t length = little_endian(icon, entry + 8, 4);
    const uint32_t offset = little_endian(icon, entry + 12, 4);
    if (offset > icon.size() || length > icon.size() - offset) {
      fail(name + ": the " + std::to_string(size) + " px picture lies outside the file");
    }
    const std::string_view image = std::string_view(icon).substr(offset, length);
    constexpr std::string_view k_png_signature = "\x89PNG\r\n\x1a\n";
    if (image.size() < 24 || !image.starts_with(k_png_signature) || image.substr(12, 4) != "IHDR") {
      fail(name + ": the " + std::to_string(size) + " px picture is not a PNG image");
    }
    if (big_endian_32(image, 16) != size || big_endian_32(image, 20) != size) {
      fail(name + ": the " + std::to_string(size) + " px entry holds a PNG image of " +
           std::to_string(big_endian_32(image, 16)) + " x " +
           std::to_string(big_endian_32(image, 20)) + " pixels");
    }

    const fs::path output = argv[3];
    const fs::path partial = output.string() + ".partial";
    {
      std::ofstream file(partial, std::ios::binary | std::ios::trunc);
      file.write(image.data(), static_cast<std::streamsize>(image.size()));
      if (!file.flush()) fail("cannot write " + partial.string());
    }
    std::error_code error;
    fs::rename(partial, output, error);
    if (error) fail("cannot write " + output.string() + ": " + error.message());
    return 0;
  }
  fail(name + " holds no " + std::to_string(size) + " px picture");
}
