#include "veskar/delivery/commit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "commit_seam.hpp"
#include "veskar/base/clock.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/base/private_fs.hpp"
#include "veskar/certificate/audit_html.hpp"
#include "veskar/publish/seal_written_output.hpp"
#include "veskar/seal/constants.hpp"

namespace veskar {
namespace {

using json_record::Read;

std::string_view gate_name(GateKind kind) { return kGateKindNames[static_cast<size_t>(kind)]; }

std::string nothing_written(std::string_view what) {
  return "refusing to publish: " + std::string(what) + " — nothing was written";
}

uint32_t targets_of(const GateOutcome& gate) { return gate.targets.value_or(0); }

// commit_same_digest compares two hexadecimal digests as texts of the same
// length, ASCII letters in either case.
bool commit_same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const GateOutcome* first_gate_of(std::span<const GateOutcome> gates, GateKind kind) {
  const auto it = std::find_if(gates.begin(), gates.end(), [kind](const GateOutcome& g) { return g.gate == kind; });
  return it == gates.end() ? nullptr : &*it;
}

// commit_path_exists: anything at |path|, links not followed, a dangling one
// included. A path that cannot be examined counts as absent.
bool commit_path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// remove_stale_sidecar clears what an earlier export left at |path|: answers
// the warning to add, if any. |announce_removal| names the removed file in a
// warning (an old timestamp that would describe another file).
std::optional<std::string> remove_stale_sidecar(const std::string& path, bool announce_removal) {
  const auto could_not = [&](const std::string& why) {
    return "a sidecar from an earlier export at " + path +
           " could not be removed and may describe a different file: " + why;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return could_not("cannot inspect it: " + io_error_string(errno));
  }
  if (!S_ISREG(st.st_mode)) return could_not("refusing to remove: existing path is not a regular file");
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return could_not("cannot remove it: " + io_error_string(errno));
  }
  if (announce_removal) {
    return "removed " + path +
           ": a timestamp sidecar left by an earlier export to this path, which described a "
           "different file";
  }
  return std::nullopt;
}

Status publish_sidecar(const std::string& path, std::string_view text, bool refuse_if_exists) {
  return refuse_if_exists ? publish::publish_never_replace(path, seal_v2::as_bytes(text))
                          : publish::publish_bytes(path, seal_v2::as_bytes(text));
}

// publish_pdf writes the delivery's PDF with the form its report record
// chooses, the written file verified against what the delivery expects.
Result<WrittenOutputCheck> publish_pdf(const PendingDelivery& d, bool refuse_if_exists) {
  SealedOutputExpectation expectation;
  if (!d.unverifiable) {
    expectation.expected_key = d.expected_seal_key;
    if (d.expects_report) expectation.expected_report = d.audit_json;
  }
  const publish::SealWrittenOutputVerifier verifier(std::move(expectation));
  if (std::holds_alternative<Sealed>(d.report)) {
    return publish::publish_delivery_output(d.output_path, d.bytes, verifier, refuse_if_exists);
  }
  return publish::publish_with_sealed_output_check(d.output_path, d.bytes, verifier, refuse_if_exists);
}

// render_audit_page makes the ".audit.html" page from the delivery's report
// record: the sealed page for a sealed delivery (which refuses a record whose
// verified verdict differs from its view), the version-1 page otherwise.
Result<std::string> render_audit_page(const DeliveryReport& report, const std::optional<AnchorRecord>& anchor) {
  const std::optional<AuditHtmlAnchor> page_anchor = audit_html_anchor(anchor);
  if (const auto* sealed = std::get_if<Sealed>(&report)) return write_audit_html_v2(*sealed, page_anchor);
  return write_audit_html_v1(std::get<Legacy>(report).report, page_anchor);
}

// add_warning_once appends |warning| unless the same text is already there.
void add_warning_once(std::vector<std::string>& warnings, std::string warning) {
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(std::move(warning));
}

}  // namespace

Result<std::vector<GateOutcome>> read_gate_outcomes(std::string_view json) {
  static constexpr json_record::Field kFields[] = {
      {"gate", true}, {"passed", true}, {"bytes_sha256", true}, {"targets", false}};
  json_record::Reader rd(json);
  std::vector<GateOutcome> gates;
  auto listed = rd.list([&]() -> Read<void> {
    GateOutcome gate;
    auto given = rd.record({"struct GateOutcome", kFields, false}, [&](size_t field) -> Read<void> {
      switch (field) {
        case 0: {
          auto kind = rd.variant(kGateJsonNames, "GateKind");
          if (!kind) return fail(kind.take_error());
          gate.gate = static_cast<GateKind>(*kind);
          return {};
        }
        case 1:
          return json_record::take(rd.flag(), gate.passed);
        case 2:
          return json_record::take(rd.text(), gate.bytes_sha256);
        default: {
          auto null = rd.null();
          if (!null) return fail(null.take_error());
          if (*null) return {};
          return json_record::take(rd.small_count(), gate.targets);
        }
      }
    });
    if (!given) return fail(given.take_error());
    gates.push_back(std::move(gate));
    return {};
  });
  if (!listed) return fail(json_error_description(listed.error()));
  if (auto end = rd.finish(); !end) return fail(json_error_description(end.error()));
  return gates;
}

Status check_gates(const PendingDelivery& delivery, std::span<const GateOutcome> gates) {
  for (const GateOutcome& gate : gates) {
    if (!gate.passed) return fail(nothing_written("the " + std::string(gate_name(gate.gate)) + " check did not pass"));
  }
  if (const GateOutcome* scanned = first_gate_of(gates, GateKind::ScannedReocr)) {
    const uint32_t needed = std::max<uint32_t>(delivery.scanned_regions, 1);
    if (targets_of(*scanned) < needed) {
      return fail("refusing to publish: the ScannedReocr check reported " + std::to_string(targets_of(*scanned)) +
                  " verification target(s) for " + std::to_string(needed) +
                  " scanned redaction region(s) — a scanned redaction with nothing to verify against is not "
                  "verified; nothing was written");
    }
  }
  if (const GateOutcome* layer = first_gate_of(gates, GateKind::OcrLayerBound)) {
    if (targets_of(*layer) < delivery.layer_words) {
      return fail("refusing to publish: the OcrLayerBound check confirmed " + std::to_string(targets_of(*layer)) +
                  " of the " + std::to_string(delivery.layer_words) +
                  " recognised word(s) the layer carries — the searchable text is not proven to be what the report "
                  "declares; nothing was written");
    }
  }
  for (const GateOutcome& gate : gates) {
    if (!commit_same_digest(gate.bytes_sha256, delivery.sha256)) {
      return fail(nothing_written("the " + std::string(gate_name(gate.gate)) +
                                  " check was run on different bytes than the ones pending publication"));
    }
  }
  std::set<GateKind> reported;
  for (const GateOutcome& gate : gates) reported.insert(gate.gate);
  std::string missing;
  for (GateKind kind : delivery.required_gates) {
    if (reported.contains(kind)) continue;
    if (!missing.empty()) missing += ", ";
    missing += gate_name(kind);
  }
  if (!missing.empty()) return fail(nothing_written("required check(s) [" + missing + "] were not reported"));
  return {};
}

namespace commit_seam {

Result<RedactionSummary> commit_delivery_with(const CommitServices& services, std::string_view delivery_id,
                                              std::span<const GateOutcome> gates, bool refuse_if_exists,
                                              const AfterTake& after_take) {
  auto taken = take_pending_delivery(*services.pending, delivery_id);
  if (!taken) return fail(taken.take_error());
  PendingDelivery d = std::move(*taken);
  if (after_take) after_take(d);

  if (auto accepted = check_gates(d, gates); !accepted) return fail(accepted.take_error());
  if (auto approved = approve_write(*services.write_paths, d.output_path); !approved) {
    return fail(approved.take_error());
  }
  if (auto guarded = refuse_verified_output_overwrite(*services.write_paths, d.output_path); !guarded) {
    return fail(guarded.take_error());
  }
  for (std::string_view suffix : kSidecarSuffixes) {
    if (auto guarded = refuse_verified_output_overwrite(*services.write_paths, d.output_path + std::string(suffix));
        !guarded) {
      return fail(guarded.take_error());
    }
  }
  if (sha256_hex(d.bytes) != d.sha256) return fail(std::string(kPendingBytesChanged));

  RedactionSummary& summary = d.summary;
  const std::string anchor_path = d.output_path + kAnchorSidecarSuffix;
  const std::string sidecars[] = {summary.audit_log_path, summary.audit_html_path, anchor_path};
  if (refuse_if_exists) {
    for (const std::string& path : sidecars) {
      if (commit_path_exists(path)) return fail(std::string(kSidecarExistsPrefix) + " (" + path + ")");
    }
  }

  auto written = publish_pdf(d, refuse_if_exists);
  if (!written) return fail("write output: " + written.take_error());
  summary.published_sha256 = d.sha256;

  if (auto* sealed = std::get_if<Sealed>(&d.report)) {
    // From here on the PDF stays: the page and the answer state what the
    // file as written verified as, not what was prepared.
    if (!written->report_v2) return fail(std::string(kPublishedWithoutView));
    const WrittenReportV2& seen = *written->report_v2;
    const ViewVerdict verdict = view_verdict_of(seen.overall);
    sealed->view = seen.view;
    sealed->verified_state = verdict.state;
    sealed->verified_blocking = verdict.blocking;
    summary.audit_v2_view = seen.view;
    summary.all_passed = seen.overall == Overall::Pass;
  }

  if (!refuse_if_exists) {
    for (const std::string& path : sidecars) {
      const bool announce = !d.anchor_tsa_url && path == anchor_path;
      if (auto warning = remove_stale_sidecar(path, announce)) summary.warnings.push_back(std::move(*warning));
    }
  }

  std::optional<AnchorRecord> anchor;
  if (d.anchor_tsa_url) {
    anchor = request_anchor(d.sha256, *d.anchor_tsa_url, now_rfc3339(), services.anchor_options);
    if (!anchor->anchored) {
      add_warning_once(summary.warnings,
                       "NOT timestamped: " + anchor->error.value_or(std::string(kAnchorUnreachable)) +
                           ". The redaction is complete, verified and sealed — only the optional timestamp proof is "
                           "missing. Re-run with a connection to obtain one, or untick Timestamp proof to stop "
                           "asking.");
    } else if (anchor->verified_at_generation && !anchor->verified_at_generation->chain_validated_to_pinned_root) {
      summary.warnings.push_back(std::string(kUnpinnedTsaWarning));
    }
    // A failed attempt is written too: the sidecar then documents it.
    if (auto published = publish_sidecar(anchor_path, serialize_anchor_record(*anchor), refuse_if_exists); published) {
      summary.anchor_path = anchor_path;
    } else {
      summary.warnings.push_back("anchor sidecar could not be written: " + published.take_error());
    }
    summary.anchored = anchor->anchored;
  }

  if (auto published = publish_sidecar(summary.audit_log_path, d.audit_json, refuse_if_exists); !published) {
    summary.warnings.push_back("audit log sidecar could not be written: " + published.take_error());
  }

  Result<std::string> page = render_audit_page(d.report, anchor);
  Status html_published =
      page ? publish_sidecar(summary.audit_html_path, *page, refuse_if_exists) : Status(fail(page.take_error()));
  if (!html_published)
    summary.warnings.push_back("audit html sidecar could not be written: " + html_published.take_error());

  register_verified_output(*services.write_paths, d.output_path);
  return std::move(summary);
}

}  // namespace commit_seam

Result<RedactionSummary> commit_delivery(const CommitServices& services, std::string_view delivery_id,
                                         std::span<const GateOutcome> gates, bool refuse_if_exists) {
  return commit_seam::commit_delivery_with(services, delivery_id, gates, refuse_if_exists, {});
}

void add_commit_delivery_command(CommandRouter& router, CommitServices services) {
  router.add({"commit_delivery", CommandRuns::Main, [services](const ArgReader& args) -> Result<CommandAnswer> {
                auto id = args.text("deliveryId");
                if (!id) return fail(id.take_error());
                auto listed = args.present("gates");
                if (!listed) return fail(listed.take_error());
                auto gates = read_gate_outcomes(write_json_compact(**listed));
                if (!gates) return fail(args.invalid("gates", gates.error()));
                auto refuse = args.boolean("refuseIfExists");
                if (!refuse) return fail(refuse.take_error());
                auto summary = commit_delivery(services, *id, *gates, *refuse);
                if (!summary) return fail(summary.take_error());
                return CommandAnswer{redaction_summary_json(*summary)};
              }});
}

}  // namespace veskar
