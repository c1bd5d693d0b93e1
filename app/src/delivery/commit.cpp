#include "veskar/delivery/commit.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include "veskar/batch_manifest/manifest.hpp"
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

// add_warning_once appends |warning| unless the same text is already there.
void add_warning_once(std::vector<std::string>& warnings, std::string warning) {
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(std::move(warning));
}

Status publish_sidecar(const std::string& path, std::string_view text, bool refuse_if_exists) {
  return refuse_if_exists ? publish::publish_never_replace(path, seal_v2::as_bytes(text))
                          : publish::publish_bytes(path, seal_v2::as_bytes(text));
}

// render_audit_page makes the ".audit.html" page from the delivery's report
// record: the sealed page for a sealed delivery (which refuses a record whose
// verified verdict differs from its view), the version-1 page otherwise.
Result<std::string> render_audit_page(const DeliveryReport& report, const std::optional<AnchorRecord>& anchor) {
  const std::optional<AuditHtmlAnchor> page_anchor = audit_html_anchor(anchor);
  if (const auto* sealed = std::get_if<Sealed>(&report)) return write_audit_html_v2(*sealed, page_anchor);
  return write_audit_html_v1(std::get<Legacy>(report).report, page_anchor);
}

// publish_pdf writes the delivery's PDF with the form its report record
// chooses, the written file verified against what the delivery expects;
// |before_placing| runs once it verified, before it is put in place.
Result<WrittenOutputCheck> publish_pdf(const PendingDelivery& d, bool refuse_if_exists,
                                       const publish::BeforePlacing<WrittenOutputCheck>& before_placing = {}) {
  SealedOutputExpectation expectation;
  if (!d.unverifiable) {
    expectation.expected_key = d.expected_seal_key;
    if (d.expects_report) expectation.expected_report = d.audit_json;
  }
  const publish::SealWrittenOutputVerifier verifier(std::move(expectation));
  if (std::holds_alternative<Sealed>(d.report)) {
    return publish::publish_delivery_output(d.output_path, d.bytes, verifier, refuse_if_exists,
                                            publish::system_file_ops(), before_placing);
  }
  return publish::publish_with_sealed_output_check(d.output_path, d.bytes, verifier, refuse_if_exists,
                                                   publish::system_file_ops(), before_placing);
}

// take_written_view: from here on the page and the answer state what the
// file as written verified as, not what was prepared.
Status take_written_view(PendingDelivery& d, const WrittenOutputCheck& written) {
  auto* sealed = std::get_if<Sealed>(&d.report);
  if (sealed == nullptr) return {};
  if (!written.report_v2) return fail(std::string(kPublishedWithoutView));
  const WrittenReportV2& seen = *written.report_v2;
  const ViewVerdict verdict = view_verdict_of(seen.overall);
  sealed->view = seen.view;
  sealed->verified_state = verdict.state;
  sealed->verified_blocking = verdict.blocking;
  d.summary.audit_v2_view = seen.view;
  d.summary.all_passed = seen.overall == Overall::Pass;
  return {};
}

// write_sidecars writes the optional timestamp anchor, the audit report and
// its page beside the output, listing in |written| each file it put there.
// With |strict| the first that cannot be written is the answer and nothing
// after it is written; otherwise each failure is a warning in the summary
// and the rest are still written.
Status write_sidecars(const CommitServices& services, PendingDelivery& d, bool refuse_if_exists, bool strict,
                      std::vector<std::string>& written) {
  RedactionSummary& summary = d.summary;
  const auto trouble = [&](std::string sentence) -> Status {
    if (strict) return fail(std::move(sentence));
    summary.warnings.push_back(std::move(sentence));
    return {};
  };
  std::optional<AnchorRecord> anchor;
  if (d.anchor_tsa_url) {
    const std::string anchor_path = d.output_path + kAnchorSidecarSuffix;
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
      written.push_back(anchor_path);
    } else if (Status told = trouble("anchor sidecar could not be written: " + published.take_error()); !told) {
      return told;
    }
    summary.anchored = anchor->anchored;
  }

  if (auto published = publish_sidecar(summary.audit_log_path, d.audit_json, refuse_if_exists); published) {
    written.push_back(summary.audit_log_path);
  } else if (Status told = trouble("audit log sidecar could not be written: " + published.take_error()); !told) {
    return told;
  }

  Result<std::string> page = render_audit_page(d.report, anchor);
  Status html_published =
      page ? publish_sidecar(summary.audit_html_path, *page, refuse_if_exists) : Status(fail(page.take_error()));
  if (html_published) {
    written.push_back(summary.audit_html_path);
  } else if (Status told = trouble("audit html sidecar could not be written: " + html_published.take_error()); !told) {
    return told;
  }
  return {};
}

// whole_blocks: |bytes| as the file system counts them.
uint64_t whole_blocks(uint64_t bytes, uint64_t block) {
  return block == 0 ? bytes : (bytes + block - 1) / block * block;
}

std::string kib_text(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }

// check_room answers whether a folder run's output may start to be written:
// the folder must hold the PDF, its report and page (the page as the staged
// view draws it, with a block to spare) and room to rewrite the run's record
// twice over (once to list the output, once to settle the run should the
// output still fail), so that a folder that fills up leaves a record that
// says what is in it.
Status check_room(const CommitServices& services, const PendingDelivery& d) {
  const std::string folder = publish::staging_folder(d.output_path);
  const std::optional<FolderRoom> room = services.room ? services.room(folder) : folder_room(folder);
  if (!room) return {};
  struct stat st {};
  const std::string record = folder + "/" + std::string(batch::kManifestFileName);
  const uint64_t record_size = ::lstat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  Result<std::string> page = render_audit_page(d.report, std::nullopt);
  const uint64_t page_size = (page ? page->size() : 0) + room->block;
  const uint64_t need = whole_blocks(d.bytes.size(), room->block) + whole_blocks(d.audit_json.size(), room->block) +
                        whole_blocks(page_size, room->block) + whole_blocks(2 * record_size + 65536, room->block);
  if (room->free_bytes >= need) return {};
  return fail(std::string(kNoRoomPrefix) + "the output folder has " + kib_text(room->free_bytes) +
              " free, and the output with its two reports and room to bring the run's record up to date need " +
              kib_text(need) + " — nothing was written");
}

// publish_with_reports_first publishes a folder run's output: its reports
// are written once the staged PDF verified and before it is put in place,
// and whatever was written is removed again when the PDF does not go out.
Result<RedactionSummary> publish_with_reports_first(const CommitServices& services, PendingDelivery& d) {
  if (Status room = check_room(services, d); !room) return fail(room.take_error());
  std::vector<std::string> written;
  auto published = publish_pdf(d, true, [&](const WrittenOutputCheck& seen) -> Status {
    if (Status taken = take_written_view(d, seen); !taken) return taken;
    return write_sidecars(services, d, true, true, written);
  });
  if (!published) {
    std::string sentence = "write output: " + published.take_error();
    for (const std::string& path : written) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        sentence += "; the report " + path + " written for it could not be removed (" + io_error_string(errno) +
                    ") and describes no published file";
      }
    }
    return fail(std::move(sentence));
  }
  d.summary.published_sha256 = d.sha256;
  register_verified_output(*services.write_paths, d.output_path);
  return std::move(d.summary);
}

}  // namespace

std::optional<FolderRoom> folder_room(const std::string& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  const uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return FolderRoom{uint64_t(vfs.f_bavail) * block, block};
}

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
    return publish_with_reports_first(services, d);
  }

  auto written = publish_pdf(d, false);
  if (!written) return fail("write output: " + written.take_error());
  summary.published_sha256 = d.sha256;
  if (Status taken = take_written_view(d, *written); !taken) return fail(taken.take_error());

  for (const std::string& path : sidecars) {
    const bool announce = !d.anchor_tsa_url && path == anchor_path;
    if (auto warning = remove_stale_sidecar(path, announce)) summary.warnings.push_back(std::move(*warning));
  }
  std::vector<std::string> sidecars_written;
  (void)write_sidecars(services, d, false, false, sidecars_written);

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
