#include "core/settings/link_chain.h"

#include <system_error>

namespace quarnel {

std::vector<std::filesystem::path> link_chain(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> chain{path};
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    std::error_code missing;
    if (!std::filesystem::is_symlink(chain.back(), missing)) return chain;
    const std::filesystem::path target = std::filesystem::read_symlink(chain.back());
    chain.push_back(target.is_absolute() ? target : chain.back().parent_path() / target);
  }
  throw std::filesystem::filesystem_error(
      "link_chain", path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

}  // namespace quarnel
