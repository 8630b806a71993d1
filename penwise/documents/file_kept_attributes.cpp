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
    kept.acls_unsupported = !kept.acl && error == ENOTSUP;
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

int drop_inherited_acl(int fd, const kept_attributes& kept)
{
    if (::fgetxattr(fd, access_acl_attribute, nullptr, 0) < 0 &&
        (errno == ENODATA || (errno == ENOTSUP && kept.acls_unsupported))) {
        return 0;
    }
    // Seen (or not to be read on a file system that keeps ACLs), it is there:
    // only its absence by now is no failure.
    if (::fremovexattr(fd, access_acl_attribute) != 0 && errno != ENODATA) {
        return last_error();
    }
    return 0;
}

identity_kept take_over_group(int fd, const struct stat& info)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0) {
        return {false, false};
    }
    if (own.st_gid != info.st_gid) {
        [[maybe_unused]] const int given = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
    bool owner = own.st_uid == info.st_uid;
    if (!owner && ::fchown(fd, info.st_uid, static_cast<gid_t>(-1)) == 0) {
        owner = true;
        // Taken back until the rest is set; kept by the old owner should that fail.
        [[maybe_unused]] const int taken_back = ::fchown(fd, own.st_uid, static_cast<gid_t>(-1));
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return {false, false};
    }
    return {owner, now.st_gid == info.st_gid};
}

int take_over_permissions(int fd, const struct stat& info, const kept_attributes& kept, identity_kept identity,
                          unkept_report& unkept, bool& marked)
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
            mode_t named_users = 07;
            bool users_named = false;
            bool groups_named = false;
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
                    groups_named = true;
                    break;
                case ACL_USER:
                    named_users &= entry.rights;
                    users_named = true;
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
            // Where the ACL cannot be set, the users and groups it names fall
            // into the group class (a named user who is in the owning group)
            // or the other class: neither gives more than their entries did,
            // as far as the mask let those through. (A member of a named group
            // who is also in the owning group had the rights of both.)
            const mode_t users_in_effect = users_named ? named_users & mask : 07;
            const mode_t groups_in_effect = groups_named ? named_groups & mask : 07;
            rights.group &= mask & users_in_effect;
            rights.other &= users_in_effect & groups_in_effect;
        }
    }
    mode = (mode & ~mode_t{S_IRWXG | S_IRWXO}) | (rights.group << 3) | rights.other;
    struct stat own {};
    const bool owner_to_give = identity.owner && ::fstat(fd, &own) == 0 && own.st_uid != info.st_uid;
    // The mark goes with the file's place, unless the file is about to lose its
    // writer: then now, as neither a new owner's file nor one its owner may not
    // write lets the saver remove it, where the saver has no right to write any file.
    const bool unmarked_first = marked && (owner_to_give || (mode & S_IWUSR) == 0);
    if (unmarked_first) {
        ::fremovexattr(fd, temporary_file_mark);
    }
    // Everything is set while the saver owns the file: after it has given the
    // file away, it may be allowed to set none of it.
    const auto failed = [](int result) { return result != 0; };
    if (failed(::fchmod(fd, mode))) {
        unkept.note(unkept_attribute::permission_bits, last_error());
    }
    if (acl) {
        if (failed(::fsetxattr(fd, access_acl_attribute, acl->data(), acl->size(), 0))) {
            unkept.note(unkept_attribute::access_acl, last_error());
        }
    }
    for (const auto& [name, value] : kept.user) {
        if (failed(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0))) {
            unkept.note(unkept_attribute::user_attributes, last_error());
        }
    }
    if (owner_to_give) {
        if (::fchown(fd, info.st_uid, static_cast<gid_t>(-1)) != 0) {
            return last_error();
        }
        // A change of owner takes the set-user-ID bit (and the set-group-ID bit of
        // an executable) away: set again where the process may.
        struct stat given {};
        if (::fstat(fd, &given) == 0 && (given.st_mode & 07777 & (S_ISUID | S_ISGID)) != (mode & (S_ISUID | S_ISGID)) &&
            ::fchmod(fd, (given.st_mode & 07777) | (mode & (S_ISUID | S_ISGID))) != 0) {
            unkept.note(unkept_attribute::permission_bits, last_error());
        }
    }
    if (unmarked_first) {
        // Marked again where the saver still may write the file: removed with the file's place then.
        marked = ::fsetxattr(fd, temporary_file_mark, "", 0, XATTR_CREATE) == 0;
    }
    return 0;
}

} // namespace penwise
