#include "qpdf/sandbox.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>

#include "veskar/qpdf/qpdf.hpp"

#include "veskar/base/private_fs.hpp"

namespace veskar::qpdf_sandbox {

std::optional<std::string> real_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

bool strictly_below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/';
}

namespace {

// The top-level links and folders through which programs reach /usr on
// Debian (links after the merge of /usr, folders before it).
constexpr const char* kSystemTops[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// kSandboxId: the user and group qpdf runs as inside its own user namespace,
// whoever started it ("nobody").
constexpr const char* kSandboxId = "65534";

// kHeapSetting: the C library's heap in qpdf keeps what it frees for its
// next allocation instead of handing it back to the kernel at once. qpdf
// allocates and frees a compressor's state for every stream it recompresses;
// handed back each time, every stream's state is mapped and zeroed anew,
// which made the final write of a manual of a few hundred pages spend two
// thirds of its time in the kernel and take three times as long. Kept, the
// heap never grows past the peak it reached anyway, so the memory bound is
// met as before, and qpdf writes the same bytes.
constexpr const char* kHeapSetting = "glibc.malloc.trim_threshold=134217728";

// kThreadLimit: a program that would start a thread for every processor
// (the text recogniser's parallel loops) starts none beside its own. With
// several running at once on a busy machine, its threads waited on one
// another for minutes over a reading a single thread does in a second.
constexpr const char* kThreadLimit = "1";

// kNamespaceFlags: the clone flags that would make a namespace of any kind.
constexpr uint64_t kNamespaceFlags[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                        CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET, 0x00000080 /* CLONE_NEWTIME */};

// build_filter compiles the system-call filter. What stays allowed is what a
// program reading and writing files needs; refused with EPERM: making a
// socket (of any family, so no path or address that leaks in can be
// reached) or an io_uring instance (which can make sockets of its own);
// the kernel's key store (the caller's session keyring would otherwise be
// readable); tracing or reading another process (the sandbox's own init
// included); new namespaces, mounts, BPF programs, performance counters and
// execution domains; any new process (fork, vfork, or clone without
// CLONE_THREAD): qpdf starts none, and with no second process the run's
// memory is its one address-space bound plus the sized /tmp, however many
// children a hostile file might otherwise make it start; and any memory
// kept outside that bound: a memory file (memfd_create, memfd_secret),
// which lives in no folder the sandbox sizes, and System V shared memory
// and message queues and POSIX message queues, which the private IPC
// namespace keeps until the run ends and bounds only by the kernel's
// machine-wide limits. qpdf uses none of them. Nor may a pipe be made
// larger than the kernel's default (F_SETPIPE_SZ): the kernel holds what a
// pipe stores outside every bound of the process, and with the runner's
// bound on open descriptors the default size keeps all pipes together to a
// few mebibytes. Threads share the
// bound. clone3 answers ENOSYS, as on a kernel without it: its flags lie in
// memory the filter cannot read, and the C library then falls back to clone,
// whose flags are checked. Calls of another architecture kill the process.
Result<std::vector<uint8_t>> build_filter() {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) return fail(std::string("the sandbox's system-call filter could not be prepared"));
  std::vector<uint8_t> bpf;
  bool ok = true;
  const int refused[] = {SCMP_SYS(socket),
                         SCMP_SYS(socketpair),
                         SCMP_SYS(io_uring_setup),
                         SCMP_SYS(io_uring_enter),
                         SCMP_SYS(io_uring_register),
                         SCMP_SYS(keyctl),
                         SCMP_SYS(add_key),
                         SCMP_SYS(request_key),
                         SCMP_SYS(ptrace),
                         SCMP_SYS(process_vm_readv),
                         SCMP_SYS(process_vm_writev),
                         SCMP_SYS(kcmp),
                         SCMP_SYS(unshare),
                         SCMP_SYS(setns),
                         SCMP_SYS(mount),
                         SCMP_SYS(umount2),
                         SCMP_SYS(pivot_root),
                         SCMP_SYS(chroot),
                         SCMP_SYS(open_tree),
                         SCMP_SYS(move_mount),
                         SCMP_SYS(fsopen),
                         SCMP_SYS(fsconfig),
                         SCMP_SYS(fsmount),
                         SCMP_SYS(fspick),
                         SCMP_SYS(mount_setattr),
                         SCMP_SYS(bpf),
                         SCMP_SYS(perf_event_open),
                         SCMP_SYS(userfaultfd),
                         SCMP_SYS(open_by_handle_at),
                         SCMP_SYS(name_to_handle_at),
                         SCMP_SYS(init_module),
                         SCMP_SYS(finit_module),
                         SCMP_SYS(delete_module),
                         SCMP_SYS(kexec_load),
                         SCMP_SYS(kexec_file_load),
                         SCMP_SYS(reboot),
                         SCMP_SYS(swapon),
                         SCMP_SYS(swapoff),
                         SCMP_SYS(acct),
                         SCMP_SYS(syslog),
                         SCMP_SYS(quotactl),
                         SCMP_SYS(pidfd_getfd),
                         SCMP_SYS(personality),
                         SCMP_SYS(fork),
                         SCMP_SYS(vfork),
                         SCMP_SYS(memfd_create),
                         SCMP_SYS(memfd_secret),
                         SCMP_SYS(shmget),
                         SCMP_SYS(msgget),
                         SCMP_SYS(mq_open)};
  for (const int call : refused) {
    // A call this architecture lacks has a negative pseudo number that
    // libseccomp may not place: skipping it refuses nothing that exists.
    if (call < 0) continue;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  }
  for (const uint64_t flag : kNamespaceFlags) {
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  }
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                              SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(fcntl), 1,
                              SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(F_SETPIPE_SZ))) == 0;
  const int fd = ok ? memfd_create("veskar-filter", MFD_CLOEXEC) : -1;
  ok = fd >= 0 && seccomp_export_bpf(ctx, fd) == 0 && lseek(fd, 0, SEEK_SET) == 0;
  while (ok) {
    uint8_t buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0 && !bpf.empty();
      break;
    }
    bpf.insert(bpf.end(), buf, buf + n);
  }
  if (fd >= 0) close(fd);
  seccomp_release(ctx);
  if (!ok) return fail(std::string("the sandbox's system-call filter could not be prepared"));
  return bpf;
}

// bwrap_disables_userns tells whether the installed sandbox program knows
// --disable-userns (bubblewrap 0.8 and later), found once by its option text.
bool bwrap_disables_userns() {
  static const bool known = [] {
    const int fd = open(kBwrapPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static constexpr std::string_view kOption = "--disable-userns";
    std::string window;
    bool found = false;
    char buf[65536];
    while (!found) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Keep the tail of the last block so an option split across two
      // reads is still found.
      window.erase(0, window.size() > kOption.size() ? window.size() - kOption.size() : 0);
      window.append(buf, static_cast<size_t>(n));
      found = window.find(kOption) != std::string::npos;
    }
    close(fd);
    return found;
  }();
  return known;
}

}  // namespace

std::vector<std::string> sandbox_program_environment() { return {"PATH=/usr/bin:/bin"}; }

int executable_error(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if (access(path.c_str(), X_OK) != 0) return errno;
  return 0;
}

int resolve_executable(const std::string& bin, std::string* found) {
  auto take = [&](const std::string& p) {
    if (found != nullptr) *found = p;
    return 0;
  };
  if (bin.empty()) return ENOENT;
  if (bin.find('/') != std::string::npos) {
    const int err = executable_error(bin);
    return err == 0 ? take(bin) : err;
  }
  const char* path_env = std::getenv("PATH");
  const std::string search = path_env != nullptr ? path_env : "/bin:/usr/bin";
  int last = ENOENT;
  size_t start = 0;
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string dir = search.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string p = dir + "/" + bin;
    const int err = executable_error(p);
    if (err == 0) return take(p);
    if (err == EACCES) last = EACCES;
    start = end + 1;
  }
  return last;
}

std::vector<std::string> bwrap_args(const std::string& bin, const std::vector<std::string>& args) {
  return bwrap_args(bin, args, WorkWrites::Folders);
}

std::vector<std::string> bwrap_args(const std::string& bin, const std::vector<std::string>& args, WorkWrites writes) {
  return bwrap_args(bin, args, writes, {});
}

std::vector<std::string> bwrap_args(const std::string& bin, const std::vector<std::string>& args, WorkWrites writes,
                                    const std::vector<std::string>& system_reads) {
  // A user namespace of its own even for root (where bubblewrap would
  // otherwise keep the caller's), qpdf as "nobody" inside it, and no further
  // namespace of its own making. The environment is rebuilt from nothing:
  // only the search path, the caller's language, the private /tmp and the
  // heap setting.
  std::vector<std::string> a = {"--unshare-all", "--unshare-user", "--uid", kSandboxId, "--gid", kSandboxId};
  if (bwrap_disables_userns()) a.emplace_back("--disable-userns");
  a.insert(a.end(), {"--die-with-parent", "--new-session", "--cap-drop", "ALL", "--seccomp", std::to_string(kFilterFd),
                     "--clearenv", "--setenv", "PATH", "/usr/bin:/bin", "--setenv", "TMPDIR", "/tmp", "--setenv",
                     "GLIBC_TUNABLES", kHeapSetting, "--setenv", "OMP_THREAD_LIMIT", kThreadLimit});
  if (const char* lang = std::getenv("LANG"); lang != nullptr && lang[0] != '\0') {
    a.insert(a.end(), {"--setenv", "LANG", lang});
  }
  a.insert(a.end(), {"--ro-bind", "/usr", "/usr"});
  for (const char* top : kSystemTops) {
    struct stat st {};
    if (lstat(top, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX + 1];
      const ssize_t n = readlink(top, target, PATH_MAX);
      if (n > 0) a.insert(a.end(), {"--symlink", std::string(target, static_cast<size_t>(n)), top});
    } else if (S_ISDIR(st.st_mode)) {
      a.insert(a.end(), {"--ro-bind", top, top});
    }
  }
  // The private /dev holds the usual device nodes, which a read-only mount
  // leaves usable; read-only, nothing can be stored in it, nor in its shm
  // folder, which would otherwise be memory no bound of the run counts.
  // The private /proc is read-only as a whole: its kernel settings
  // (/proc/sys, /proc/sysrq-trigger) are the host's, and a process whose id
  // is root outside may write them whatever its capabilities.
  // The kernel's list of keys is hidden behind an empty file: it would show
  // the descriptions of the caller's keys. The private /tmp is held in
  // memory and, once the work folders below it are mounted, read-only:
  // its size bound counts bytes, not files, and every empty file or folder
  // made in it would be kernel memory no bound counts (about a kilobyte
  // each). Neither qpdf nor poppler's programs make temporary files.
  a.insert(a.end(), {"--ro-bind-try",
                     "/etc/ld.so.cache",
                     "/etc/ld.so.cache",
                     "--proc",
                     "/proc",
                     "--ro-bind",
                     "/dev/null",
                     "/proc/keys",
                     "--ro-bind-try",
                     "/dev/null",
                     "/proc/key-users",
                     "--remount-ro",
                     "/proc",
                     "--dev",
                     "/dev",
                     "--remount-ro",
                     "/dev",
                     "--size",
                     std::to_string(kSandboxTmpBytes),
                     "--tmpfs",
                     "/tmp",
                     "--chdir",
                     "/"});
  for (const std::string& path : system_reads) a.insert(a.end(), {"--ro-bind-try", path, path});

  // The program itself, when it lies outside /usr, is visible read-only.
  std::string exe = bin;
  if (resolve_executable(bin, &exe) == 0) {
    if (auto real = real_path(exe)) {
      exe = *real;
      if (!exe.starts_with("/usr/")) a.insert(a.end(), {"--ro-bind", exe, exe});
    }
  }

  // The files named on the command line: the folder of one that lies in a
  // work directory (strictly below the per-user temporary directory, never
  // that directory itself) is writable, or with NamedFiles readable, with
  // each named file there that does not exist yet made and bound alone
  // writable; any other file is visible alone and read-only. Nothing else of
  // the machine is there.
  std::optional<std::string> base;
  if (auto tmp = per_user_temp_dir(); tmp.ok()) base = real_path(*tmp);
  std::set<std::string> bound;
  for (const std::string& arg : args) {
    if (arg.empty() || arg.front() != '/') continue;
    const std::string dir = arg.substr(0, std::max<size_t>(arg.rfind('/'), 1));
    const auto real_dir = real_path(dir);
    if (base && real_dir && strictly_below(*real_dir, *base)) {
      if (writes == WorkWrites::Folders) {
        if (bound.insert(dir).second) a.insert(a.end(), {"--bind", *real_dir, dir});
        continue;
      }
      if (bound.insert(dir).second) a.insert(a.end(), {"--ro-bind", *real_dir, dir});
      // Made here, never found: a file that already exists is read, not
      // written (the folder's own files, such as the input, stay as they
      // are), and one another process made meanwhile is not taken.
      const std::string file = *real_dir + arg.substr(dir.size());
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
        if (bound.insert(arg).second) a.insert(a.end(), {"--bind", file, arg});
      }
    } else if (auto real = real_path(arg); real && bound.insert(arg).second) {
      a.insert(a.end(), {"--ro-bind", *real, arg});
    }
  }
  // Last, once every mount point in them is made: /tmp, and the root the
  // sandbox program built in memory, which would otherwise take files of any
  // size. Neither reaches the work folders mounted below them.
  a.insert(a.end(), {"--remount-ro", "/tmp", "--remount-ro", "/", "--", exe});
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

Result<int> filter_fd() {
  // Compiled once per process; each run gets its own copy to read.
  static const Result<std::vector<uint8_t>> filter = build_filter();
  if (!filter.ok()) return fail(filter.error());
  const int fd = memfd_create("veskar-filter", MFD_CLOEXEC);
  if (fd < 0) return fail("the sandbox's system-call filter could not be passed on: " + io_error_string(errno));
  size_t done = 0;
  while (done < filter->size()) {
    const ssize_t n = write(fd, filter->data() + done, filter->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n == 0 ? EIO : errno;
      close(fd);
      return fail("the sandbox's system-call filter could not be passed on: " + io_error_string(e));
    }
    done += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    const int e = errno;
    close(fd);
    return fail("the sandbox's system-call filter could not be passed on: " + io_error_string(e));
  }
  return fd;
}

}  // namespace veskar::qpdf_sandbox
