/*
 * Builds the services the program's commands share and registers the commands with the router.
 * ProgramCommandState holds what has to last between commands, such as pending deliveries,
 * redaction candidates and the Check's session, along with the service bundles built from them.
 * add_program_commands creates that state first, passes parts of it to the registration calls and
 * returns it to the caller. The caller must keep it while the router can still run those commands,
 * and can stop a running Check through it with stop_running_checks.
 */
#include "veskar/shell/program_commands.hpp"

#include "veskar/anchor/anchor_commands.hpp"
#include "veskar/batch_manifest/manifest_commands.hpp"
#include "veskar/check/check_commands.hpp"
#include "veskar/check/save_check_report.hpp"
#include "veskar/check/verify_audit.hpp"
#include "veskar/delivery/certificate_export.hpp"
#include "veskar/delivery/commit.hpp"
#include "veskar/delivery/decrypt.hpp"
#include "veskar/delivery/pending.hpp"
#include "veskar/delivery/protected_verify.hpp"
#include "veskar/proposals/proposal_commands.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"
#include "veskar/shell/app_commands.hpp"
#include "veskar/shell/dialogs.hpp"
#include "veskar/shell/file_commands.hpp"
#include "veskar/shell/help_pages.hpp"
#include "veskar/shell/printing.hpp"
#include "veskar/shell/shell_services.hpp"
#include "veskar/shell/user_store.hpp"
#include "veskar/sign/signing_commands.hpp"

namespace veskar {

struct ProgramCommandState {
  // Members are initialised in the order they are declared, not in the order of this list. The
  // services must therefore stay below the stores, jobs and session they are given, and
  // save_check_services below check_services. The seal key is loaded or created only when a
  // service calls the lambda, not at startup.
  explicit ProgramCommandState(const ProgramCommandHost& host)
      : redaction{host.write_paths, pending_deliveries, candidates},
        manifest_services{host.read_paths, host.write_paths, manifest_jobs, [] { return load_or_create_seal_key(); },
                          system_keyring()},
        check_services{host.read_paths,
                       host.write_paths,
                       check_session,
                       manifest_jobs,
                       [app = host.app](const OrderedJson& payload) -> Status {
                         // The Check runs off the main thread, so its progress must go through
                         // emit_on_main. The step reports success whatever becomes of the event.
                         emit_on_main(app, std::string(kCheckProgressEvent), payload);
                         return {};
                       },
                       host.version,
                       std::string(engine_commit()),
                       {}},
        save_check_services{check_services} {}

  // Prepared outputs live only in memory, from preparation to commit.
  PendingDeliveries pending_deliveries;
  // Candidates of a searchable redaction wait here between its two engine runs.
  Candidates candidates;
  RedactionServices redaction;
  // Task commands already run off the main thread; each folder-run job runs
  // on its command's own thread.
  batch::CallerThreadJobs manifest_jobs;
  batch::ManifestServices manifest_services;
  // The Check runs on its command's own thread and reports each step to the
  // page through the main loop.
  CheckSession check_session;
  CheckServices check_services;
  SaveCheckServices save_check_services;
};

// Deleting needs the complete type, so this stands after the struct; code that only holds the
// pointer does not need its members.
void ProgramCommandStateDeleter::operator()(ProgramCommandState* state) const { delete state; }

// Works because check_services was given this same session.
void stop_running_checks(ProgramCommandState& state) { cancel_check(state.check_session); }

ProgramCommandStatePtr add_program_commands(CommandRouter& router, const ProgramCommandHost& host) {
  // Comes before any registration, because several calls below take parts of this state, one of
  // them by address.
  ProgramCommandStatePtr state(new ProgramCommandState(host));
  GtkApplication* app = host.app;
  add_app_commands(router, system_keyring());
  add_help_commands(router, system_help_pages());
  add_menu_commands(router, host.menu);
  add_signing_commands(router, system_keyring(), host.write_paths);
  add_anchor_commands(router);
  add_open_request_commands(router, host.open_requests);
  add_dialog_commands(router, gtk_dialog_service(app), host.read_paths, host.write_paths, host.open_requests);
  // Takes the addresses of the path sets, so they must stay in place while the file commands can
  // run.
  add_file_commands(router, FileCommands{&host.read_paths, &host.write_paths});
  add_user_store_commands(router);
  PrintServices printing;
  // The active window is looked up when a print starts, not now, as there may be none yet. Without
  // an app or a window the parent is null and the dialog simply has none.
  printing.target.parent = [app] { return app != nullptr ? gtk_application_get_active_window(app) : nullptr; };
  add_print_commands(router, printing);
  add_decrypt_command(router);
  add_verify_protected_command(router, host.read_paths, host.write_paths);
  add_pending_delivery_commands(router, state->pending_deliveries);
  // The same store as in the call above, so a commit finds the deliveries that the pending
  // commands see.
  add_commit_delivery_command(router, CommitServices{&state->pending_deliveries, &host.write_paths, {}});
  add_certificate_export_command(router, host.write_paths);
  add_redaction_commands(router, state->redaction);
  // The accept-in-app switch exists, true, before the window opens.
  add_proposal_commands(router, host.presence);
  batch::add_batch_manifest_commands(router, state->manifest_services, batch::envelope_proof);
  add_check_commands(router, state->check_services);
  add_save_check_report_command(router, state->save_check_services);
  add_verify_audit_command(router);
  // Ownership goes to the caller; dropping the result would destroy the stores the commands were
  // just given.
  return state;
}

}  // namespace veskar
