// The commands that touch the program's own process-wide concerns: the quit
// guard's flag and the removal of everything this install keeps for signing.
#pragma once

#include <array>
#include <atomic>
#include <string_view>

#include "veskar/router/command_router.hpp"
#include "veskar/seal/keystore.hpp"
#include "veskar/sign/signing_keys.hpp"

namespace veskar {

// unsaved_state: set while the interface holds unsaved work; an exit request
// without a code is held back while it is set.
std::atomic<bool>& unsaved_state();

// KeyRemovalResult: which of this install's signing keys are gone.
struct KeyRemovalResult {
  bool seal_key_removed = false;   // both seal-key items removed or absent
  bool pades_key_removed = false;  // the signing-key item removed or absent
  bool files_removed = false;      // the certificate chain and older key files gone
};

// remove_signing_keys deletes the items ("app.veskar.signing-key", "default"),
// ("app.veskar.signing-key", "seal-v2") and ("app.veskar.pades-signing-key",
// "default") in this order, then the files the import and older installs
// wrote beside them (remove_signing_files): always all of them.
KeyRemovalResult remove_signing_keys(const SigningKeyPlace& place);

// add_app_commands puts set_unsaved_state and remove_signing_keys (through
// |keyring|, which must outlive |router|) in |router|.
void add_app_commands(CommandRouter& router, KeyringClient& keyring);

}  // namespace veskar
