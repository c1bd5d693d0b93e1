/*
 * Signs a PDF with a PAdES signature, adds a tamper-evidence seal where one applies, and publishes
 * the result through a verified write. sign_pdf drives the run: it refuses unsuitable input, then
 * picks one of three routes, namely signature alone, a v2 seal minted inside the signed bytes, or
 * a signature followed by a v1 seal. All three first serialise the document with an empty
 * signature slot, then patch that one buffer in place, so recorded offsets must stay true until
 * the CMS is written. The order is fixed: byte range, then v2 seal if there is one, then CMS,
 * because each later step covers what the earlier ones wrote. Problems with sealing keys or an
 * embedded report become warnings on a signed file, while signing failures end the run.
 */
#include "veskar/sign/sign_pipeline.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "openssl_support.hpp"
#include "veskar/base/engine_error.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/evidence/attach.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/writer.hpp"
#include "veskar/publish/forms.hpp"
#include "veskar/seal/constants.hpp"
#include "veskar/seal/detect.hpp"
#include "veskar/seal/mint.hpp"
#include "veskar/seal/seal_v1.hpp"
#include "veskar/sign/cms_signature.hpp"
#include "veskar/sign/discovery.hpp"
#include "veskar/sign/earlier_revisions.hpp"
#include "veskar/sign/pdf_signature.hpp"
#include "veskar/sign/placeholder.hpp"
#include "veskar/verify/hidden_content.hpp"

namespace veskar {
namespace {

// Both casts give views without copying, so the source buffer must outlive the result and must not
// be resized while it is in use.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
std::vector<uint8_t> to_vector(std::string_view text) { return {text.begin(), text.end()}; }

MintError embed_error(const std::string& text) { return MintError{MintErrorKind::Embed, text}; }

std::string sealing_failure(const MintError& error) { return "seal the signed document: " + mint_error_text(error); }

// PreparedSignature: the serialised document with its placeholder located.
struct PreparedSignature {
  // The offsets in |location| index into |bytes|. Patching in place or appending at the end keeps
  // them true; inserting or removing anything before the slot would not.
  std::string bytes;
  PlaceholderLocation location;
};

// place_signature adds the placeholder to |doc| on page 0, serialises the
// document once and finds the placeholder in those bytes.
Result<PreparedSignature, EngineError> place_signature(Document& doc, const std::string& date) {
  // The object handle returned here is what finds the slot after serialisation, since byte offsets
  // don't exist until the document is saved.
  auto object = add_signature_placeholder(doc, 0, date, kReservedSignatureBytes);
  if (!object) return fail(object.take_error());
  auto saved = save_document(doc);
  if (!saved) return fail(EngineError::pdf(saved.error().text()));
  PreparedSignature prepared{std::move(*saved), {}};
  auto location = locate_signature_placeholder(prepared.bytes, *object, kReservedSignatureBytes);
  if (!location) return fail(location.take_error());
  prepared.location = *location;
  return prepared;
}

// sign_into builds the CMS over the signed slices of |prepared| and writes it
// into /Contents; it answers whether a time-stamp token was embedded.
Result<bool> sign_into(PreparedSignature& prepared, const SigningRequest& request, const X509* signer) {
  // The two slices are the bytes before and after the /Contents value. They view |prepared.bytes|,
  // which stays untouched until the CMS has been built.
  const auto [head, tail] =
      signed_byte_slices(prepared.bytes, prepared.location.contents_start, prepared.location.contents_len);
  // The slices are joined in file order into one buffer, because the CMS request takes its content
  // as a single range.
  std::vector<uint8_t> content;
  content.reserve(head.size() + tail.size());
  content.insert(content.end(), head.begin(), head.end());
  content.insert(content.end(), tail.begin(), tail.end());
  const std::vector<X509*> chain = request.identity->certificates();
  CmsSignatureRequest cms;
  cms.content = content;
  cms.signing_certificate = signer;
  cms.certificates = chain;
  cms.key = request.identity->key.get();
  cms.key_algorithm = request.identity->key_algorithm;
  cms.tsa_url = request.tsa_url;
  // The same instant was tested against the certificate's validity and written as the signature
  // date, so the three cannot disagree.
  cms.signing_time = request.signing_time;
  cms.timestamp_options = request.timestamp_options;
  auto signature = build_cms_signature(cms);
  if (!signature) return fail(signature.take_error());
  // The DER goes into the reserved slot, so a signature too large for the reservation cannot be
  // accommodated by growing the file: that would move bytes already covered by the byte range.
  if (auto written = write_signature_contents(prepared.bytes, prepared.location.contents_start,
                                              prepared.location.contents_len, signature->der);
      !written) {
    return fail("patch signature: " + engine_error_text(written.error()));
  }
  return signature->timestamped;
}

// self_check runs the signature verifier on a copy of |bytes| and requires
// the four flags.
Status self_check(std::span<const uint8_t> bytes) {
  const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  auto report = verify_pdf_signature(copy);
  // A verifier that could not finish returns its own error. A finished report with a false flag
  // gets the message below, which spells out all four flags.
  if (!report) return fail(report.take_error());
  if (report->found_signature && report->signature_valid && report->message_digest_valid && report->content_verified) {
    return {};
  }
  auto word = [](bool b) { return b ? "true" : "false"; };
  return fail(std::string("the PAdES signature did not verify (found ") + word(report->found_signature) +
              ", signature " + word(report->signature_valid) + ", digest " + word(report->message_digest_valid) +
              ", content " + word(report->content_verified) + ")");
}

// Takes the notes out of |check|, leaving it without them, and reads the signer through a pointer
// that |identity| owns, so the identity must still be alive.
SignedDocument signed_document(std::string bytes, SignerCheck& check, bool timestamped,
                               const SigningIdentity& identity) {
  SignedDocument out;
  out.bytes = to_vector(bytes);
  out.notes = std::move(check.notes);
  out.signer_common_name = subject_common_name(check.signer);
  out.timestamped = timestamped;
  out.key_algorithm = identity.key_algorithm;
  return out;
}

// report_public_key reads the key a report names under signature.public_key,
// through the one strict reader (a repeated key or trailing bytes refuse the
// report); the report's other members are not this reader's concern and are
// skipped. No key, or a report that does not read, answers nothing.
std::optional<std::string> report_public_key(std::string_view report) {
  using json_record::Field;
  using json_record::Read;
  static constexpr Field kReport[] = {{"signature", false}};
  static constexpr Field kSignature[] = {{"public_key", false}};
  std::optional<std::string> key;
  json_record::Reader rd(report);
  // The outer record hands its one listed member to the inner reader, which stores the text in
  // |key|. An object without that member leaves |key| empty.
  auto given = rd.record({"struct Report", kReport, false, true}, [&](size_t) -> Read<void> {
    auto signature = rd.record({"struct Signature", kSignature, false, true},
                               [&](size_t) -> Read<void> { return json_record::take(rd.optional_text(), key); });
    if (!signature) return fail(signature.take_error());
    return {};
  });
  // A key may already have been read when the outer record or the end-of-input check fails; it is
  // dropped, so a malformed report never yields one.
  if (!given || !rd.finish()) return std::nullopt;
  return key;
}

// ReportCheck: the outcome of the embedded report's check.
enum class ReportState { Absent, Passes, Fails };

// Absent means the file has no audit attachment. An attachment that can't be read, names no key or
// isn't bound by the seal gives Fails. |report| is written on Passes and otherwise left alone.
ReportState check_embedded_report(std::span<const uint8_t> pdf, std::string& report) {
  AttachmentRead read = read_attachment(as_text(pdf), kAuditAttachmentName);
  if (std::holds_alternative<AttachmentAbsent>(read)) return ReportState::Absent;
  const auto* bytes = std::get_if<AttachmentBytes>(&read);
  if (bytes == nullptr) return ReportState::Fails;
  const std::optional<std::string> key = report_public_key(bytes->data);
  if (!key) return ReportState::Fails;
  const DetectedSeal seal = detect_seal(pdf);
  const auto binding = seal_binding(seal, as_bytes(bytes->data));
  // The key in the seal must equal the key the report itself names. Whether that is this
  // installation's key is a separate question, answered later by report_key_matches.
  if (!binding || !binding->seal_ok || binding->key != *key) return ReportState::Fails;
  report = bytes->data;
  return ReportState::Passes;
}

// SealedOutputCheck: the written file must be the bytes signed and, when the
// pipeline sealed it anew, carry a valid seal under this install's key,
// binding exactly the report expected (or none).
struct SealedOutputCheck final : publish::WrittenOutputVerifier<bool> {
  // Set when the v2 route sealed the file. When empty, verify stops after comparing bytes and
  // makes no demand on any seal.
  std::optional<std::string> key_id;
  // The exact report text the new seal must bind. It is examined only when |key_id| is set too.
  std::optional<std::string> report;

  bool expects_key() const override { return key_id.has_value(); }
  bool expects_report() const override { return report.has_value(); }
  Result<bool> verify(std::span<const uint8_t> read_back, std::span<const uint8_t> written) const override {
    if (Status same = publish::same_bytes(read_back, written, publish::kReadBackDiffers); !same) {
      return fail(same.take_error());
    }
    if (!key_id) return true;
    const DetectedSeal seal = detect_seal(read_back);
    if (!seal_is_valid(seal)) return fail("the written file's seal is not valid");
    // Stays empty when no report is expected, which asks seal_binding about a seal that should
    // bind none.
    std::optional<std::span<const uint8_t>> bound;
    if (report) {
      AttachmentRead read = read_attachment(as_text(read_back), kAuditAttachmentName);
      const auto* bytes = std::get_if<AttachmentBytes>(&read);
      if (bytes == nullptr || bytes->data != *report) {
        return fail("the written file does not carry exactly the expected audit report");
      }
      bound = as_bytes(*report);
    }
    const auto binding = seal_binding(seal, bound);
    // The key is compared before the binding, so a seal made under another key gets that message
    // even if its report binding is wrong as well.
    if (!binding || binding->key != *key_id) return fail("the written file's seal is not this installation's");
    if (!binding->seal_ok) {
      return fail(report ? "the written file's seal does not bind its audit report"
                         : "the seal binds an audit report this output was not expected to carry");
    }
    return true;
  }
  publish::FinishedOutputFacts facts(const bool&) const override { return {}; }
};

}  // namespace

// Also picks the signer: the first certificate of the chain. The returned pointer is borrowed from
// |identity| and is valid only while that chain lives.
Result<SignerCheck> check_signing_time_validity(const SigningIdentity& identity,
                                                std::chrono::system_clock::time_point signing_time) {
  if (identity.chain.empty()) return fail("certificate chain is empty");
  SignerCheck check;
  check.signer = identity.chain.front().get();
  const auto validity = certificate_validity(check.signer);
  // Both ends are inclusive: with a window of 100 to 200, times 100 and 200 pass and 201 is
  // refused. A window that can't be read is refused too, and shown as "unreadable".
  if (!validity || signing_time < validity->not_before || signing_time > validity->not_after) {
    const std::string from = validity ? utc_time_text(validity->not_before) : "unreadable";
    const std::string to = validity ? utc_time_text(validity->not_after) : "unreadable";
    return fail("the signing certificate's validity window (" + from + " to " + to +
                ") does not include the signing time (" + utc_time_text(signing_time) +
                ") \u2014 re-import a current certificate");
  }
  // A policy refusal stops signing, while the notes kept in |check| travel with the signed
  // document and end up among the outcome's warnings.
  if (auto refused = check_certificate_policy(check.signer, identity.key_algorithm, PolicyMode::Signing, check.notes)) {
    return fail(*refused);
  }
  return check;
}

std::string pdf_signing_date(std::chrono::system_clock::time_point signing_time) {
  // Rounding down drops fractions of a second, so the written date is never later than the signing
  // time, even for times before the epoch.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(signing_time));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 print as 2024
  // and 03. gmtime_r gives UTC, which the closing Z states.
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The route without a v2 seal. It neither looks for an existing signature nor verifies its own
// result; sign_pdf does both around the call.
Result<SignedDocument> embed_pades_signature(std::span<const uint8_t> pdf, const SigningRequest& request) {
  auto check = check_signing_time_validity(*request.identity, request.signing_time);
  if (!check) return fail(check.take_error());
  const std::string date = pdf_signing_date(request.signing_time);
  auto placeholder_failure = [](const EngineError& e) {
    return "embed signature placeholder: " + engine_error_text(e);
  };
  auto doc = Document::load(as_text(pdf));
  if (!doc) return fail(placeholder_failure(EngineError::pdf(doc.error().text())));
  auto placed = place_signature(*doc, date);
  if (!placed) return fail(placeholder_failure(placed.error()));
  PreparedSignature& prepared = *placed;
  // The byte range text lies inside the signed slices, so it must be final before sign_into reads
  // them; patching it afterwards would invalidate the digest.
  if (auto range = write_byte_range(prepared.bytes, prepared.location); !range) {
    return fail("patch byte range: " + engine_error_text(range.error()));
  }
  auto timestamped = sign_into(prepared, request, check->signer);
  if (!timestamped) return fail(timestamped.take_error());
  return signed_document(std::move(prepared.bytes), *check, *timestamped, *request.identity);
}

// Embeds an unfilled seal region and the signature slot in one serialisation, then completes both
// in place. Any failure returns an error and no document, so a caller never receives a half-sealed
// file.
Result<SignedDocument> finish_signed_document(std::span<const uint8_t> pdf,
                                              std::optional<std::span<const uint8_t>> report, const SealKeys& keys,
                                              const SigningRequest& request) {
  if (carries_signature(pdf)) return fail(kAlreadySignedSentence);
  auto check = check_signing_time_validity(*request.identity, request.signing_time);
  if (!check) return fail(check.take_error());
  const std::string date = pdf_signing_date(request.signing_time);
  // The report request is tested against the input before anything is embedded, so a mismatch
  // costs no serialisation or signature.
  if (auto binding = check_report_binding_request(pdf, report); !binding) return fail(sealing_failure(binding.error()));
  const std::vector<uint8_t> region = placeholder_region();
  auto engine_failure = [](const EngineError& e) { return sealing_failure(embed_error(engine_error_text(e))); };

  auto doc = Document::load(as_text(pdf));
  if (!doc) return fail(engine_failure(EngineError::pdf(doc.error().text())));
  // The region goes in as an attachment before the document is saved. The returned stream handle
  // later leads to its offset in the serialised bytes.
  auto stream = embed_file(*doc, kSealAttachmentName, seal_v2::kSealAttachmentMediaType, "", as_text(region));
  if (!stream) return fail(engine_failure(stream.error()));
  auto placed = place_signature(*doc, date);
  if (!placed) return fail(engine_failure(placed.error()));
  PreparedSignature& prepared = *placed;

  // The region, where the cross-reference says its stream data begins, and
  // nowhere else.
  auto offset = require_stream_offset(prepared.bytes, *stream);
  if (!offset) return fail(engine_failure(offset.error()));
  // The first test keeps the unsigned subtraction from wrapping. With 1000 bytes, offset 990 and a
  // 64-byte region, 10 bytes remain and the second test refuses before memcmp could read past the
  // end.
  if (*offset > prepared.bytes.size() || prepared.bytes.size() - *offset < region.size() ||
      std::memcmp(prepared.bytes.data() + *offset, region.data(), region.size()) != 0) {
    return fail(engine_failure(EngineError::pdf("embedded-file stream data is not at its xref-derived offset")));
  }
  if (auto found = find_placeholder(as_bytes(prepared.bytes), *offset); !found)
    return fail(sealing_failure(found.error()));

  // The tail ends the file and lies inside the signed range.
  const size_t sealed_length = prepared.bytes.size();
  // An offset of 5120 and a region of 64 bytes would append "%%VESKAR-SEAL v2 5120 64" on its own
  // line. Appending moves neither the region nor the signature slot. It must precede
  // write_byte_range, which fixes the length the signature covers.
  prepared.bytes += "\n%%VESKAR-SEAL v2 " + std::to_string(*offset) + " " + std::to_string(region.size()) + "\n";
  if (auto range = write_byte_range(prepared.bytes, prepared.location); !range)
    return fail(engine_failure(range.error()));

  MintRequest mint;
  mint.sealed_length = sealed_length;
  mint.region_offset = *offset;
  // The CMS is written after the seal, so its slot is excluded; a seal covering those bytes would
  // break as soon as the signature arrived.
  mint.excluded = ByteWindow{prepared.location.contents_start, prepared.location.contents_len};
  mint.report = report;
  // A writable view straight into the string, so the mint changes the document itself. The string
  // must not be resized while this view is in use.
  std::span<uint8_t> buffer(reinterpret_cast<uint8_t*>(prepared.bytes.data()), prepared.bytes.size());
  // Minting comes before signing because the seal region lies inside the signed bytes; filling it
  // later would break the signature.
  if (auto minted = mint_seal_v2(buffer, mint, keys); !minted) return fail(sealing_failure(minted.error()));

  // A snapshot of the sealed file, used below to prove that signing touched nothing but its slot.
  const std::string before = prepared.bytes;
  auto timestamped = sign_into(prepared, request, check->signer);
  if (!timestamped) return fail(timestamped.take_error());
  const size_t hole = prepared.location.contents_start;
  const size_t hole_end = hole + prepared.location.contents_len;
  // With a slot at 1000 of length 200, bytes 0 to 999 and everything from 1200 on must be
  // unchanged. The size test comes first because a changed length would already mean shifted
  // offsets.
  if (before.size() != prepared.bytes.size() || before.compare(0, hole, prepared.bytes, 0, hole) != 0 ||
      before.compare(hole_end, std::string::npos, prepared.bytes, hole_end, std::string::npos) != 0) {
    return fail(sealing_failure(MintError{MintErrorKind::Offset, "writing the CMS changed bytes outside its hole"}));
  }
  // Both checks run on the final bytes: the seal must still hold with the CMS in place, and the
  // signature must hold over the sealed region.
  if (auto verified = self_verify_seal_v2(as_bytes(prepared.bytes)); !verified) {
    return fail(sealing_failure(verified.error()));
  }
  if (Status pades = self_check(as_bytes(prepared.bytes)); !pades) {
    return fail(sealing_failure(MintError{MintErrorKind::PadesVerify, pades.error()}));
  }
  return signed_document(std::move(prepared.bytes), *check, *timestamped, *request.identity);
}

// Having no report counts as a match, since there is nothing to contradict. A report whose key
// can't be read counts as a mismatch.
bool report_key_matches(std::optional<std::span<const uint8_t>> report, std::string_view key_id) {
  if (!report) return true;
  const std::optional<std::string> key = report_public_key(as_text(*report));
  return key && *key == key_id;
}

// Looks at the current document first, then at earlier revisions, so a signature dropped by a
// later update still counts. A file that doesn't load answers false.
bool carries_signature(std::span<const uint8_t> pdf) {
  const std::string_view text = as_text(pdf);
  auto doc = Document::load(text);
  if (!doc) return false;
  if (has_signature_dictionary(*doc)) return true;
  bool found = false;
  // Returning false from the callback ends the walk at the first signature found. Revisions
  // without a document are passed over here, unlike in signature_refusal.
  visit_earlier_revisions(text, [&](const RevisionEntry& entry) {
    found = entry.document && has_signature_dictionary(*entry.document);
    return !found;
  });
  return found;
}

// Stricter than carries_signature: content that can't be read is itself a reason to refuse. An
// empty answer means no objection, which includes a file that doesn't load at all; the signing
// routes load it again and report that error.
std::optional<std::string> signature_refusal(std::span<const uint8_t> pdf) {
  const std::string_view text = as_text(pdf);
  auto doc = Document::load(text);
  if (!doc) return std::nullopt;
  // What the verifier's discovery would take for a signature, too: the value
  // of a signature field.
  const auto carries = [](const Document& d) {
    return has_signature_dictionary(d) || !collect_signature_dictionaries(d).empty();
  };
  if (carries(*doc)) return kAlreadySignedSentence;
  // An object the reader cannot load is left out of the signed file, and a
  // signature in it with it.
  if (!list_unloaded_objects(*doc).empty()) return kUnreadableInputSentence;
  // A second reading of the file is compared with this one. Only an outright disagreement refuses;
  // if no description could be made, the comparison is skipped.
  if (auto description = describe_in_private_dir(text);
      description && cross_check_signatures(*doc, *description) == CrossCheck::Disagree) {
    return kAlreadySignedSentence;
  }
  for (const RevisionEntry& entry : list_earlier_revisions(text)) {
    // The unreadable test must come first, because it guards the use of |entry.document| on the
    // rest of this line and on the next.
    if (entry.unreadable() || !list_unloaded_objects(*entry.document).empty()) return kUnreadableInputSentence;
    if (carries(*entry.document)) return kAlreadySignedSentence;
  }
  return std::nullopt;
}

OrderedJson sign_outcome_json(const SignOutcome& outcome) {
  OrderedJson j = OrderedJson::object();
  j["output_path"] = outcome.output_path;
  j["signer_common_name"] = json_or_null(outcome.signer_common_name);
  j["key_algorithm"] = key_algorithm_name(outcome.key_algorithm);
  j["timestamped"] = outcome.timestamped;
  // Created as an array up front, so a run without warnings yields an empty list and not a missing
  // member.
  j["warnings"] = OrderedJson::array();
  for (const std::string& w : outcome.warnings) j["warnings"].push_back(w);
  return j;
}

// Approval of the output path comes before any key is loaded. The input is then screened, signed
// by one of the routes, checked and published, and the outcome is built from what was signed.
Result<SignOutcome> sign_pdf(const SignPdfArgs& args, const SigningServices& services) {
  if (!services.approve_output) return fail("write refused: no approval service");
  if (Status approved = services.approve_output(args.output_path); !approved) return fail(approved.take_error());
  auto identity = load_signing_identity(services.keys);
  if (!identity) return fail(identity.take_error());
  SigningRequest request;
  // The request points into the local |identity|, which must stay in place until signing and the
  // last use of the signer are over.
  request.identity = &*identity;
  // The clock is read once, so the validity check, the date in the PDF and the CMS all use one
  // instant.
  request.signing_time = services.keys.now();
  if (args.timestamp_url) request.tsa_url = *args.timestamp_url;
  request.timestamp_options = services.timestamp_options;

  if (probe_pdf(as_text(args.pdf)).kind == PdfProbe::Kind::Encrypted) return fail(kEncryptedInputSentence);
  // Signing a signed document again would break the signature it carries.
  if (auto refused = signature_refusal(args.pdf)) return fail(std::move(*refused));

  auto evidence = services.strip_broken_evidence(args.pdf);
  if (!evidence) return fail(evidence.take_error());
  // Everything below works on these bytes and not on |args.pdf|. The reference is into |evidence|,
  // which therefore has to outlive the signing.
  const std::vector<uint8_t>& b = evidence->bytes;

  std::optional<std::string> seal_warning;
  SealedOutputCheck expectations;
  // An initial error that each branch below replaces with its own result.
  Result<SignedDocument> signed_doc = fail("not signed");
  std::string report;
  const ReportState report_state = check_embedded_report(b, report);
  // A passing report under a seal that isn't v2 keeps its file on the v1 route. Without a report
  // the v2 route is taken, whatever seal is present.
  const bool v1_sealing = report_state == ReportState::Passes && !std::holds_alternative<V2Seal>(detect_seal(b));
  // A report that fails its check is not sealed again, as a fresh seal would vouch for a mismatch.
  // The file is still signed, with a warning.
  if (report_state == ReportState::Fails) {
    seal_warning = kModifiedAfterRedactionWarning;
    signed_doc = embed_pades_signature(b, request);
  } else if (!v1_sealing) {
    // The view points into the local |report|, which is not changed after this.
    const std::optional<std::span<const uint8_t>> r =
        report_state == ReportState::Passes ? std::optional(as_bytes(report)) : std::nullopt;
    auto keys = services.seal_keys();
    // Lacking seal keys downgrades the run to a plain signature with a warning, and does not fail
    // it.
    if (!keys) {
      seal_warning = "tamper-evidence seal not applied: " + keys.error().message;
      signed_doc = embed_pades_signature(b, request);
    } else if (const std::string key_id = seal_key_id_hex(*keys); !report_key_matches(r, key_id)) {
      seal_warning = kDifferentKeyWarning;
      signed_doc = embed_pades_signature(b, request);
    } else {
      // No fallback here: if sealing fails, the error is returned below and no unsealed file is
      // published in its place.
      signed_doc = finish_signed_document(b, r, *keys, request);
      expectations.key_id = key_id;
      if (r) expectations.report = report;
    }
  } else {
    signed_doc = embed_pades_signature(b, request);
    if (signed_doc) {
      // The key is requested only once signing has succeeded. The v1 seal is then made over the
      // signed bytes, so the order is the reverse of the v2 route.
      auto key = load_or_create_signing_key(services.keys);
      if (!key) {
        seal_warning = "tamper-evidence seal not applied: " + key.error();
      } else {
        signed_doc->bytes = append_v1_seal(signed_doc->bytes, *key);
      }
    }
  }
  if (!signed_doc) return fail(signed_doc.take_error());
  // The sealing path checked itself; every other path is checked here.
  if (!expectations.key_id) {
    if (Status pades = self_check(signed_doc->bytes); !pades) return fail(pades.take_error());
  }

  // |expectations| decides what the written file must prove when read back: equal bytes in each
  // case, plus key and report binding after v2 sealing.
  auto published =
      services.file_ops
          ? publish::publish_sealed_output(args.output_path, signed_doc->bytes, expectations, false, *services.file_ops)
          : publish::publish_sealed_output(args.output_path, signed_doc->bytes, expectations, false);
  if (!published) return fail(published.take_error());
  // Registration waits for a successful publish, so a failed write never leaves its path
  // registered.
  if (services.register_output) services.register_output(args.output_path);

  SignOutcome outcome;
  outcome.output_path = args.output_path;
  outcome.signer_common_name = signed_doc->signer_common_name;
  outcome.key_algorithm = signed_doc->key_algorithm;
  outcome.timestamped = signed_doc->timestamped;
  // Warnings keep a fixed order: certificate notes, then the seal warning, then the notice that
  // evidence was removed.
  outcome.warnings = std::move(signed_doc->notes);
  if (seal_warning) outcome.warnings.push_back(*seal_warning);
  if (evidence->stripped) outcome.warnings.push_back(kEvidenceRemovedWarning);
  return outcome;
}

}  // namespace veskar
