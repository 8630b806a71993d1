#pragma once

// What a save's new file takes over from the file it replaces: owner and
// group, permission bits, access ACL and "user." extended attributes. Internal
// to this library.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct stat;

namespace penwise {

/// Whether the new file has the old file's owner and group.
struct identity_kept {
    bool owner = true;
    bool group = true;
};

/// What a new file takes over from the file it replaces besides its owner, as
/// read before its content is written.
struct kept_attributes {
    std::optional<std::string> acl; ///< the access ACL, in the kernel's attribute form
    std::vector<std::pair<std::string, std::string>> user; ///< the "user." extended attributes
};

/// Reads the access ACL and the "user." extended attributes of the file at
/// `original` (the latter as far as they can be read); answers 0, or the errno
/// of an ACL that cannot be read for any reason but its absence (ENODATA) or a
/// file system without ACLs (ENOTSUP).
int read_kept_attributes(const std::filesystem::path& original, kept_attributes& kept);

/// Gives the new file at `fd` the owner and group of the file it is to
/// replace, as far as the process may: an owner or group it may not give
/// leaves the file its own. Answers which of them the file has now.
identity_kept take_over_owner(int fd, const struct stat& info);

/// Gives the new file at `fd` the permission bits, access ACL and "user."
/// extended attributes `kept` of the file it is to replace, whose status is
/// `info`, narrowed where the file's owner or group is not the old one's. The
/// file has no access ACL where the original has none (not one inherited from
/// the folder's default ACL).
void take_over_permissions(int fd, const struct stat& info, const kept_attributes& kept, identity_kept identity);

} // namespace penwise
