/*
 * Registers the page's commands for proposals, connected clients and the accept-in-app switch.
 * Each handler reads its arguments, calls one function or one Presence method and turns the result
 * into JSON, passing an error on unchanged. The proposal and client commands work from a
 * ChannelEnv, while the switch and presence commands share one Presence object. Each of them is
 * registered to run on the main thread, so a slow call here would hold up the window.
 */
#include "veskar/shell/proposal_commands.hpp"

#include "veskar/base/utf8.hpp"
#include "veskar/proposals/commands.hpp"

namespace veskar {

// Handlers outlive this call, so they capture by value: each has its own copy of env, while the
// shared_ptr keeps one Presence alive for all that use it.
void add_proposal_commands(CommandRouter& router, std::shared_ptr<Presence> presence, ChannelEnv env) {
  router.add({"proposals_list", CommandRuns::Main, [env](const ArgReader&) -> Result<CommandAnswer> {
                auto listed = list_proposals(env);
                if (!listed) return fail(listed.take_error());
                return CommandAnswer{proposals_answer(*listed)};
              }});
  // Arguments are read in a fixed order and the first bad one ends the command, so
  // resolve_proposal is not called with a partly valid request.
  router.add({"proposals_resolve", CommandRuns::Main, [env](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("id");
                if (!id) return fail(id.take_error());
                auto status = args.text("status");
                if (!status) return fail(status.take_error());
                // Optional does not mean unchecked: a failed read still ends the command.
                // Otherwise the value, present or not, goes to resolve_proposal as it is.
                auto output = args.optional_text("output");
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
                // Without a state directory the answer is an empty JSON value, not an error.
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
                // The new value is answered only once Presence has accepted it; if that fails, the
                // page gets the error and not the value it asked for.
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
