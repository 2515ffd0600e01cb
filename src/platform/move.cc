#include "platform/move.h"

#include <cerrno>

#include "platform/system_error.h"

namespace zelk {

std::expected<void, std::string> rename_by_handle(ItemHandle&, std::string_view) {
  return std::unexpected(system_error_text(ENOSYS));
}

std::expected<void, std::string> delete_by_handle(const ItemHandle&) {
  return std::unexpected(system_error_text(ENOSYS));
}

}  // namespace zelk
