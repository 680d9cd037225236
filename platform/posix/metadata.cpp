// The POSIX backend's metadata of an output (Linux and the BSDs): what it takes from its input as
// it is published, its owner and group where the system lets them be given, its extended
// attributes and access list, and its permission bits.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/posix/internal.h"

namespace platform::posix {
namespace {

// The extended attributes that an output takes from its input: the user's, the system's
// security labels where this process may set them, and the access list.
bool carried_attribute(std::string_view name) {
    return name.starts_with("user.") || name.starts_with("security.") ||
           name == "system.posix_acl_access";
}

// Attributes the system will not let this process set, or the file system does not hold: the
// output goes without them, as it would be made by any program of this user.
bool attribute_refused(int error) {
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EINVAL;
}

// Gives the output `out` the carried extended attributes of the input `in` (the input's access
// list among them, or none where it has none). False, with the reason, only on a failure that
// is no refusal (an I/O error, no room for them).
bool copy_attributes(int out, int in) {
    std::vector<char> names(1024), value;
    ssize_t listed;
    while ((listed = sys.flistxattr(in, names.data(), names.size())) < 0 && errno == ERANGE) {
        names.resize(names.size() * 4);
    }
    if (listed < 0) return attribute_refused(errno) || failing(false);
    bool has_list = false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!carried_attribute(name)) continue;
        has_list = has_list || std::string_view(name) == "system.posix_acl_access";
        ssize_t size = sys.fgetxattr(in, name, nullptr, 0);
        if (size >= 0) value.resize(static_cast<std::size_t>(size));
        if (size >= 0) size = sys.fgetxattr(in, name, value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA || attribute_refused(errno)) continue;
            return failing(false);
        }
        if (sys.fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) != 0 &&
            !attribute_refused(errno)) {
            return failing(false);
        }
    }
    // An access list the output took from its folder's default list is not the input's.
    if (!has_list && sys.fremovexattr(out, "system.posix_acl_access") != 0 && errno != ENODATA &&
        !attribute_refused(errno)) {
        return failing(false);
    }
    return true;
}

}  // namespace

// Gives the complete pending output all its input had as it was opened (`input_file` a
// descriptor of it):
// the owner and group where the system lets them be given (as root), else the group alone where
// it may; the extended attributes and access list; then the permission bits exactly, with the
// set-user-ID, set-group-ID and sticky bits only for the new content of the input's own name
// (`in_place`) and only where owner and group are the input's: a copy under a new name is never a
// second program that runs with its owner's rights. Where the group stays another, neither that
// group nor others get any access, so that no user gains any the input did not give. Comes after
// the last write: a write by a user without the privilege takes the set-user-ID bit away again.
// False, with the reason, where the output's bits could not be set. The owner and group that the
// output was made with are its own until this gives it others.
bool take_input_metadata(const struct stat& input, bool in_place) {
    int out = pending.file, in = pending.input_file;
    if (Slot* open = files().find(File{pending.input_id}); in < 0 && open) in = open->handle;
    struct stat st;
    st.st_uid = pending.owner;
    st.st_gid = pending.group;
    if (st.st_uid != input.st_uid || st.st_gid != input.st_gid) {
        if (sys.fchown(out, input.st_uid, input.st_gid) != 0 && st.st_gid != input.st_gid) {
            sys.fchown(out, static_cast<uid_t>(-1), input.st_gid);
        }
        if (sys.fstat(out, &st) != 0) return failing(false);
    }
    if (!copy_attributes(out, in)) return false;
    bool group = st.st_gid == input.st_gid;
    bool special = in_place && group && st.st_uid == input.st_uid;
    mode_t mode = input.st_mode & (special ? 07777 : group ? 0777 : 0700);
    return sys.fchmod(out, mode) == 0 || failing(false);
}

}  // namespace platform::posix
