#pragma once

#include <filesystem>
#include <vector>

namespace quarnel {

// A chain of symbolic links longer than this is a loop (the kernel's own limit is 40).
inline constexpr int MAX_LINK_HOPS = 40;

// The paths a chain of symbolic links at `path` passes through: `path` itself first, then each
// link's target in turn, a relative one taken in its link's folder; the last is no link, and
// need not exist. The settings file's saves, its watch and the one-copy claim all follow a link
// to the same file this way. Throws std::filesystem::filesystem_error when a link cannot be
// read, or past MAX_LINK_HOPS (a loop).
std::vector<std::filesystem::path> link_chain(const std::filesystem::path& path);

}  // namespace quarnel
