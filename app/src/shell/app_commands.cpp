#include "veskar/shell/app_commands.hpp"

#include "veskar/seal/constants.hpp"
#include "veskar/sign/signing_keys.hpp"

namespace veskar {

std::atomic<bool>& unsaved_state() {
  static std::atomic<bool> state{false};
  return state;
}

KeyRemovalResult remove_signing_keys(KeyringClient& keyring) {
  bool seal_default = delete_keychain_entry(keyring, seal_v2::kKeychainService, seal_v2::kKeychainV1Account);
  bool seal_current = delete_keychain_entry(keyring, seal_v2::kKeychainService, seal_v2::kKeychainSealAccount);
  bool pades = delete_keychain_entry(keyring, seal_v2::kPadesKeychainService, seal_v2::kKeychainV1Account);
  return {seal_default && seal_current, pades};
}

void add_app_commands(CommandRouter& router, KeyringClient& keyring) {
  router.add({"set_unsaved_state", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                Result<bool> unsaved = args.boolean("unsaved");
                if (!unsaved) return fail(unsaved.error());
                unsaved_state().exchange(*unsaved);
                return CommandAnswer{OrderedJson()};
              }});
  router.add({"remove_signing_keys", CommandRuns::Main, [&keyring](const ArgReader&) -> Result<CommandAnswer> {
                KeyRemovalResult removed = remove_signing_keys(keyring);
                OrderedJson answer = OrderedJson::object();
                answer["seal_key_removed"] = removed.seal_key_removed;
                answer["pades_key_removed"] = removed.pades_key_removed;
                return CommandAnswer{std::move(answer)};
              }});
}

}  // namespace veskar
