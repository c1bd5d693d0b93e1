// Which files the core may touch in this run: only paths the user chose in a
// dialog, that the system handed over, or that a chosen folder listed. The
// approvals live in memory and start empty at every launch. Beside them sits
// the guard that keeps a plain save off a verified output (and its
// sidecars) until the user chooses that file again, followed by the file's
// identity on disk rather than the text of its path.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "veskar/base/result.hpp"
#include "veskar/router/guarded.hpp"

namespace veskar {

// FileId: the identity of an existing file (links followed).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

using PathSet = std::set<std::string, std::less<>>;

struct ApprovedReadPaths {
  Guarded<PathSet> files;    // opened, handed over or listed
  Guarded<PathSet> folders;  // chosen as a source folder; only listing consults it
};

struct ApprovedWritePaths {
  Guarded<PathSet> files;              // chosen in the save dialog
  Guarded<PathSet> folders;            // chosen as an output folder
  Guarded<std::set<FileId>> verified;  // verified outputs published in this run, and their sidecars
  Guarded<PathSet> rechosen;           // chosen again in the save dialog: exempt from the sidecar rule
};

// The sidecar suffixes, in the order every rule tries them.
inline constexpr std::string_view kSidecarSuffixes[] = {".audit.json", ".audit.html", ".anchor.json"};

inline constexpr std::string_view kReadPathsPoisoned = "approved-read-paths state poisoned";
inline constexpr std::string_view kWritePathsPoisoned = "approved-write-paths state poisoned";

// path_text is how a path from the system enters the sets and the answers:
// its bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_text(std::string_view system_path);

// names_exactly is true when |system_path| passes through path_text
// unchanged: UTF-8 text without a NUL. A name that is not would be approved
// as text naming another file (or none), so it is never approved.
bool names_exactly(std::string_view system_path);
inline constexpr std::string_view kNotExactName =
    "its name is not UTF-8 text, so it cannot be passed on exactly; rename it first";

// has_dotdot_component is true when some component of |path| is "..".
bool has_dotdot_component(std::string_view path);

// path_file_name is the last component of |path| ("." components and
// repeated or trailing separators ignored), or nothing when that is the
// root, ".", ".." or there is none.
std::optional<std::string> path_file_name(std::string_view path);

// path_parent is |path| without its last component (the root stays "/"; a
// bare name has the empty parent), or nothing for the root or an empty path.
std::optional<std::string> path_parent(std::string_view path);

// approve_read: the path was opened, handed over or listed (or its
// ".anchor.json" beside such a file), or it may be written.
Status approve_read(ApprovedReadPaths& read_paths, ApprovedWritePaths& write_paths, std::string_view path);

// approve_write: the path, or the output whose sidecar it is (byte-exact
// suffix), was chosen in the save dialog, or its direct parent is a chosen
// output folder.
Status approve_write(ApprovedWritePaths& write_paths, std::string_view path);

// parent_in_approved_dirs compares the parent of |path| with each folder
// component by component ("." and repeated or trailing separators ignored,
// except a leading "."; ".." is not resolved).
bool parent_in_approved_dirs(const PathSet& folders, std::string_view path);

// refuse_verified_output_overwrite fails when |path| is, by identity, a
// verified output of this run, or a sidecar of one (suffix in any case)
// that the user has not chosen again.
Status refuse_verified_output_overwrite(ApprovedWritePaths& write_paths, std::string_view path);

// register_verified_output marks the output at |path| and its existing
// sidecars, and drops re-choices of those sidecars.
void register_verified_output(ApprovedWritePaths& write_paths, std::string_view path);

// lift_verified_mark: the user chose |path| in the save dialog.
void lift_verified_mark(ApprovedWritePaths& write_paths, std::string_view path);

// sidecar_stem returns |path| without a sidecar suffix matched in any ASCII
// case, or nothing.
std::optional<std::string> sidecar_stem(std::string_view path);

// file_id_of returns the identity of the file at |path|, links followed, or
// nothing when it cannot be examined.
std::optional<FileId> file_id_of(std::string_view path);

}  // namespace veskar
