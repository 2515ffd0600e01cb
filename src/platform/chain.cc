#include "platform/chain.h"

#include <cerrno>

#include "platform/system_error.h"

namespace zelk {

std::expected<SecuredChain, std::string> secure_folder_chain(std::string_view, bool,
                                                             std::vector<Path>&) {
  return std::unexpected(system_error_text(ENOSYS));
}

void release_folder_chain(SecuredChain chain) { chain.close_all(); }

}  // namespace zelk
