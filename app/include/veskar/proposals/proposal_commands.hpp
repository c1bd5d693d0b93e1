// The bodies of the proposal channel's commands: the pending proposals with
// their expiry and clean-up, the user's decisions and the connected clients.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/proposals/presence.hpp"
#include "veskar/proposals/proposal_files.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// kExpireAfterSeconds: a pending proposal this old or older expires;
// kDeleteAfterSeconds: a decided one whose decision is this old is deleted;
// kConnectedBelowSeconds: a client written less long ago is connected.
inline constexpr int64_t kExpireAfterSeconds = 604'801;
inline constexpr int64_t kDeleteAfterSeconds = 86'401;
inline constexpr int64_t kConnectedBelowSeconds = 61;

inline constexpr std::string_view kExpiryNote = "nobody decided on it within seven days";

// list_proposals answers the pending proposals sorted by `created_at`
// (bytewise, stable), expiring old pending ones and deleting old decided
// ones on the way. No state directory or no "proposals" folder: empty.
// Errors: "{} is not a private folder of this user", the folder's I/O error.
Result<std::vector<Proposal>> list_proposals(const ChannelEnv& env);

// resolve_proposal records a decision. Errors in this order: "unknown
// proposal status {}", "invalid proposal id", "no home directory",
// "{} is not a private folder of this user", "no such proposal", the
// rewrite's error (then no log line).
Result<Proposal> resolve_proposal(const ChannelEnv& env, const std::string& id, const std::string& status,
                                  const std::optional<std::string>& output, const std::optional<std::string>& verdict,
                                  const std::optional<std::string>& note);

struct ConnectedClient {
  std::string name;
  std::string version;
  uint64_t pid = 0;
  std::string updated_at;
};

// parse_connected_client reads a client file strictly (the four keys once
// each, with their types; other keys ignored).
std::optional<ConnectedClient> parse_connected_client(std::string_view text);

// list_connected_clients answers the clients written less than 61 seconds
// ago (or in the future), sorted by `name` (bytewise, stable).
Result<std::vector<ConnectedClient>> list_connected_clients(const ChannelEnv& env);

OrderedJson proposals_answer(const std::vector<Proposal>& proposals);
OrderedJson clients_answer(const std::vector<ConnectedClient>& clients);

// add_proposal_commands puts proposals_list, proposals_resolve,
// proposals_state_dir, connected_clients_list, set_accept_in_app,
// get_accept_in_app and proposals_presence_ok in |router|, all on the main
// thread; the switch and its flag are |presence|'s.
void add_proposal_commands(CommandRouter& router, std::shared_ptr<Presence> presence, ChannelEnv env = {});

}  // namespace veskar
