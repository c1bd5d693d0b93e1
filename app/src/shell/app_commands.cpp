#include "veskar/shell/app_commands.hpp"

#include <cstdint>
#include <vector>

#include "veskar/anchor/commands.hpp"
#include "veskar/seal_v2/constants.hpp"
#include "veskar/sign/commands.hpp"

namespace veskar {

namespace {

// json_answer hands a command's JSON answer, or its one error sentence, to the router.
Result<CommandAnswer> json_answer(Result<OrderedJson> answer) {
  if (!answer) return fail(answer.error());
  return CommandAnswer{std::move(answer).value()};
}

std::vector<uint8_t> byte_vector(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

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
  router.add({"verify_signature", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.error());
                return json_answer(verify_signature({byte_vector(*pdf)}));
              }});
  router.add({"verify_anchor", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string> pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.error());
                Result<std::string> sidecar = args.bytes("anchorJson");
                if (!sidecar) return fail(sidecar.error());
                return json_answer(verify_anchor({byte_vector(*pdf), byte_vector(*sidecar)}));
              }});
}

}  // namespace veskar
