#pragma once

// What a save's new file takes over from the file it replaces: owner and
// group, permission bits, access ACL and "user." extended attributes. Internal
// to this library.

#include "penwise/documents/file_io.hpp"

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
    bool acls_unsupported = false; ///< the file system keeps no ACLs: the read of one said so
};

/// Reads the access ACL and the "user." extended attributes of the file at
/// `original` (the latter as far as they can be read); answers 0, or the errno
/// of an ACL that cannot be read for any reason but its absence (ENODATA) or a
/// file system without ACLs (ENOTSUP).
int read_kept_attributes(const std::filesystem::path& original, kept_attributes& kept);

/// Takes from the new file at `fd`, made to replace an existing file, the
/// access ACL it got from the folder's default ACL, if any: made with mode 600,
/// it lets no one but its owner in, but the mode it is given later would widen
/// that ACL's mask to its named users and groups, who keep those rights should
/// the old file's ACL fail to replace it. `kept` are the old file's
/// attributes: only where its file system was found to keep no ACLs is a
/// check said to be unsupported taken for there being none. Answers 0, or the
/// errno of an ACL that is there, or cannot be found absent, and cannot be
/// removed (for any reason but its being gone by then: a removal said to be
/// unsupported included), which fails the save before a byte is written.
int drop_inherited_acl(int fd, const kept_attributes& kept);

/// The first of the old file's permissions and attributes that a new file
/// could not take, and why.
struct unkept_report {
    unkept_attribute what = unkept_attribute::none;
    int error = 0;
    void note(unkept_attribute part, int reason)
    {
        if (what == unkept_attribute::none) {
            what = part;
            error = reason;
        }
    }
};

/// Gives the new file at `fd`, before its content is written, the group of
/// the file it is to replace, where the process may, and finds whether the
/// process may give it the old owner too, by giving it and taking it back: the
/// owner is given last, by `take_over_permissions`, as a saver that may give
/// files away but not change other users' files (CAP_CHOWN without CAP_FOWNER)
/// could set nothing after. Answers which of them the file will have.
identity_kept take_over_group(int fd, const struct stat& info);

/// Gives the new file at `fd` the permission bits, access ACL and "user."
/// extended attributes `kept` of the file it is to replace, whose status is
/// `info`, narrowed where the file's owner or group is not the old one's, and
/// then, where `identity` says so, its owner (putting back a set-user-ID or
/// set-group-ID bit that the change of owner took). The file is to have no
/// access ACL yet (`drop_inherited_acl`), and gets none where the original has
/// none. Where the ACL cannot be set, the group and other classes get
/// no more than every user and group it names had. The first failure to set
/// any of these goes to `unkept`; answers 0, or the errno of a failure to give
/// the owner, which fails the save. `marked` tells whether the file carries
/// `temporary_file_mark`: where it is about to be given away or to lose its
/// owner's write permission, the mark is removed first, and set again where
/// the process may still write the file after that (a saver with the right to
/// write any file); `marked` then tells whether it was.
int take_over_permissions(int fd, const struct stat& info, const kept_attributes& kept, identity_kept identity,
                          unkept_report& unkept, bool& marked);

} // namespace penwise
