/*
 * Keeps one program-wide flag for unsaved changes and deletes the signing keys with their files,
 * with a router command for each. The first command writes the flag that unsaved_state() hands
 * out. The second builds the system's key place, adds the keyring to it, runs remove_signing_keys
 * and reports the three outcomes as JSON.
 */
#include "veskar/shell/app_commands.hpp"

#include "veskar/seal/constants.hpp"
#include "veskar/sign/signing_keys.hpp"

namespace veskar {

std::atomic<bool>& unsaved_state() {
  static std::atomic<bool> state{false};
  return state;
}

// Without a keyring both key results keep their initial values, but the files are still removed.
KeyRemovalResult remove_signing_keys(const SigningKeyPlace& place) {
  KeyRemovalResult removed;
  if (place.keyring != nullptr) {
    KeyringClient& keyring = *place.keyring;
    // Both deletions run before their results are joined: writing the calls inside the && would
    // skip the second whenever the first failed.
    bool seal_default = delete_keychain_entry(keyring, seal_v2::kKeychainService, seal_v2::kKeychainV1Account);
    bool seal_current = delete_keychain_entry(keyring, seal_v2::kKeychainService, seal_v2::kKeychainSealAccount);
    removed.seal_key_removed = seal_default && seal_current;
    removed.pades_key_removed =
        delete_keychain_entry(keyring, seal_v2::kPadesKeychainService, seal_v2::kKeychainV1Account);
  }
  // A certificate left behind would still name the person after the keys
  // are gone, and an older install's key file is a key.
  removed.files_removed = remove_signing_files(place);
  return removed;
}

// The second handler holds the keyring by reference, so the keyring must outlive the router.
void add_app_commands(CommandRouter& router, KeyringClient& keyring) {
  router.add({"set_unsaved_state", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                Result<bool> unsaved = args.boolean("unsaved");
                if (!unsaved) return fail(unsaved.error());
                unsaved_state().exchange(*unsaved);
                return CommandAnswer{OrderedJson()};
              }});
  router.add({"remove_signing_keys", CommandRuns::Main, [&keyring](const ArgReader&) -> Result<CommandAnswer> {
                SigningKeyPlace place = system_signing_key_place();
                place.keyring = &keyring;
                KeyRemovalResult removed = remove_signing_keys(place);
                OrderedJson answer = OrderedJson::object();
                answer["seal_key_removed"] = removed.seal_key_removed;
                answer["pades_key_removed"] = removed.pades_key_removed;
                answer["files_removed"] = removed.files_removed;
                return CommandAnswer{std::move(answer)};
              }});
}

}  // namespace veskar
