#include "veskar/sign/signing_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "veskar/base/digest.hpp"
#include "veskar/sign/pdf_signature.hpp"
#include "veskar/sign/sign_pipeline.hpp"
#include "veskar/sign/signing_keys.hpp"

namespace veskar {

namespace {

// ImportInput: the two texts of "import_signing_certificate"'s |input|,
// given as an object (other keys ignored) or as an array of exactly two.
// Both are wiped: a key is often pasted among the certificates too.
struct ImportInput {
  std::string chain;
  std::string key;
  ~ImportInput() {
    secure_wipe(chain);
    secure_wipe(key);
  }
};

Result<void> read_import_input(const ArgReader& args, ImportInput& out) {
  constexpr std::string_view kKey = "input";
  auto input = args.present(kKey);
  if (!input) return fail(input.error());
  const Json& value = **input;
  auto text_of = [&](const Json& v, std::string_view field, std::string& into) -> Result<void> {
    if (!v.is_string()) {
      return fail(args.invalid(
          kKey, "invalid type: " + json_found_text(v) + " for field `" + std::string(field) + "`, expected a string"));
    }
    into = v.get_ref<const std::string&>();
    return {};
  };
  if (value.is_array()) {
    if (value.size() != 2) {
      return fail(args.invalid(kKey, "invalid length " + std::to_string(value.size()) +
                                         ", expected struct ImportCertificateInput with 2 elements"));
    }
    if (auto c = text_of(value[0], kImportInputFields[0], out.chain); !c) return c;
    return text_of(value[1], kImportInputFields[1], out.key);
  }
  if (!value.is_object()) {
    return fail(
        args.invalid(kKey, "invalid type: " + json_found_text(value) + ", expected struct ImportCertificateInput"));
  }
  for (std::size_t i = 0; i < kImportInputFields.size(); ++i) {
    const std::string field(kImportInputFields[i]);
    auto it = value.find(field);
    if (it == value.end()) return fail(args.invalid(kKey, "missing field `" + field + "`"));
    if (auto t = text_of(*it, field, i == 0 ? out.chain : out.key); !t) return t;
  }
  return {};
}

}  // namespace

Result<OrderedJson> verify_signature(const VerifySignatureArgs& args) {
  auto report = verify_pdf_signature(args.pdf);
  if (!report) return fail(report.error());
  return signature_report_json(*report);
}

namespace {
constexpr size_t kImportPemBytes = size_t{1} << 20;
}  // namespace

void add_signing_commands(CommandRouter& router, KeyringClient& keyring, ApprovedWritePaths& write_paths) {
  router.add({"import_signing_certificate",
              CommandRuns::Main,
              [&keyring](const ArgReader& args) -> Result<CommandAnswer> {
                ImportInput input;
                if (auto read = read_import_input(args, input); !read) return fail(read.error());
                SigningKeyPlace place = system_signing_key_place();
                place.keyring = &keyring;
                auto imported = import_signing_certificate(place, input.chain, input.key);
                if (!imported) return fail(imported.error());
                return CommandAnswer{imported_certificate_json(*imported)};
              },
              // A certificate chain and its key in PEM, each far below a mebibyte.
              {{"input", kImportPemBytes},
               {"certificateChainPem", kImportPemBytes},
               {"privateKeyPkcs8Pem", kImportPemBytes}}});
  router.add({"signing_identity", CommandRuns::Main, [&keyring](const ArgReader&) -> Result<CommandAnswer> {
                SigningKeyPlace place = system_signing_key_place();
                place.keyring = &keyring;
                auto identity = remembered_signing_identity(place);
                if (!identity) return fail(identity.error());
                return CommandAnswer{*identity ? imported_certificate_json(**identity) : OrderedJson()};
              }});
  router.add({"remove_signing_identity", CommandRuns::Main, [&keyring](const ArgReader&) -> Result<CommandAnswer> {
                SigningKeyPlace place = system_signing_key_place();
                place.keyring = &keyring;
                if (Status removed = remove_signing_identity(place); !removed) return fail(removed.take_error());
                return CommandAnswer{OrderedJson()};
              }});
  router.add({"sign_pdf", CommandRuns::Main, [&keyring, &write_paths](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string_view> pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.error());
                Result<std::string> output = args.path("outputPath");
                if (!output) return fail(output.error());
                Result<std::optional<std::string>> url = args.optional_text("timestampUrl");
                if (!url) return fail(url.error());
                SigningServices services;
                services.approve_output = [&write_paths](std::string_view path) -> Status {
                  if (Status ok = approve_write(write_paths, path); !ok) return ok;
                  return refuse_verified_output_overwrite(write_paths, path);
                };
                services.register_output = [&write_paths](std::string_view path) {
                  register_verified_output(write_paths, path);
                };
                services.keys = system_signing_key_place();
                services.keys.keyring = &keyring;
                auto outcome = sign_pdf({arg_byte_vector(*pdf), *output, *url}, services);
                if (!outcome) return fail(outcome.error());
                return CommandAnswer{sign_outcome_json(*outcome)};
              }});
  router.add({"verify_signature", CommandRuns::Main, [](const ArgReader& args) -> Result<CommandAnswer> {
                Result<std::string_view> pdf = args.bytes("pdf");
                if (!pdf) return fail(pdf.error());
                return json_answer(verify_signature({arg_byte_vector(*pdf)}));
              }});
}

}  // namespace veskar
