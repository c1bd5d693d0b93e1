/*
 * Reads the v2 audit report and builds several of the JSON pieces that go into one. parse_audit_v2
 * descends from read_audit through one reader per nested record, each driven by a field table
 * whose row index selects the struct member; session operations are tagged objects and are
 * gathered whole before they are checked. read_recorded_key walks the same top-level and signature
 * tables but takes only the public key. The writing helpers turn declarations, verification
 * results and enum values into JSON with the member names the readers expect, and cap_detail
 * bounds the length of a detail text.
 */
#include "veskar/report/audit_v2.hpp"

#include <algorithm>

#include "veskar/report/audit_read.hpp"

namespace veskar {
namespace {

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::Shape;
using json_record::take;
using json_record::take_list;

// Record shapes in declaration order; the reader test walks the same tables.
constexpr Field kAuditFields[] = {
    {"schema", true},     {"all_passed", true},        {"metadata_scrubbed", true}, {"region_count", true},
    {"page_count", true}, {"summary_by_reason", true}, {"warnings", true},          {"entries", true},
    {"signature", true},  {"release_check", true},     {"created_at", true},        {"provenance", true},
    {"document", true},   {"declared_labels", false},  {"session", false},          {"declared_ocr_layer", false},
};
// decision_channel comes before build_sha here, the reverse of the v1 table; the cases in
// read_provenance_v2 follow this order.
constexpr Field kProvenanceV2Fields[] = {
    {"veskar_version", true}, {"engine_version", true},    {"qpdf_version", false},
    {"platform", true},       {"decision_channel", false}, {"build_sha", false},
};
constexpr Field kDocumentV2Fields[] = {
    {"source_filename", false},
    {"output_filename", true},
    {"input_sha256", true},
    {"inspected_content_sha256", true},
};
// read_recorded_key uses this table as well, by key and not by index, so a reordering has to be
// matched only in read_signature.
constexpr Field kSignatureV2Fields[] = {
    {"algorithm", true}, {"public_key", true}, {"fingerprint", true}, {"covers", true}, {"key_scope", false},
};
constexpr Field kReleaseCheckFields[] = {
    {"profile_id", true},
    {"profile_version", true},
    {"mode", true},
    {"overall", true},
    {"checks", true},
    {"operator_decisions", true},
    {"entity_profile_id", false},
    {"entity_profile_revision", false},
    {"entity_profile_sha256", false},
    {"no_removed_text", false},
};
constexpr Field kCheckFields[] = {
    {"id", true},       {"version", true},  {"class", true},        {"status", true},  {"applicability", true},
    {"coverage", true}, {"evidence", true}, {"reason_code", false}, {"detail", false},
};
constexpr Field kApplicabilityFields[] = {{"state", true}, {"evidence_code", true}, {"detail", false}};
constexpr Field kEvidenceFields[] = {{"code", true}, {"page", false}, {"region_index", false}};
constexpr Field kDecisionFields[] = {
    {"check_id", true}, {"check_version", true}, {"reason_code", true},       {"note", false},
    {"actor", true},    {"decided_at", true},    {"overridden_status", true}, {"evidence_count", true},
};
constexpr Field kLabelFields[] = {{"entry", true}, {"text", true}, {"font_size", true}};
constexpr Field kOcrLayerFields[] = {{"asserted", true}, {"pages", true}};
constexpr Field kOcrAssertionFields[] = {
    {"engine", true},         {"version", true},      {"lang", true},
    {"min_confidence", true}, {"render_scale", true}, {"candidate_sha256", true},
};
// Only page and examined must be given. The other four are the members declared_ocr_layer_json
// leaves out when they have no value.
constexpr Field kOcrPageFields[] = {
    {"page", true},         {"examined", true},      {"words", false},
    {"text_sha256", false}, {"low_coverage", false}, {"reason", false},
};
constexpr Field kSessionFields[] = {{"operations", true}, {"finalisation", true}};
constexpr Field kFinalisationFields[] = {
    {"region_emptiness", true},
    {"removed_byte_survivor", true},
    {"removed_content", true},
    {"detection_profile_sha256", false},
};

// Members of each session operation besides "op", in declaration order.
constexpr Field kOpRedactFields[] = {{"at", true}, {"region_count", true}, {"label_count", true}};
constexpr Field kOpVerifyFields[] = {{"at", true}, {"result", true}};
constexpr Field kOpInspectFields[] = {{"at", true}, {"content_sha256", true}};
constexpr Field kOpAtFields[] = {{"at", true}};
// This is the one operation without an "at" member, which is why read_operation treats it apart
// from the rest.
constexpr Field kOpSealFields[] = {{"algorithm", true}};
constexpr std::string_view kOpDescriptions[] = {
    "struct variant Operation::Redact",      "struct variant Operation::VerifyRegions",
    "struct variant Operation::Inspect",     "struct variant Operation::DetectorRescan",
    "struct variant Operation::BuildReport", "struct variant Operation::Seal",
};

// variant gives the index of the name found in |names|, and the cast makes that index the enum
// value. The names must therefore stand in the order of the enumerators, counted from zero: the
// second name becomes the value 1. |out| is written only on success.
template <class E, size_t N>
Read<void> take_enum(Reader& rd, const std::array<std::string_view, N>& names, std::string_view what, E& out) {
  auto r = rd.variant(names, what);
  if (!r) return fail(r.take_error());
  out = static_cast<E>(*r);
  return {};
}

// Covers two kinds of optional member. With null_accepted, as for key_scope, a null counts as not
// given and leaves |out| untouched. Without it, as for decision_channel, a null goes on to
// take_enum and is refused like any other value that is not a name; only leaving the key out means
// there is no value.
template <class E, size_t N>
Read<void> take_optional_enum(Reader& rd, const std::array<std::string_view, N>& names, std::string_view what,
                              std::optional<E>& out, bool null_accepted) {
  if (null_accepted) {
    auto n = rd.null();
    if (!n) return fail(n.take_error());
    if (*n) return {};
  }
  // The value is read into a local first, so a failed read does not leave |out| holding a default
  // enumerator.
  E value{};
  if (auto r = take_enum(rd, names, what, value); !r) return r;
  out = value;
  return {};
}

// An optional text whose null refuses the report.
Read<void> take_present_text(Reader& rd, std::optional<std::string>& out) {
  // text() is used in place of optional_text() because the latter would take a null as absent.
  // With this reader |out| stays empty only when the key is not in the report at all.
  auto t = rd.text();
  if (!t) return fail(t.take_error());
  out = std::move(*t);
  return {};
}

Read<Signature> read_signature(Reader& rd) {
  Signature s;
  auto r = rd.record({"struct Signature", kSignatureV2Fields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), s.algorithm);
      case 1:
        return take(rd.text(), s.public_key);
      case 2:
        return take(rd.text(), s.fingerprint);
      case 3:
        return take(rd.text(), s.covers);
      default:
        // Index 4, the only optional member of the signature; here a null and a missing key come
        // to the same result.
        return take_optional_enum(rd, kKeyScopeNames, "KeyScope", s.key_scope, true);
    }
  });
  if (!r) return fail(r.take_error());
  return s;
}

Read<Evidence> read_evidence(Reader& rd) {
  Evidence e;
  auto r = rd.record({"struct Evidence", kEvidenceFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), e.code);
      case 1:
        return take(rd.optional_count(), e.page);
      default:
        return take(rd.optional_count(), e.region_index);
    }
  });
  if (!r) return fail(r.take_error());
  return e;
}

Read<ReportApplicability> read_applicability(Reader& rd) {
  ReportApplicability a;
  auto r = rd.record({"struct ReportApplicability", kApplicabilityFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take_enum(rd, kApplicabilityStateNames, "ApplicabilityState", a.state);
      case 1:
        return take(rd.text(), a.evidence_code);
      default:
        return take(rd.optional_text(), a.detail);
    }
  });
  if (!r) return fail(r.take_error());
  return a;
}

// Reads one check of the release check, with its applicability as a nested record and its evidence
// as a list. The table alone decides that reason_code and detail may be missing; no rule here ties
// them to the status.
Read<Check> read_check(Reader& rd) {
  Check c;
  auto r = rd.record({"struct Check", kCheckFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), c.id);
      case 1:
        return take(rd.small_count(), c.version);
      case 2:
        return take_enum(rd, kCheckClassNames, "CheckClass", c.check_class);
      case 3:
        return take_enum(rd, kCheckStatusNames, "CheckStatus", c.status);
      case 4:
        return take(read_applicability(rd), c.applicability);
      case 5:
        return take(rd.text(), c.coverage);
      case 6:
        // take_list appends straight into the member, calling read_evidence for each element, so
        // an error in one element fails the whole check.
        return take_list(rd, c.evidence, read_evidence);
      case 7:
        return take(rd.optional_text(), c.reason_code);
      default:
        return take(rd.optional_text(), c.detail);
    }
  });
  if (!r) return fail(r.take_error());
  return c;
}

Read<OperatorDecision> read_decision(Reader& rd) {
  OperatorDecision d;
  auto r = rd.record({"struct OperatorDecision", kDecisionFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), d.check_id);
      case 1:
        return take(rd.small_count(), d.check_version);
      case 2:
        return take(rd.text(), d.reason_code);
      case 3:
        return take(rd.optional_text(), d.note);
      case 4:
        return take_enum(rd, kDecisionChannelNames, "DecisionChannel", d.actor);
      case 5:
        return take(rd.text(), d.decided_at);
      case 6:
        // The overridden status draws on the same names as the status of a check, so a new check
        // status becomes valid here as well.
        return take_enum(rd, kCheckStatusNames, "CheckStatus", d.overridden_status);
      default:
        return take(rd.count(), d.evidence_count);
    }
  });
  if (!r) return fail(r.take_error());
  return d;
}

// Reads the release check with its checks and operator decisions. The two lists are read
// independently: a decision whose check_id matches no check is not refused here.
Read<ReleaseCheck> read_release_check(Reader& rd) {
  ReleaseCheck rc;
  auto r = rd.record({"struct ReleaseCheck", kReleaseCheckFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), rc.profile_id);
      case 1:
        return take(rd.small_count(), rc.profile_version);
      case 2:
        return take_enum(rd, kReleaseModeNames, "ReleaseMode", rc.mode);
      case 3:
        return take_enum(rd, kOverallNames, "Overall", rc.overall);
      case 4:
        return take_list(rd, rc.checks, read_check);
      case 5:
        return take_list(rd, rc.operator_decisions, read_decision);
      case 6:
        return take(rd.optional_text(), rc.entity_profile_id);
      case 7:
        return take(rd.optional_text(), rc.entity_profile_revision);
      case 8:
        // Of the three entity profile members, the id and the revision may be null, but the digest
        // must be a text if its key is there.
        return take_present_text(rd, rc.entity_profile_sha256);
      default:
        return take(rd.flag(), rc.no_removed_text);
    }
  });
  if (!r) return fail(r.take_error());
  return rc;
}

Read<ProvenanceV2> read_provenance_v2(Reader& rd) {
  ProvenanceV2 p;
  auto r = rd.record({"struct ProvenanceV2", kProvenanceV2Fields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), p.veskar_version);
      case 1:
        return take(rd.text(), p.engine_version);
      case 2:
        return take(rd.optional_text(), p.qpdf_version);
      case 3:
        return take(rd.text(), p.platform);
      case 4:
        // The false makes a null channel an error, unlike the null key_scope in read_signature.
        return take_optional_enum(rd, kDecisionChannelNames, "DecisionChannel", p.decision_channel, false);
      default:
        return take_present_text(rd, p.build_sha);
    }
  });
  if (!r) return fail(r.take_error());
  return p;
}

Read<DocumentV2> read_document_v2(Reader& rd) {
  DocumentV2 d;
  auto r = rd.record({"struct DocumentV2", kDocumentV2Fields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.optional_text(), d.source_filename);
      case 1:
        return take(rd.text(), d.output_filename);
      case 2:
        return take(rd.text(), d.input_sha256);
      default:
        return take(rd.text(), d.inspected_content_sha256);
    }
  });
  if (!r) return fail(r.take_error());
  return d;
}

Read<DeclaredLabelV2> read_label(Reader& rd) {
  DeclaredLabelV2 l;
  auto r = rd.record({"struct DeclaredLabelV2", kLabelFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        // This is the number declared_labels_json writes from the region of a placed label. It is
        // not checked against the number of entries.
        return take(rd.count(), l.entry);
      case 1:
        return take(rd.text(), l.text);
      default:
        return take(rd.number(), l.font_size);
    }
  });
  if (!r) return fail(r.take_error());
  return l;
}

Read<OcrAssertionV2> read_assertion(Reader& rd) {
  OcrAssertionV2 a;
  auto r = rd.record({"struct OcrAssertionV2", kOcrAssertionFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), a.engine);
      case 1:
        return take(rd.text(), a.version);
      case 2:
        return take(rd.text(), a.lang);
      case 3:
        return take(rd.count(), a.min_confidence);
      case 4:
        return take(rd.number(), a.render_scale);
      default:
        return take(rd.text(), a.candidate_sha256);
    }
  });
  if (!r) return fail(r.take_error());
  return a;
}

// Reads one page of the declared layer. The optional members are taken one by one, and nothing
// here requires words or a digest for an examined page, nor a reason for one that was not
// examined.
Read<DeclaredOcrPageV2> read_ocr_page(Reader& rd) {
  DeclaredOcrPageV2 p;
  auto r = rd.record({"struct DeclaredOcrPageV2", kOcrPageFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), p.page);
      case 1:
        return take(rd.flag(), p.examined);
      case 2:
        return take(rd.optional_count(), p.words);
      case 3:
        return take(rd.optional_text(), p.text_sha256);
      case 4:
        return take(rd.optional_flag(), p.low_coverage);
      default:
        return take(rd.optional_text(), p.reason);
    }
  });
  if (!r) return fail(r.take_error());
  return p;
}

Read<DeclaredOcrLayerV2> read_ocr_layer(Reader& rd) {
  DeclaredOcrLayerV2 layer;
  auto r = rd.record({"struct DeclaredOcrLayerV2", kOcrLayerFields, true}, [&](size_t i) -> Read<void> {
    // The index is 0 for the assertion and 1 for the pages, after kOcrLayerFields; a third row
    // would need a case of its own.
    if (i == 0) return take(read_assertion(rd), layer.asserted);
    return take_list(rd, layer.pages, read_ocr_page);
  });
  if (!r) return fail(r.take_error());
  return layer;
}

Read<Finalisation> read_finalisation(Reader& rd) {
  Finalisation f;
  auto r = rd.record({"struct Finalisation", kFinalisationFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take_enum(rd, kCheckStatusNames, "CheckStatus", f.region_emptiness);
      case 1:
        return take_enum(rd, kCheckStatusNames, "CheckStatus", f.removed_byte_survivor);
      case 2:
        return take_enum(rd, kFoundStateNames, "FoundState", f.removed_content);
      default:
        // A profile digest may be left out but not given as null, the same rule as for
        // entity_profile_sha256.
        return take_present_text(rd, f.detection_profile_sha256);
    }
  });
  if (!r) return fail(r.take_error());
  return f;
}

// One session operation: tagged by "op", which may come anywhere in the
// object, so the members are held with their positions until it closes.
Read<SessionOperation> read_operation(Reader& rd) {
  JsonCursor& c = rd.cursor();
  auto token = c.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Object) return rd.invalid_type("internally tagged enum Operation");
  if (auto r = c.begin_object(); !r) return fail(r.take_error());
  // Holds one member until the object closes. The two positions let a later error point at the key
  // when the name is wrong and at the value when its type or content is wrong.
  struct Member {
    std::string key;
    Json value;
    size_t key_at, value_at;
  };
  std::vector<Member> members;
  for (;;) {
    auto key = c.next_key();
    if (!key) return fail(key.take_error());
    if (!*key) break;
    // The duplicate check comes before the value is read and covers every key, "op" and unknown
    // names included. A repeated key is therefore reported even when the operation would also be
    // refused for another reason.
    for (const auto& m : members) {
      if (m.key == **key) {
        JsonError e = c.error_at(JsonErrorKind::DuplicateKey, c.key_last());
        e.key = **key;
        return fail(std::move(e));
      }
    }
    // The position of the key is saved before the value is read, since that value may be an object
    // with keys of its own.
    const size_t key_at = c.key_last();
    auto v = c.value();
    if (!v) return fail(v.take_error());
    members.push_back({std::move(**key), std::move(*v), key_at, c.last()});
  }
  // A missing member has no position, so errors about one point at the end of the object.
  const size_t close = c.last();
  const auto op = std::find_if(members.begin(), members.end(), [](const Member& m) { return m.key == "op"; });
  if (op == members.end()) return rd.invalid(close, "missing field `op`");
  if (!op->value.is_string())
    return rd.invalid(op->value_at, "invalid type: " + Reader::describe(op->value) + ", expected variant identifier");
  // This refers into |members|, which must not be changed or moved from while |name| is in use.
  const std::string& name = op->value.get_ref<const std::string&>();
  const auto kind_it = std::find(kSessionOperationNames.begin(), kSessionOperationNames.end(), name);
  if (kind_it == kSessionOperationNames.end())
    return rd.invalid(op->value_at,
                      "unknown variant `" + name + "`, expected " + json_record::expected_list(kSessionOperationNames));
  // This index ties three things together: the order of kSessionOperationNames, the rows of
  // kFields and the case numbers further down. Index 0 is read as OpRedact, 1 as OpVerifyRegions,
  // 2 as OpInspect, 3 as OpDetectorRescan, 4 as OpBuildReport and 5 as OpSeal. A name inserted in
  // the middle has to be inserted in all three places.
  const size_t kind = size_t(kind_it - kSessionOperationNames.begin());
  // Rows 3 and 4 share one table because both operations carry nothing but "at".
  static const std::span<const Field> kFields[] = {kOpRedactFields, kOpVerifyFields, kOpInspectFields,
                                                   kOpAtFields,     kOpAtFields,     kOpSealFields};
  const auto fields = kFields[kind];
  std::vector<std::string_view> keys;
  for (const auto& f : fields) keys.push_back(f.key);
  for (const auto& m : members) {
    // Unknown members are refused before missing ones are looked for. An operation of kind 2 with
    // "at" and "label_count" is told that label_count is unknown, not that content_sha256 is
    // missing. "op" is let through by name because the tables do not list it.
    if (m.key != "op" && std::find(keys.begin(), keys.end(), m.key) == keys.end())
      return rd.invalid(m.key_at, "unknown field `" + m.key + "`, expected " + json_record::expected_list(keys));
  }
  // Returns null for a key that was not given. The loop below refuses the operation if a field of
  // its kind is missing, so after it a lookup of such a field cannot be null; |text| and |count|
  // rely on this and must be called only with keys from the table of this kind.
  const auto member = [&](std::string_view key) -> const Member* {
    for (const auto& m : members)
      if (m.key == key) return &m;
    return nullptr;
  };
  for (const auto& f : fields) {
    if (!member(f.key)) return rd.invalid(close, "missing field `" + std::string(f.key) + "`");
  }
  // Builds the error for a value of the wrong type and points it at the value, not at the key.
  const auto wrong = [&](const Member* m, std::string_view expected) {
    return rd.invalid(m->value_at,
                      "invalid type: " + Reader::describe(m->value) + ", expected " + std::string(expected));
  };
  const auto text = [&](std::string_view key) -> Read<std::string> {
    const Member* m = member(key);
    if (!m->value.is_string()) return wrong(m, "a string");
    return m->value.get<std::string>();
  };
  const auto count = [&](std::string_view key) -> Read<uint64_t> {
    const Member* m = member(key);
    // nlohmann json keeps signed and unsigned integers apart, so a signed one such as -1 is
    // reported as an invalid value. A fraction such as 1.5 or a text such as "3" fails the next
    // test and is reported as an invalid type.
    if (m->value.is_number_integer() && !m->value.is_number_unsigned())
      return rd.invalid(m->value_at, "invalid value: " + Reader::describe(m->value) + ", expected u64");
    if (!m->value.is_number_unsigned()) return wrong(m, "u64");
    return m->value.get<uint64_t>();
  };
  // Members are checked in declaration order, so the first fault named is the
  // first member's.
  if (kind == 5) {
    // A seal must be finished here: it has no "at", and looking that up below would dereference a
    // null member.
    auto algorithm = text("algorithm");
    if (!algorithm) return fail(algorithm.take_error());
    return SessionOperation(OpSeal{std::move(*algorithm)});
  }
  auto at = text("at");
  if (!at) return fail(at.take_error());
  switch (kind) {
    case 0: {
      auto regions = count("region_count");
      if (!regions) return fail(regions.take_error());
      auto labels = count("label_count");
      if (!labels) return fail(labels.take_error());
      return SessionOperation(OpRedact{std::move(*at), *regions, *labels});
    }
    case 1: {
      const Member* m = member("result");
      // The result is matched by hand because the member is already a parsed value; take_enum
      // needs the reader to stand in front of it.
      if (!m->value.is_string()) return wrong(m, "enum StepResult");
      const std::string& value = m->value.get_ref<const std::string&>();
      const auto result = std::find(kStepResultNames.begin(), kStepResultNames.end(), value);
      if (result == kStepResultNames.end())
        return rd.invalid(m->value_at,
                          "unknown variant `" + value + "`, expected " + json_record::expected_list(kStepResultNames));
      // The offset in kStepResultNames becomes the enum value, under the same ordering rule as in
      // take_enum.
      return SessionOperation(OpVerifyRegions{std::move(*at), StepResult(result - kStepResultNames.begin())});
    }
    case 2: {
      auto digest = text("content_sha256");
      if (!digest) return fail(digest.take_error());
      return SessionOperation(OpInspect{std::move(*at), std::move(*digest)});
    }
    case 3:
      return SessionOperation(OpDetectorRescan{std::move(*at)});
    // Only index 4 gets here, since 5 has returned above and the name lookup yields nothing
    // higher.
    default:
      return SessionOperation(OpBuildReport{std::move(*at)});
  }
}

Read<SessionRecord> read_session(Reader& rd) {
  SessionRecord s;
  auto r = rd.record({"struct SessionRecord", kSessionFields, true}, [&](size_t i) -> Read<void> {
    if (i == 1) return take(read_finalisation(rd), s.finalisation);
    // The operations keep the order they have in the report; nothing here checks that they form a
    // sensible sequence or that their times ascend.
    return take_list(rd, s.operations, read_operation);
  });
  if (!r) return fail(r.take_error());
  return s;
}

// Reads the top-level record. As in v1, values are stored as stated: the schema text and the
// counts are not compared with anything here. An error in a nested reader stops the record, so a
// caller gets a complete AuditV2 or none.
Read<AuditV2> read_audit(Reader& rd) {
  AuditV2 a;
  auto r = rd.record({"struct AuditV2", kAuditFields, true}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), a.schema);
      case 1:
        return take(rd.flag(), a.all_passed);
      case 2:
        return take(rd.flag(), a.metadata_scrubbed);
      case 3:
        return take(rd.count(), a.region_count);
      case 4:
        return take(rd.count(), a.page_count);
      case 5:
        return take(rd.count_map(), a.summary_by_reason);
      case 6:
        return take(rd.texts(), a.warnings);
      case 7:
        // The true selects the strict reading of an entry and its box, where v1 passes false.
        return take_list(rd, a.entries, [](Reader& r) { return audit_read::read_entry(r, true); });
      case 8:
        // The signature is required and has no null form in v2, unlike the v1 block.
        return take(read_signature(rd), a.signature);
      case 9:
        return take(read_release_check(rd), a.release_check);
      case 10:
        return take(rd.text(), a.created_at);
      case 11:
        return take(read_provenance_v2(rd), a.provenance);
      case 12:
        return take(read_document_v2(rd), a.document);
      case 13: {
        // The list is built in a local and assigned once it has been read to its end, so a faulty
        // label does not leave a partial list in the report.
        std::vector<DeclaredLabelV2> labels;
        if (auto l = take_list(rd, labels, read_label); !l) return l;
        a.declared_labels = std::move(labels);
        return {};
      }
      case 14:
        return take(read_session(rd), a.session);
      default:
        return take(read_ocr_layer(rd), a.declared_ocr_layer);
    }
  });
  if (!r) return fail(r.take_error());
  return a;
}

// The mark is 16 bytes long, because the ellipsis takes three bytes in UTF-8. cap_detail works
// with its size in bytes.
constexpr std::string_view kTruncationMark = " \xE2\x80\xA6 (truncated)";

}  // namespace

std::string write_report_json(const Json& report) { return write_json_pretty(report); }

std::string write_report_json_compact(const Json& report) { return write_json_compact(report); }

Result<AuditV2> parse_audit_v2(std::string_view bytes) {
  Reader rd(bytes);
  auto report = read_audit(rd);
  if (!report) return fail(json_record::sentence(report.error()));
  // Anything after the report is refused, so the bytes given must hold exactly one document.
  if (auto end = rd.finish(); !end) return fail(json_record::sentence(end.error()));
  return std::move(*report);
}

namespace {

// only_required keeps |fields| in their places (for the array form) with
// |key| the one member that must be given.
std::vector<Field> only_required(std::span<const Field> fields, std::string_view key) {
  // The rows are copied because the shared tables are constexpr. Dropping the unneeded rows would
  // move the others: "signature" has to stay at index 8 for a report given as an array to be read
  // correctly.
  std::vector<Field> out(fields.begin(), fields.end());
  for (Field& f : out) f.required = f.key == key;
  return out;
}

}  // namespace

// Fetches the public key from a report whose other members may be missing or have unexpected
// types, since they are skipped unread. The error is returned as a JsonError and not as a
// sentence, so the caller can still act on its kind or word it differently.
Result<std::string, JsonError> read_recorded_key(std::string_view bytes) {
  // Both tables are built on the first call and kept, as the records below only refer to them.
  static const std::vector<Field> kReportMembers = only_required(kAuditFields, "signature");
  static const std::vector<Field> kSignatureMembers = only_required(kSignatureV2Fields, "public_key");
  Reader rd(bytes);
  std::string key;
  // Members are told apart by key, so this callback keeps working if kSignatureV2Fields is
  // reordered. A callback must consume the value it is called for, hence the skip for those not
  // wanted.
  const auto public_key = [&](size_t i) -> Read<void> {
    if (kSignatureMembers[i].key != "public_key") return rd.cursor().skip();
    return take(rd.text(), key);
  };
  const auto signature = [&](size_t i) -> Read<void> {
    if (kReportMembers[i].key != "signature") return rd.cursor().skip();
    auto given = rd.record({"struct Signature", kSignatureMembers, false}, public_key);
    if (!given) return fail(given.take_error());
    return {};
  };
  // The flag is false although parse_audit_v2 reads the same record strictly: members outside the
  // table are no reason to withhold the key.
  if (auto given = rd.record({"struct AuditV2", kReportMembers, false}, signature); !given) {
    return fail(given.take_error());
  }
  // The key has been found by now but is returned only if nothing follows the document.
  if (auto end = rd.finish(); !end) return fail(end.take_error());
  return key;
}

// Limits a detail to kDetailCap bytes plus the mark. No detail, or one of exactly kDetailCap
// bytes, comes back unchanged, and capping a result a second time changes nothing.
std::optional<std::string> cap_detail(std::optional<std::string> detail) {
  if (!detail || detail->size() <= kDetailCap) return detail;
  // A detail capped before stays as it is: cutting it again could keep the
  // blank of its mark and add a second one.
  if (detail->size() <= kDetailCap + kTruncationMark.size() && detail->ends_with(kTruncationMark)) return detail;
  // The text is longer than the cap here, so reading the byte at |cut| is in range. The loop steps
  // back while that byte continues a UTF-8 character. If a three-byte character starts at
  // kDetailCap - 1, the byte at the cap is a continuation, |cut| drops by one to the lead byte,
  // and the resize removes the character whole. The test for zero ends the loop on text made only
  // of continuation bytes.
  size_t cut = kDetailCap;
  while (cut > 0 && (static_cast<unsigned char>((*detail)[cut]) & 0xC0) == 0x80) --cut;
  detail->resize(cut);
  // The result is at most kDetailCap plus the size of the mark, which is the bound the check for
  // an already capped detail relies on.
  detail->append(kTruncationMark);
  return detail;
}

// Appends one item per label page, at most |n| of them; items already in |evidence| stay and do
// not count towards |n|. Pages 3, none and 5 with n = 2 add an item with page 3 and one without a
// page.
Json labels_present_evidence(Json evidence, std::span<const std::optional<uint64_t>> pages, size_t n) {
  // A null or any other value that is not an array is replaced by an empty list, so the result is
  // an array in every case.
  if (!evidence.is_array()) evidence = Json::array();
  for (size_t i = 0; i < pages.size() && i < n; ++i) {
    Json item = {{"code", "labels_present"}};
    if (pages[i]) item["page"] = *pages[i];
    evidence.push_back(std::move(item));
  }
  return evidence;
}

// Writes the name that take_enum maps back to the same channel, as both use kDecisionChannelNames.
Json decision_channel_to_json(DecisionChannel channel) {
  return Json(std::string(enum_name(kDecisionChannelNames, channel)));
}

Json found_state_to_json(FoundState state) { return Json(std::string(enum_name(kFoundStateNames, state))); }

Json verification_json(const Verification& verification) {
  Json out = Json::object();
  out["result"] = std::string(enum_name(kStepResultNames, verification.result));
  // A failure carries its detail even when that text is empty, because read_verification refuses a
  // failure without the member.
  if (verification.result == StepResult::Fail) out["detail"] = verification.detail;
  return out;
}

// Gives an array even when there are no labels. The region of a label is written under "entry",
// the member read_label takes as a count.
Json declared_labels_json(std::span<const PlacedLabel> labels) {
  Json out = Json::array();
  for (const auto& label : labels) {
    out.push_back(Json{{"entry", uint64_t(label.region)}, {"text", label.text}, {"font_size", label.font_size}});
  }
  return out;
}

Json declared_ocr_layer_json(const TextLayerDeclaration& layer) {
  const auto& a = layer.assertion;
  // The names are those of kOcrAssertionFields, all of them required by the strict reader;
  // renaming one here makes the report unreadable to parse_audit_v2.
  Json asserted = {{"engine", a.engine},
                   {"version", a.version},
                   {"lang", a.lang},
                   {"min_confidence", uint64_t(a.min_confidence)},
                   {"render_scale", a.render_scale},
                   {"candidate_sha256", a.candidate_sha256}};
  Json pages = Json::array();
  for (const auto& p : layer.pages) {
    Json page = {{"page", uint64_t(p.page)}, {"examined", p.examined}};
    // A member without a value is left out and not written as null. A zero count or a false flag
    // is still written, because the test asks whether the optional holds a value, not what the
    // value is.
    if (p.words) page["words"] = *p.words;
    if (p.text_sha256) page["text_sha256"] = *p.text_sha256;
    if (p.low_coverage) page["low_coverage"] = *p.low_coverage;
    if (p.reason) page["reason"] = *p.reason;
    pages.push_back(std::move(page));
  }
  return Json{{"asserted", std::move(asserted)}, {"pages", std::move(pages)}};
}

}  // namespace veskar
