// The commands of the AI proposal channel on the command router.
#pragma once

#include <memory>

#include "veskar/proposals/presence.hpp"
#include "veskar/proposals/proposal_files.hpp"
#include "veskar/router/command_router.hpp"

namespace veskar {

// add_proposal_commands puts proposals_list, proposals_resolve,
// proposals_state_dir, connected_clients_list, set_accept_in_app,
// get_accept_in_app and proposals_presence_ok in |router|, all on the main
// thread; the switch and its flag are |presence|'s.
void add_proposal_commands(CommandRouter& router, std::shared_ptr<Presence> presence, ChannelEnv env = {});

}  // namespace veskar
