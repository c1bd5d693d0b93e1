#include "veskar/shell/app_commands.hpp"

namespace veskar {

std::atomic<bool>& unsaved_state() {
  static std::atomic<bool> state{false};
  return state;
}

KeyRemovalResult remove_signing_keys(KeyringClient& keyring) {
  bool seal_default = delete_keychain_entry(keyring, "app.veskar.signing-key", "default");
  bool seal_v2 = delete_keychain_entry(keyring, "app.veskar.signing-key", "seal-v2");
  bool pades = delete_keychain_entry(keyring, "app.veskar.pades-signing-key", "default");
  return {seal_default && seal_v2, pades};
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
