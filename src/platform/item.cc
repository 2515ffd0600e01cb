#include "platform/item.h"

#include <cerrno>

#include "platform/system_error.h"

namespace zelk {

std::expected<ItemHandle, std::string> open_item(std::string_view, bool, bool) {
  return std::unexpected(system_error_text(ENOSYS));
}

std::expected<FileInformation, std::string> read_file_information(const UniqueFd&) {
  return std::unexpected(system_error_text(ENOSYS));
}

std::expected<FileInformation, std::string> read_file_information(const ItemHandle& handle) {
  return read_file_information(handle.fd());
}

void close_item(ItemHandle handle) {
  handle.item_.reset();
  handle.parent_.reset();
}

std::expected<Identity, std::string> file_identity(const UniqueFd& handle) {
  auto information = read_file_information(handle);
  if (!information) return std::unexpected(std::move(information.error()));
  return information->identity;
}

std::expected<Identity, std::string> file_identity(const ItemHandle& handle) {
  return file_identity(handle.fd());
}

std::expected<Identity, std::string> probe_identity(std::string_view path) {
  auto handle = open_item(path, true, false);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto identity = file_identity(*handle);
  close_item(std::move(*handle));
  return identity;
}

}  // namespace zelk
