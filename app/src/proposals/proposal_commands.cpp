/*
 * Answers the app's commands about proposals stored as JSON files under the state directory, and
 * about connected clients that have a file there. Listing proposals is also the housekeeping:
 * pending ones that are too old are rewritten as expired, and resolved ones are deleted after
 * their keeping time. A missing folder counts as an empty list, while a folder that is not private
 * is refused. Files that cannot be read or parsed are skipped, so one bad file does not hide the
 * rest. A changed proposal is written to its file first and logged only after that succeeds.
 */
#include "veskar/proposals/proposal_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "veskar/base/clock.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/base/utf8.hpp"

namespace veskar {

namespace {

// channel_folder answers the folder |sub| of the state directory when both
// are private folders of this user, nothing when either is missing, or the
// refusal sentence.
Result<std::optional<std::string>> channel_folder(const ChannelEnv& env, const char* sub) {
  const auto state = env.state_directory();
  if (!state) return std::optional<std::string>();
  const std::string folder = *state + "/" + sub;
  // The state directory is checked before the folder inside it, so the refusal names the outermost
  // path at fault.
  for (const std::string& path : {*state, folder}) {
    switch (private_folder_state(path)) {
      case FolderState::Missing:
        return std::optional<std::string>();
      case FolderState::Unsafe:
        return fail(not_private_sentence(path));
      case FolderState::Private:
        break;
    }
  }
  return std::optional<std::string>(folder);
}

// for_each_entry calls |visit| with the name of every entry of |folder|,
// in the order the system lists them; a folder that cannot be read gives
// its I/O error text.
Status for_each_entry(const std::string& folder, const std::function<void(const std::string&)>& visit) {
  // O_NOFOLLOW refuses a link in the folder's place, and O_DIRECTORY anything that is not a
  // directory.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(io_error_string(errno));
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // errno is saved because close may change it. On this path fdopendir has not taken over the
    // descriptor; once it succeeds, closedir closes it.
    const int err = errno;
    close(fd);
    return fail(io_error_string(err));
  }
  // Names are collected before the first visit, because a visitor may unlink or rename files in
  // this same folder, and changes during readdir make it unspecified which entries are returned.
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  const int err = errno;
  closedir(dir);
  if (err != 0) return fail(io_error_string(err));
  // "." and ".." are passed on too, so visitors have to filter names themselves.
  for (const std::string& name : names) visit(name);
  return {};
}

// 24 id characters and the 5 of ".json" make 29. This also leaves out log.jsonl and the temporary
// files of an atomic write, which start with a dot.
bool is_proposal_file_name(const std::string& name) {
  return valid_utf8(name) && name.size() == 29 && name.ends_with(".json") && is_proposal_id(name.substr(0, 24));
}

}  // namespace

Result<std::vector<Proposal>> list_proposals(const ChannelEnv& env) {
  auto folder = channel_folder(env, "proposals");
  if (!folder) return fail(folder.take_error());
  if (!*folder) return std::vector<Proposal>();
  const auto now = env.now();
  std::vector<Proposal> pending;
  Status listed = for_each_entry(**folder, [&](const std::string& name) {
    if (!is_proposal_file_name(name)) return;
    const std::string path = **folder + "/" + name;
    auto p = read_proposal(path);
    // The id inside must match the file name, since resolve_proposal finds the file by id alone.
    if (!p || p->id != name.substr(0, 24)) return;
    if (p->status != "pending") {
      // A resolved proposal is never listed. Without a resolved_at, or with one that does not
      // parse, its age is unknown and the file is kept.
      if (!p->resolved_at) return;
      if (auto age = age_in_seconds(*p->resolved_at, now); age && *age >= kDeleteAfterSeconds)
        (void)unlink(path.c_str());
      return;
    }
    // A created_at that does not parse gives no age, so such a proposal stays pending and does not
    // expire.
    if (auto age = age_in_seconds(p->created_at, now); age && *age >= kExpireAfterSeconds) {
      p->status = "expired";
      p->resolved_at = rfc3339_text(now);
      p->note = std::string(kExpiryNote);
      // Logged only once the file says so: a rewrite that keeps failing
      // would otherwise add a false line at every listing.
      if (write_proposal_file(env, path, *p)) append_resolution_log(env, *p);
      // Left out of the answer even when the rewrite failed; the file then still says pending, and
      // the next listing tries again.
      return;
    }
    pending.push_back(std::move(*p));
  });
  if (!listed) return fail(listed.take_error());
  // Compares the created_at texts, not parsed times. Equal texts keep the folder's order.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Proposal& a, const Proposal& b) { return a.created_at < b.created_at; });
  return pending;
}

// Records a decision on one proposal: reads the file, changes the fields, writes it back whole,
// then logs. Keys the parser kept as extra survive the round trip.
Result<Proposal> resolve_proposal(const ChannelEnv& env, const std::string& id, const std::string& status,
                                  const std::optional<std::string>& output, const std::optional<std::string>& verdict,
                                  const std::optional<std::string>& note) {
  static const std::set<std::string> kStatuses = {"accepted", "rejected", "applied", "failed"};
  // The status goes through the JSON writer so that quotes or control characters in it are escaped
  // in the message.
  if (kStatuses.count(status) == 0) return fail("unknown proposal status " + write_json_compact(Json(status)));
  // Checked before the id becomes part of a path: 24 hex digits can hold no slash or dot, so the
  // path stays inside the proposals folder.
  if (!is_proposal_id(id)) return fail("invalid proposal id");
  // channel_folder answers nothing both for no state directory and for a missing folder; this
  // check gives the first its own message.
  if (!env.state_directory()) return fail("no home directory");
  auto folder = channel_folder(env, "proposals");
  if (!folder) return fail(folder.take_error());
  if (!*folder) return fail("no such proposal");
  const std::string path = **folder + "/" + id + ".json";
  auto p = read_proposal(path);
  if (!p) return fail("no such proposal");
  p->status = status;
  p->resolved_at = env.now_text();
  // An argument that was not given leaves the stored value as it is instead of clearing it.
  if (output) p->output = output;
  if (verdict) p->verdict = verdict;
  if (note) p->note = note;
  // A failed write returns here, so the log has no line for a decision the file does not hold.
  if (Status written = write_proposal_file(env, path, *p); !written) return fail(written.take_error());
  append_resolution_log(env, *p);
  return std::move(*p);
}

std::optional<ConnectedClient> parse_connected_client(std::string_view text) {
  // Lenient: other keys are the client's own and skipped.
  static constexpr json_record::Field kFields[] = {
      {"name", true}, {"version", true}, {"pid", true}, {"updated_at", true}};
  json_record::Reader rd(text);
  ConnectedClient client;
  auto given = rd.record({"struct ConnectedClient", kFields, false, true}, [&](size_t i) -> json_record::Read<void> {
    // The case numbers are positions in kFields, so the two must be changed together.
    switch (i) {
      case 0:
        return json_record::take(rd.text(), client.name);
      case 1:
        return json_record::take(rd.text(), client.version);
      case 2:
        return json_record::take(rd.count(), client.pid);
      default:
        return json_record::take(rd.text(), client.updated_at);
    }
  });
  // finish is asked as well, so a record that reads well is still refused if the text does not end
  // properly after it.
  if (!given || !rd.finish()) return std::nullopt;
  return client;
}

Result<std::vector<ConnectedClient>> list_connected_clients(const ChannelEnv& env) {
  auto folder = channel_folder(env, "clients");
  if (!folder) return fail(folder.take_error());
  if (!*folder) return std::vector<ConnectedClient>();
  const auto now = env.now();
  std::vector<ConnectedClient> connected;
  Status listed = for_each_entry(**folder, [&](const std::string& name) {
    // The extension is the part after the last dot, so a temporary file such as ".x.json.tmp-7-0"
    // has ".tmp-7-0" and is passed over.
    if (std::filesystem::path(name).extension() != ".json") return;
    auto text = read_channel_file(**folder + "/" + name);
    if (!text) return;
    auto client = parse_connected_client(*text);
    if (!client) return;
    auto age = age_in_seconds(client->updated_at, now);
    // A client counts as connected only while its updated_at is younger than the limit; an age
    // equal to the limit is already too old. Stale files are skipped, not deleted.
    if (!age || *age >= kConnectedBelowSeconds) return;
    connected.push_back(std::move(*client));
  });
  if (!listed) return fail(listed.take_error());
  std::stable_sort(connected.begin(), connected.end(),
                   [](const ConnectedClient& a, const ConnectedClient& b) { return a.name < b.name; });
  return connected;
}

OrderedJson proposals_answer(const std::vector<Proposal>& proposals) {
  OrderedJson out = OrderedJson::array();
  for (const auto& p : proposals) out.push_back(proposal_json(p));
  return out;
}

OrderedJson clients_answer(const std::vector<ConnectedClient>& clients) {
  OrderedJson out = OrderedJson::array();
  for (const auto& c : clients) {
    OrderedJson o = OrderedJson::object();
    o["name"] = c.name;
    o["version"] = c.version;
    o["pid"] = c.pid;
    o["updated_at"] = c.updated_at;
    out.push_back(std::move(o));
  }
  return out;
}

// The handlers outlive this call, so they hold env by value and share ownership of presence
// instead of keeping references.
void add_proposal_commands(CommandRouter& router, std::shared_ptr<Presence> presence, ChannelEnv env) {
  router.add({"proposals_list", CommandRuns::Main, [env](const ArgReader&) -> Result<CommandAnswer> {
                auto listed = list_proposals(env);
                if (!listed) return fail(listed.take_error());
                return CommandAnswer{proposals_answer(*listed)};
              }});
  router.add({"proposals_resolve", CommandRuns::Main, [env](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("id");
                if (!id) return fail(id.take_error());
                auto status = args.text("status");
                if (!status) return fail(status.take_error());
                // The optional arguments have two layers: the outer Result fails on a bad value,
                // the inner optional is empty when none was given.
                auto output = args.optional_path("output");
                if (!output) return fail(output.take_error());
                auto verdict = args.optional_text("verdict");
                if (!verdict) return fail(verdict.take_error());
                auto note = args.optional_text("note");
                if (!note) return fail(note.take_error());
                auto resolved = resolve_proposal(env, *id, *status, *output, *verdict, *note);
                if (!resolved) return fail(resolved.take_error());
                return CommandAnswer{proposal_json(*resolved)};
              }});
  router.add({"proposals_state_dir", CommandRuns::Main, [env](const ArgReader&) -> Result<CommandAnswer> {
                const auto state = env.state_directory();
                // No state directory answers null. The path goes through utf8_lossy because a file
                // name may hold bytes that are not UTF-8.
                return CommandAnswer{state ? OrderedJson(utf8_lossy(*state)) : OrderedJson()};
              }});
  router.add({"connected_clients_list", CommandRuns::Main, [env](const ArgReader&) -> Result<CommandAnswer> {
                auto listed = list_connected_clients(env);
                if (!listed) return fail(listed.take_error());
                return CommandAnswer{clients_answer(*listed)};
              }});
  router.add({"set_accept_in_app", CommandRuns::Main, [presence](const ArgReader& args) -> Result<CommandAnswer> {
                auto accept = args.boolean("accept");
                if (!accept) return fail(accept.take_error());
                // An error here means the file was not written; the switch itself has already
                // changed in memory.
                if (Status written = presence->set_accept_in_app(*accept); !written) return fail(written.take_error());
                return CommandAnswer{OrderedJson(*accept)};
              }});
  router.add({"get_accept_in_app", CommandRuns::Main, [presence](const ArgReader&) -> Result<CommandAnswer> {
                return CommandAnswer{OrderedJson(presence->accept_in_app())};
              }});
  router.add({"proposals_presence_ok", CommandRuns::Main, [presence](const ArgReader&) -> Result<CommandAnswer> {
                return CommandAnswer{OrderedJson(presence->presence_ok())};
              }});
}

}  // namespace veskar
