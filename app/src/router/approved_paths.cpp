/*
 * Decides from sets gathered during a session whether a path may be read or written, and keeps
 * outputs marked as verified from being overwritten. Approval compares path text: a path passes as
 * a listed file, as a listed file plus a sidecar suffix, or as a direct child of a listed folder.
 * The overwrite check compares device and inode instead, so another spelling of the same file is
 * still caught. register_verified_output sets those marks; lift_verified_mark clears them and
 * remembers the path as rechosen. When a set cannot be entered, the checks refuse.
 */
#include "veskar/router/approved_paths.hpp"

#include <sys/stat.h>

#include <span>
#include <vector>

#include "veskar/base/utf8.hpp"

namespace veskar {
namespace {

constexpr std::string_view kReadDotDot = "read refused: path may not contain a \"..\" component";
constexpr std::string_view kWriteDotDot = "write refused: path may not contain a \"..\" component";
// A NUL cuts the name at every system call: the file reached would be
// another one than the path approved.
constexpr std::string_view kReadNul = "read refused: path may not hold a NUL byte";
constexpr std::string_view kWriteNul = "write refused: path may not hold a NUL byte";
constexpr std::string_view kReadRefused =
    "read refused: this path was not approved via an OS open dialog (or a prior write) in this session";
constexpr std::string_view kWriteRefused =
    "write refused: this path was not approved via an OS save dialog in this session";
constexpr std::string_view kVerifiedRefused =
    "write refused: this file is a verified Veskar output saved in this session; choose it again in the save "
    "dialog to replace it";

// Components of a path as folder comparison sees them: "/" for a leading
// root, "." only as the first component of a relative path, empty
// components (repeated or trailing separators) dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  bool rooted = !path.empty() && path.front() == '/';
  if (rooted) out.push_back("/");
  size_t at = 0;
  bool first = true;
  // The bound includes path.size() so that a last, possibly empty, part is looked at; |at| then
  // becomes size + 1 and ends the loop before substr could throw.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty()) {
      // "/a//b/./c/" gives "/", "a", "b", "c", while "./a" keeps its dot and gives ".", "a".
      if (part != "." || (first && !rooted)) out.push_back(part);
      first = false;
    }
    at = end + 1;
  }
  return out;
}

// With "/d/x.pdf" as a member and ".anchor.json" as a suffix, "/d/x.pdf.anchor.json" passes. The
// rest of the path must equal the member byte for byte, and so must the suffix, case included.
bool ends_with_member_plus_suffix(const PathSet& members, std::string_view path,
                                  std::span<const std::string_view> suffixes) {
  for (std::string_view suffix : suffixes) {
    if (path.size() < suffix.size() || !path.ends_with(suffix)) continue;
    if (members.contains(path.substr(0, path.size() - suffix.size()))) return true;
  }
  return false;
}

std::string sidecar_path(std::string_view path, std::string_view suffix) {
  std::string out(path);
  out += suffix;
  return out;
}

}  // namespace

std::string path_text(std::string_view system_path) { return utf8_lossy(system_path); }

bool names_exactly(std::string_view system_path) {
  return system_path.find('\0') == std::string_view::npos && valid_utf8(system_path);
}

// Trailing separators and dots are dropped first, so "/a/b/." answers "b"; a path ending in ".."
// names no file and answers nothing.
std::optional<std::string> path_file_name(std::string_view path) {
  std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

// "/a/b" answers "/a", "/a" answers "/", and a bare "a" answers the empty string; the root and the
// empty path have no parent.
std::optional<std::string> path_parent(std::string_view path) {
  std::vector<std::string_view> parts = components(path);
  if (parts.empty() || parts.back() == "/") return std::nullopt;
  parts.pop_back();
  if (parts.empty()) return std::string();
  // The root component is a literal of its own and does not point into |path|, so the pointer
  // arithmetic below must not see it.
  if (parts.size() == 1 && parts[0] == "/") return std::string("/");
  // Every other component points into |path|: the parent is its text up to
  // the end of the component before the last.
  return std::string(path.substr(0, size_t(parts.back().data() + parts.back().size() - path.data())));
}

// Matches whole components only: "a/../b" is caught, "a..b" is not. Folder comparison does not
// resolve "..", so the approval checks run this first.
bool has_dotdot_component(std::string_view path) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return true;
    at = end + 1;
  }
  return false;
}

// Whatever may be written may also be read, so a path missing from the read set gets a second
// chance in approve_write.
Status approve_read(ApprovedReadPaths& read_paths, ApprovedWritePaths& write_paths, std::string_view path) {
  if (has_dotdot_component(path)) return fail(std::string(kReadDotDot));
  if (path.find('\0') != std::string_view::npos) return fail(std::string(kReadNul));
  static constexpr std::string_view kAnchor[] = {".anchor.json"};
  bool approved = false;
  if (!read_paths.files.with([&](PathSet& files) {
        approved = files.contains(path) || ends_with_member_plus_suffix(files, path, kAnchor);
      }))
    return fail(std::string(kReadPathsPoisoned));
  if (approved) return {};
  // The write check's own reason stays hidden: a read answers the read sentence.
  if (approve_write(write_paths, path)) return {};
  return fail(std::string(kReadRefused));
}

Status approve_write(ApprovedWritePaths& write_paths, std::string_view path) {
  if (has_dotdot_component(path)) return fail(std::string(kWriteDotDot));
  if (path.find('\0') != std::string_view::npos) return fail(std::string(kWriteNul));
  bool approved = false;
  if (!write_paths.files.with([&](PathSet& files) {
        approved = files.contains(path) || ends_with_member_plus_suffix(files, path, kSidecarSuffixes);
      }))
    return fail(std::string(kWritePathsPoisoned));
  if (approved) return {};
  // Folders are consulted only after the files set has given no approval; each set is entered on
  // its own, never one inside the other.
  if (!write_paths.folders.with([&](PathSet& folders) { approved = parent_in_approved_dirs(folders, path); }))
    return fail(std::string(kWritePathsPoisoned));
  if (approved) return {};
  return fail(std::string(kWriteRefused));
}

// Only direct children count: folder "/d" covers "/d/x" and "/d//x", but not "/d/sub/x". Comparing
// components rather than text makes a trailing separator on the folder harmless.
bool parent_in_approved_dirs(const PathSet& folders, std::string_view path) {
  std::vector<std::string_view> parent = components(path);
  if (parent.empty() || parent.back() == "/") return false;
  parent.pop_back();
  for (const std::string& folder : folders) {
    if (components(folder) == parent) return true;
  }
  return false;
}

Status refuse_verified_output_overwrite(ApprovedWritePaths& write_paths, std::string_view path) {
  bool refuse = false;
  bool rechosen_poisoned = false;
  // |rechosen| is entered while |verified| is held, the same nesting as in
  // register_verified_output; keep that order in both.
  bool verified_ok = write_paths.verified.with([&](std::set<FileId>& verified) {
    bool rechosen = false;
    if (!write_paths.rechosen.with([&](PathSet& set) { rechosen = set.contains(path); })) {
      rechosen_poisoned = true;
      return;
    }
    // A sidecar name beside a verified output is refused even when no such file exists yet, unless
    // the user has chosen that very path again.
    if (!rechosen) {
      if (std::optional<std::string> stem = sidecar_stem(path)) {
        std::optional<FileId> stem_id = file_id_of(*stem);
        if (stem_id && verified.contains(*stem_id)) refuse = true;
      }
    }
    // Being rechosen does not excuse this test: lift_verified_mark has already erased the file's
    // own mark, so a hit here means it was marked again since.
    std::optional<FileId> own = file_id_of(path);
    if (own && verified.contains(*own)) refuse = true;
  });
  if (!verified_ok || rechosen_poisoned) return fail(std::string(kWritePathsPoisoned));
  if (refuse) return fail(std::string(kVerifiedRefused));
  return {};
}

// Call it once the output and its sidecars are on disk, since a missing file has no identity to
// mark.
void register_verified_output(ApprovedWritePaths& write_paths, std::string_view path) {
  write_paths.verified.with([&](std::set<FileId>& verified) {
    if (std::optional<FileId> id = file_id_of(path)) verified.insert(*id);
    for (std::string_view suffix : kSidecarSuffixes) {
      if (std::optional<FileId> id = file_id_of(sidecar_path(path, suffix))) verified.insert(*id);
    }
    std::optional<FileId> output = file_id_of(path);
    if (!output) return;
    write_paths.rechosen.with([&](PathSet& rechosen) {
      // An earlier choice of a sidecar path was made for the former file. It is forgotten here, or
      // it would let that sidecar of the new output be overwritten.
      std::erase_if(rechosen, [&](const std::string& member) {
        std::optional<std::string> stem = sidecar_stem(member);
        return stem && file_id_of(*stem) == output;
      });
    });
  });
}

// Needs the old files still in place: their marks are found through their present identity. The
// path is recorded as rechosen even if nothing exists there.
void lift_verified_mark(ApprovedWritePaths& write_paths, std::string_view path) {
  write_paths.verified.with([&](std::set<FileId>& verified) {
    if (std::optional<FileId> id = file_id_of(path)) verified.erase(*id);
    for (std::string_view suffix : kSidecarSuffixes) {
      if (std::optional<FileId> id = file_id_of(sidecar_path(path, suffix))) verified.erase(*id);
    }
  });
  write_paths.rechosen.with([&](PathSet& rechosen) { rechosen.emplace(path); });
}

std::optional<std::string> sidecar_stem(std::string_view path) {
  std::string lowered(path);
  // Lowering ASCII letters alone keeps the length, so the suffix can be cut from the original
  // path, whose case the stem retains.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view suffix : kSidecarSuffixes) {
    if (std::string_view(lowered).ends_with(suffix)) return std::string(path.substr(0, path.size() - suffix.size()));
  }
  return std::nullopt;
}

std::optional<FileId> file_id_of(std::string_view path) {
  // A NUL would cut the name short and examine some other file.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  struct stat st {};
  // stat follows symbolic links, so a link and its target share one identity. The copy supplies
  // the ending NUL that a string_view lacks.
  if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace veskar
