// The sandbox qpdf runs in: a bubblewrap command line built from an empty
// root, and the system-call filter bubblewrap loads before starting qpdf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"

namespace veskar::qpdf_sandbox {

// kFilterFd: the descriptor number under which the sandbox program reads the
// compiled filter.
inline constexpr int kFilterFd = 3;

// kSandboxTmpBytes: the size of the sandbox's private /tmp, which lies in
// memory and is read-only once the work folders below it are mounted.
inline constexpr uint64_t kSandboxTmpBytes = 67'108'864;

// kSandboxOpenFiles: the descriptors a sandboxed run may hold open at once.
// Each may be a pipe whose stored bytes the kernel holds outside the run's
// address space; qpdf and poppler's programs hold a few files open.
inline constexpr uint64_t kSandboxOpenFiles = 128;

// real_path returns |path| with every link resolved, or nothing when it does
// not exist.
std::optional<std::string> real_path(const std::string& path);

// strictly_below: whether |path| lies inside |dir| (both resolved), never
// |dir| itself.
bool strictly_below(const std::string& path, const std::string& dir);

// sandbox_program_environment returns the whole environment the sandbox
// program itself starts with: its own init stays inside for the run, and
// anything it holds is readable there (/proc/1/environ), so it holds
// nothing of the caller's.
std::vector<std::string> sandbox_program_environment();

// executable_error returns 0 when |path| is a regular file this process may
// execute, else the errno value starting it would meet.
int executable_error(const std::string& path);

// resolve_executable returns 0 when |bin| names an executable the way execvp
// finds one (as given when it holds a slash, else the first match on PATH),
// and stores its path in |found| when not null; else the errno value.
int resolve_executable(const std::string& bin, std::string* found);

// bwrap_args returns the sandbox program's arguments that run |bin| with
// |args|: new namespaces of every kind (a user namespace even for root, qpdf
// as an unprivileged id inside it, and none of its own making where the
// sandbox program can forbid it), no capabilities, its own session, the
// filter read from kFilterFd, an environment of PATH, TMPDIR, the caller's
// LANG, the C library's heap setting and a limit of one thread for parallel
// loops alone; read-only /usr and the system
// links into it, the loader cache, a private read-only /proc without the
// kernel's key lists, a private read-only /dev of the usual device nodes
// (nothing can be stored in it, /dev/shm included) and a read-only private
// /tmp, the program itself read-only, and of the absolute paths
// in |args| the folders inside a work directory writable and any other file
// alone and read-only; the root itself is read-only.
std::vector<std::string> bwrap_args(const std::string& bin, const std::vector<std::string>& args);

// WorkWrites: what of a work directory named in the arguments the program
// may write. Folders: the folders themselves, as bwrap_args gives them, for
// a program that makes files of its own choosing there. NamedFiles: only the
// files named that do not yet exist, each made empty here and bound alone
// writable in a folder that is otherwise read-only, so that the program can
// make nothing else there and the caller's file-size limit bounds all it
// writes.
enum class WorkWrites { Folders, NamedFiles };

// bwrap_args with the work directories' writes as |writes| says.
std::vector<std::string> bwrap_args(const std::string& bin, const std::vector<std::string>& args, WorkWrites writes);

// bwrap_args with, besides, the system paths |system_reads| (those that
// exist) visible read-only at their own place: a renderer's font settings
// and their cache.
std::vector<std::string> bwrap_args(const std::string& bin, const std::vector<std::string>& args, WorkWrites writes,
                                    const std::vector<std::string>& system_reads);

// filter_fd returns a new descriptor (close-on-exec, owned by the caller)
// positioned at the start of the compiled filter, or the sentence saying why
// there is none; a run without it must not start. The filter also refuses
// every new process and every store of memory outside the address space
// (memory files, System V shared memory and message queues, POSIX message
// queues), so that the program's one address-space bound, the sized /tmp
// and the files it may write bound the whole run.
Result<int> filter_fd();

}  // namespace veskar::qpdf_sandbox
