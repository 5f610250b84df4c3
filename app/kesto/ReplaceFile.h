// Replacing a file's content so that no reader ever sees it half-written: the new bytes
// go to a fresh file beside the target, reach the disk, and are renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kesto::edit {

// The file a path names once every symbolic link on its last component is followed
// (at most 40 links, as the kernel allows); the path itself when it is no link. A link
// that leads to a missing file gives the path where that file would be. Empty, with
// `error` set, for a loop of links or a link that cannot be read.
std::filesystem::path followLinks(const std::filesystem::path& path, std::string& error);

// Writes `bytes` as the new content of `target`, whose links are followed first: the
// link stays and the file it leads to changes. The bytes go to a temporary file created
// exclusively in the target's folder (never through an existing name or link), are
// flushed to the disk, and the temporary file is renamed over the target. An existing
// target keeps its permissions (and, where the process may, its owner); a new one gets
// `newFileMode` less the process's umask. Returns nothing on success, else a line that
// says what failed; the target is then as it was and no temporary file is left (one
// that SIGINT, SIGTERM or SIGHUP interrupts is removed too).
std::optional<std::string> replaceFile(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> bytes,
                                       std::filesystem::perms newFileMode);

}  // namespace kesto::edit
