#include "penwise/documents/file_kept_attributes.hpp"

#include "penwise/documents/file_io.hpp"
#include "penwise/documents/file_system_calls.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace penwise {

namespace {

/// The value of the extended attribute `name` of the file at `path`; none when
/// it cannot be read, with the errno in `error` (ENODATA: it has none).
std::optional<std::string> read_attribute(const std::filesystem::path& path, const char* name, int& error)
{
    std::string value;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            error = last_error();
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            error = 0;
            return value;
        }
        if (errno != ERANGE) {
            error = last_error();
            return std::nullopt; // ERANGE: it grew in between, and is asked for again
        }
    }
    error = ERANGE;
    return std::nullopt;
}

constexpr const char* access_acl_attribute = "system.posix_acl_access";

/// One entry of an access ACL.
struct acl_entry {
    std::uint16_t tag = 0;
    mode_t rights = 0; ///< read, write, execute: 0 to 7
    std::uint32_t id = 0;
};

/// The entries of the access ACL `acl`, in the kernel's attribute form; none
/// when it is not one.
std::optional<std::vector<acl_entry>> parse_acl(std::string_view acl)
{
    posix_acl_xattr_header header{};
    if (acl.size() < sizeof header || (acl.size() - sizeof header) % sizeof(posix_acl_xattr_entry) != 0) {
        return std::nullopt;
    }
    std::memcpy(&header, acl.data(), sizeof header);
    if (le32toh(header.a_version) != POSIX_ACL_XATTR_VERSION) {
        return std::nullopt;
    }
    std::vector<acl_entry> entries;
    for (std::size_t at = sizeof header; at < acl.size(); at += sizeof(posix_acl_xattr_entry)) {
        posix_acl_xattr_entry entry{};
        std::memcpy(&entry, acl.data() + at, sizeof entry);
        entries.push_back({le16toh(entry.e_tag), static_cast<mode_t>(le16toh(entry.e_perm) & 07), le32toh(entry.e_id)});
    }
    return entries;
}

/// The attribute form of the access ACL of `entries`.
std::string encode_acl(const std::vector<acl_entry>& entries)
{
    std::string acl(sizeof(posix_acl_xattr_header) + entries.size() * sizeof(posix_acl_xattr_entry), '\0');
    const posix_acl_xattr_header header{htole32(POSIX_ACL_XATTR_VERSION)};
    std::memcpy(acl.data(), &header, sizeof header);
    std::size_t at = sizeof header;
    for (const acl_entry& entry : entries) {
        const posix_acl_xattr_entry raw{htole16(entry.tag), htole16(static_cast<std::uint16_t>(entry.rights)),
                                        htole32(entry.id)};
        std::memcpy(acl.data() + at, &raw, sizeof raw);
        at += sizeof raw;
    }
    return acl;
}

/// The rights (0 to 7) of the owner, group and other classes of a file.
struct class_rights {
    mode_t user = 0;
    mode_t group = 0;
    mode_t other = 0;
};

/// The group and other rights of a new file whose owner or group is not the
/// old file's, narrowed so that no one in those classes gets more than the old
/// file gave them: the old owner, now in either, at most the owner's rights;
/// the new group's members, who were others or in a group named by the ACL
/// (`named_groups`: the rights every one of those grants), at most what those
/// had; the old group's members, now others, at most what that group had in
/// effect (`group_in_effect`: with an ACL, as far as its mask lets through).
class_rights narrowed(class_rights old, mode_t group_in_effect, mode_t named_groups, identity_kept kept)
{
    class_rights rights = old;
    if (!kept.owner) {
        rights.group &= old.user;
        rights.other &= old.user;
    }
    if (!kept.group) {
        rights.group &= old.other & named_groups;
        rights.other &= group_in_effect;
    }
    return rights;
}

} // namespace

/// Reads the access ACL and the "user." extended attributes of the file at
/// `original` (the latter as far as they can be read); answers 0, or the errno
/// of an ACL that cannot be read for any reason but its absence (ENODATA) or a
/// file system without ACLs (ENOTSUP).
int read_kept_attributes(const std::filesystem::path& original, kept_attributes& kept)
{
    int error = 0;
    kept.acl = read_attribute(original, access_acl_attribute, error);
    if (!kept.acl && error != ENODATA && error != ENOTSUP) {
        return error;
    }
    const ssize_t listed = ::listxattr(original.c_str(), nullptr, 0);
    if (listed <= 0) {
        return 0; // none, or a file system without them (ENOTSUP)
    }
    std::string names(static_cast<std::size_t>(listed), '\0');
    const ssize_t length = ::listxattr(original.c_str(), names.data(), names.size());
    if (length <= 0) {
        return 0;
    }
    names.resize(static_cast<std::size_t>(length));
    for (std::size_t at = 0; at < names.size();) {
        std::string name = names.c_str() + at;
        at += name.size() + 1;
        // Other name spaces hold the system's own marks, or need privileges.
        if (!name.starts_with("user.") || name == temporary_file_mark) {
            continue;
        }
        int ignored = 0;
        if (auto value = read_attribute(original, name.c_str(), ignored)) {
            kept.user.emplace_back(std::move(name), std::move(*value));
        }
    }
    return 0;
}

/// Gives the new file at `fd` the owner and group of the file it is to
/// replace, as far as the process may: an owner or group it may not give
/// leaves the file its own. Answers which of them the file has now.
identity_kept take_over_owner(int fd, const struct stat& info)
{
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        [[maybe_unused]] const int group_only = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return {false, false};
    }
    return {now.st_uid == info.st_uid, now.st_gid == info.st_gid};
}

/// Gives the new file at `fd` the permission bits, access ACL and "user."
/// extended attributes `kept` of the file it is to replace, whose status is
/// `info`, narrowed where the file's owner or group is not the old one's. The
/// file has no access ACL where the original has none (not one inherited from
/// the folder's default ACL).
void take_over_permissions(int fd, const struct stat& info, const kept_attributes& kept, identity_kept identity)
{
    mode_t mode = info.st_mode & 07777;
    if (!identity.owner) {
        mode &= ~mode_t{S_ISUID};
    }
    if (!identity.group) {
        mode &= ~mode_t{S_ISGID};
    }
    const class_rights old{(mode >> 6) & 07, (mode >> 3) & 07, mode & 07};
    std::optional<std::string> acl = kept.acl;
    class_rights rights = narrowed(old, old.group, 07, identity);
    if (acl) {
        // With an access ACL, the group bits of the mode show the ACL's mask,
        // which may grant more than the owning group has: until the ACL is set,
        // and where it cannot be, the group gets the rights of its own entry.
        // Setting the ACL then sets the group bits to its mask again.
        rights.group = 0;
        if (auto entries = parse_acl(*acl)) {
            class_rights entry_rights;
            mode_t mask = 07;
            mode_t named_groups = 07;
            for (const acl_entry& entry : *entries) {
                switch (entry.tag) {
                case ACL_USER_OBJ:
                    entry_rights.user = entry.rights;
                    break;
                case ACL_GROUP_OBJ:
                    entry_rights.group = entry.rights;
                    break;
                case ACL_OTHER:
                    entry_rights.other = entry.rights;
                    break;
                case ACL_MASK:
                    mask = entry.rights;
                    break;
                case ACL_GROUP:
                    named_groups &= entry.rights;
                    break;
                default:
                    break;
                }
            }
            rights = narrowed(entry_rights, entry_rights.group & mask, named_groups, identity);
            for (acl_entry& entry : *entries) {
                if (entry.tag == ACL_GROUP_OBJ) {
                    entry.rights = rights.group;
                } else if (entry.tag == ACL_OTHER) {
                    entry.rights = rights.other;
                }
            }
            acl = encode_acl(*entries);
            rights.group &= mask;
        }
    }
    mode = (mode & ~mode_t{S_IRWXG | S_IRWXO}) | (rights.group << 3) | rights.other;
    ::fchmod(fd, mode);
    if (acl) {
        ::fsetxattr(fd, access_acl_attribute, acl->data(), acl->size(), 0);
    } else {
        ::fremovexattr(fd, access_acl_attribute);
    }
    for (const auto& [name, value] : kept.user) {
        ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
    }
}

} // namespace penwise
