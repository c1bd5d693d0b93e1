// The interface's only general access to the user's files: reading and
// testing approved paths, the plain save, listing a chosen source folder,
// and handing a chosen output folder or an output's sidecar to the desktop.
// Every command passes the session approvals first; reads happen once, from
// one descriptor, bounded; saves go through the checked publish after the
// document's broken evidence has been dealt with.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/outputs/own_evidence.hpp"
#include "veskar/router/approved_paths.hpp"
#include "veskar/router/bounded_read.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

inline constexpr const char* kNotRegularRead = "refusing to read: not a regular file";
inline constexpr const char* kOnlySidecars = "open refused: only an output's sidecar can be opened";

// FileCommands: the approval states (which must outlive it) and the parts a
// test may replace.
struct FileCommands {
  ApprovedReadPaths* read_paths = nullptr;
  ApprovedWritePaths* write_paths = nullptr;
  EvidenceStripper strip_broken_evidence = &veskar::strip_broken_evidence;
  // Runs between the path's lstat and its opening (tests swap files there).
  std::function<void(const std::string&)> after_stat;
};

// read_file_bytes answers the bytes of an approved regular file. Failures:
// the approval's refusal, "stat failed: {}", kNotRegularRead (also when the
// file opened is not the one examined), "read failed: {}" (more than
// kReadFileLimit bytes: "read failed: file exceeds 2147483648 bytes").
Result<std::string> read_file_bytes(const FileCommands& files, const std::string& path);

// path_exists answers whether an approved path exists (links followed).
Result<bool> path_exists(const FileCommands& files, const std::string& path);

// write_file_bytes saves |contents| at an approved path that is not a
// verified output of this run, answering whether broken evidence was
// removed first; nothing is written on any failure.
Result<bool> write_file_bytes(const FileCommands& files, const std::string& path, std::span<const uint8_t> contents);

// list_pdfs_under answers the regular "*.pdf" files (any case) directly in
// a folder chosen as a source folder, sorted, and approves them for reading.
Result<std::vector<std::string>> list_pdfs_under(const FileCommands& files, const std::string& dir);

// open_output_folder shows a folder chosen as an output folder: the file
// manager's ShowFolders on the session bus, else the default application
// for "inode/directory".
Status open_output_folder(const FileCommands& files, const std::string& dir);

// open_output_sidecar opens an approved regular file whose name ends in
// ".audit.json", ".audit.html" or ".anchor.json" with its type's default
// application (kOnlySidecars for anything else).
Status open_output_sidecar(const FileCommands& files, const std::string& path);

// probe_output_folder proves that a folder chosen as an output folder can
// be written before a run relies on it: a new file of a name no output
// takes is created there and removed again. Failures: "probe refused: ..."
// (not chosen, "..", a poisoned state) or "the output folder cannot be
// written: {}" with the system's reason.
Status probe_output_folder(const FileCommands& files, const std::string& dir);

// add_file_commands puts the file commands in |router|.
void add_file_commands(CommandRouter& router, FileCommands files);

}  // namespace veskar
