#include <utility>

#include "veskar/base/digest.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"

namespace veskar {
namespace {

// RowsPassword takes the password out of the call's arguments at once, so
// that its text is wiped however the command ends, an argument refused
// before it included.
struct RowsPassword {
  std::optional<SensitiveText> value;
  std::optional<std::string> refusal;
};

RowsPassword rows_take_password(const ArgReader& args, std::string_view key) {
  RowsPassword out;
  Result<const Json*> given = args.present(key);
  if (!given.ok() || (*given)->is_null()) return out;
  if (!(*given)->is_string()) {
    auto refused = args.optional_text(key);
    out.refusal = refused.ok() ? std::string() : refused.error();
    return out;
  }
  // Commands on the main thread get their own copy of the arguments, so
  // the parsed text may be overwritten where it lies.
  auto& held = const_cast<std::string&>((*given)->get_ref<const std::string&>());
  out.value.emplace(held);
  secure_wipe(held.data(), held.capacity());
  held.clear();
  return out;
}

std::vector<uint8_t> rows_bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// rows_read_request reads the shared arguments in the command's order;
// |with_output| for redact_pdf's output path, anchor and password.
Result<RedactRequest> rows_read_request(const ArgReader& args, bool with_output, RowsPassword& password) {
  RedactRequest r;
  auto input = args.bytes("input");
  if (!input) return fail(input.take_error());
  r.input = rows_bytes_of(*input);
  if (with_output) {
    auto output = args.path("outputPath");
    if (!output) return fail(output.take_error());
    r.output_path = std::move(*output);
  }
  auto source = args.optional_name("sourceFilename");
  if (!source) return fail(source.take_error());
  r.source_filename = std::move(*source);
  auto regions = read_region_inputs(args, "regions");
  if (!regions) return fail(regions.take_error());
  r.regions = std::move(*regions);
  auto draw_box = args.boolean("drawBox");
  if (!draw_box) return fail(draw_box.take_error());
  r.draw_box = *draw_box;
  auto preserve = args.boolean("preserveMetadata");
  if (!preserve) return fail(preserve.take_error());
  r.preserve_metadata = *preserve;
  auto remove_labels = read_optional_boolean(args, "removeLabels");
  if (!remove_labels) return fail(remove_labels.take_error());
  r.remove_labels = *remove_labels;
  if (with_output) {
    auto anchor = args.optional_text("anchorTsaUrl");
    if (!anchor) return fail(anchor.take_error());
    r.anchor_tsa_url = std::move(*anchor);
    if (password.refusal) return fail(std::move(*password.refusal));
    r.encrypt_password = std::move(password.value);
  }
  auto labels = read_label_inputs(args, "labels");
  if (!labels) return fail(labels.take_error());
  r.labels = std::move(*labels);
  return r;
}

OrderedJson rows_receipt_json(const DeliveryReceipt& receipt) {
  OrderedJson o = OrderedJson::object();
  o["delivery_id"] = receipt.delivery_id;
  o["summary"] = redaction_summary_json(receipt.summary);
  return o;
}

// The strings of a redaction request that a limit of their own bounds: the
// password (AES-256 keeps a password's first 127 bytes and drops the rest,
// which would leave a longer one opening the file by its start alone), and
// a region's reason and a label's text, of which a request may carry
// kMaxRegionsPerRequest, each copied into the report.
const std::vector<ArgTextLimit> kRowsTextLimits = {
    {"encryptPassword", 127}, {"reason_code", kReasonCodeBytes}, {"text", kReasonCodeBytes}};

RawBytes rows_raw(const std::vector<uint8_t>& bytes) { return RawBytes{std::string(bytes.begin(), bytes.end())}; }

}  // namespace

void add_redaction_commands(CommandRouter& router, RedactionServices& services) {
  router.add({"redact_pdf", CommandRuns::Main,
              [&services](const ArgReader& args) -> Result<CommandAnswer> {
                RowsPassword password = rows_take_password(args, "encryptPassword");
                auto request = rows_read_request(args, true, password);
                if (!request) return fail(request.take_error());
                auto receipt = redact_pdf(services, std::move(*request));
                if (!receipt) return fail(receipt.take_error());
                return CommandAnswer{rows_receipt_json(*receipt)};
              },
              kRowsTextLimits});
  router.add({"prepare_candidate", CommandRuns::Main,
              [&services](const ArgReader& args) -> Result<CommandAnswer> {
                RowsPassword none;
                auto request = rows_read_request(args, false, none);
                if (!request) return fail(request.take_error());
                auto receipt = prepare_candidate(services, std::move(*request));
                if (!receipt) return fail(receipt.take_error());
                OrderedJson o = OrderedJson::object();
                o["candidate_id"] = receipt->candidate_id;
                o["sha256"] = receipt->sha256;
                return CommandAnswer{std::move(o)};
              },
              kRowsTextLimits});
  router.add({"candidate_bytes", CommandRuns::Main, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("candidateId");
                if (!id) return fail(id.take_error());
                auto bytes = candidate_bytes(services.candidates, *id);
                if (!bytes) return fail(bytes.take_error());
                return CommandAnswer{rows_raw(*bytes)};
              }});
  router.add({"abort_candidate", CommandRuns::Main, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("candidateId");
                if (!id) return fail(id.take_error());
                abort_candidate(services.candidates, *id);
                return CommandAnswer{OrderedJson(nullptr)};
              }});
  router.add({"finalize_candidate", CommandRuns::Main, [&services](const ArgReader& args) -> Result<CommandAnswer> {
                FinalizeRequest r;
                auto id = args.text("candidateId");
                if (!id) return fail(id.take_error());
                r.candidate_id = std::move(*id);
                auto output = args.path("outputPath");
                if (!output) return fail(output.take_error());
                r.output_path = std::move(*output);
                auto anchor = args.optional_text("anchorTsaUrl");
                if (!anchor) return fail(anchor.take_error());
                r.anchor_tsa_url = std::move(*anchor);
                auto layer = read_ocr_layer_input(args, "ocrLayer");
                if (!layer) return fail(layer.take_error());
                r.ocr_layer = std::move(*layer);
                auto receipt = finalize_candidate(services, std::move(r));
                if (!receipt) return fail(receipt.take_error());
                return CommandAnswer{rows_receipt_json(*receipt)};
              }});
}

}  // namespace veskar
