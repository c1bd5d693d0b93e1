// The consistency rules a manifest must meet before it is sealed and every
// time a sealed one is read back. The rules run in a fixed order and the first
// that fails is the one reported, so a manifest always fails with the same
// message whatever else is wrong with it.
#include <algorithm>
#include <cstring>

#include "veskar/base/utf8.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

// Expects digits only and checks neither that nor overflow. Callers test each character with
// is_digit first and pass at most four, so "0731" gives 731.
unsigned digits_value(std::string_view text) {
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  return value;
}

// The month must already be 1 to 12, because it indexes the table directly. Century years are leap
// only when divisible by 400: February has 29 days in 2024 and 2000, but 28 in 2100.
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// Characters that hide in a name or turn the text around it: soft hyphen,
// Arabic letter mark, Mongolian vowel separator, zero-width and direction
// marks, embeddings and overrides, invisible operators, isolates and the
// byte-order mark.
bool is_invisible_or_directional(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// all_outputs_safe: no output's own verdict says anything but Safe to Send
// (records made before outputs kept a verdict have none to say it).
bool all_outputs_safe(const std::vector<FileRow>& files) {
  // A row without an output, or an output without a verdict, does not count against the run, so an
  // empty list gives true.
  return std::none_of(files.begin(), files.end(), [](const FileRow& row) {
    return row.output && row.output->verdict && *row.output->verdict != OutputVerdict::safe_to_send;
  });
}

// first_broken_row_rule returns the message of the first row rule |row| breaks
// at |position| in a run of |status|, or nullptr.
const char* first_broken_row_rule(const FileRow& row, size_t position, RunStatus status) {
  // Each row must carry its own zero-based place in the list, which rules out gaps, duplicates and
  // reordering in one comparison.
  if (row.index != position) return "the file rows are not in enumeration order";
  if (!is_plain_name(row.source.name)) return "a source is recorded as a path, not a name";
  if (row.source.sha256 && !is_lowercase_hex_digest(*row.source.sha256)) return "a source hash is malformed";
  // Equal flags mean a fault: a settled row that gives a reason, or an unsettled one that gives
  // none. Past this line every unsettled row has a reason, which lets the next rule dereference it
  // for a cancelled row.
  if (is_settled(row.disposition) == row.reason.has_value()) return "a row's reason does not match its disposition";
  if (row.disposition == Disposition::cancelled && row.reason->code != ReasonCode::cancelled) {
    return "a cancelled row does not say so";
  }
  // The third settled disposition, no_occurrences, is not listed here: it takes the other branch,
  // where an output record is refused.
  if (row.disposition == Disposition::produced || row.disposition == Disposition::already_produced) {
    if (!row.output) return "a produced row has no output record";
    if (!row.source.sha256) return "a produced row does not name its source by hash";
    if (!is_lowercase_hex_digest(row.output->sha256)) return "an output hash is malformed";
    if (!is_plain_name(row.output->name) || !is_plain_name(row.output->audit_log)) {
      return "an output is recorded as a path, not a name";
    }
    if (row.output->sidecars_missing && row.disposition != Disposition::already_produced) {
      return "only an already-produced output can miss its sidecars";
    }
  } else if (row.output) {
    return "a row that produced nothing carries an output record";
  }
  // A cancelled row is accepted while the run is still in progress or once the run itself is
  // recorded as cancelled.
  if (row.disposition == Disposition::cancelled && (status == RunStatus::complete || status == RunStatus::incomplete)) {
    return "a row was cancelled but the run says it was not";
  }
  return nullptr;
}

// first_broken_rule returns the message of the first rule |m| breaks after
// the schema, or nullptr.
const char* first_broken_rule(const BatchManifest& m) {
  const Run& run = m.run;
  if (!is_lowercase_uuid_v4(run.id)) return "the run id is not a lowercase UUID v4";
  if (run.resumes && (!is_lowercase_uuid_v4(*run.resumes) || *run.resumes == run.id)) {
    return "the resumed run id is malformed";
  }
  if (!is_rfc3339_utc(run.started_at)) return "the start time is not an RFC 3339 UTC timestamp";
  if (run.decision_channel != kHumanDesktopChannel) return "the decision channel is not one a v1 manifest records";
  if (run.app_version.empty() || run.engine_commit.empty()) return "the app version or engine commit is missing";
  if (!is_plain_name(m.source_dir) || !is_plain_name(m.output_dir)) return "a folder is recorded as a path, not a name";
  if (!is_calendar_date(m.naming.pinned_date) || m.naming.template_.empty()) return "the naming record is malformed";
  // Together these three rules make the MAC present exactly when the run did not use a one-time
  // key, and well formed whenever it is present.
  if (m.terms.mac && run.one_time_key) return "a one-time-key manifest carries a term-list MAC";
  if (m.terms.mac && !is_lowercase_hex_digest(*m.terms.mac)) return "the term-list MAC is malformed";
  if (!m.terms.mac && !run.one_time_key) return "a manifest sealed with install keys has no term-list MAC";

  for (size_t i = 0; i < m.files.size(); ++i) {
    if (const char* failed = first_broken_row_rule(m.files[i], i, run.status)) return failed;
  }
  // The stored totals are never taken on trust: they are recounted from the rows. Later rules can
  // then read m.totals.cancelled instead of scanning the rows again.
  if (m.totals != tally_file_rows(m.files)) return "the totals do not match the file rows";
  // This upper bound holds for every status. A run in progress may have fewer rows than planned; a
  // finished one must match the plan exactly, which is tested further down.
  if (m.files.size() > run.files_planned) return "there are more rows than planned inputs";

  // An unfinished run ends its checks here, since the rules below need a finish time and a full
  // set of rows.
  if (run.status == RunStatus::in_progress) {
    return run.finished_at ? "a run in progress has a finish time" : nullptr;
  }
  if (!run.finished_at || !is_rfc3339_utc(*run.finished_at)) return "a finished run has no RFC 3339 UTC finish time";
  // The comparison slices both times at fixed positions, so it must come after both have passed
  // is_rfc3339_utc.
  if (!finished_not_before_started(*run.finished_at, run.started_at)) return "a run finished before it started";
  if (m.files.size() != run.files_planned) return "a finished run does not account for every planned input";
  if (run.status == RunStatus::cancelled && m.totals.cancelled == 0) return "a cancelled run has no cancelled row";
  if (run.status != RunStatus::cancelled) {
    // A run with no rows does not count as all settled, so with zero planned inputs it can be
    // incomplete but not complete.
    const bool all_settled = !m.files.empty() && std::all_of(m.files.begin(), m.files.end(), [](const FileRow& row) {
      return is_settled(row.disposition);
    });
    // A settled run whose outputs are not all Safe to Send is incomplete;
    // records sealed before that rule called it complete, and still read.
    const bool either = all_settled && !all_outputs_safe(m.files);
    // With one failed row only incomplete passes; with every row settled and no adverse verdict,
    // only complete passes. If every row is settled but one output says needs_review, both are
    // accepted here, and check_new_manifest narrows that for new records.
    if (!either && run.status != (all_settled ? RunStatus::complete : RunStatus::incomplete)) {
      return "the run status does not follow from the file rows";
    }
  }
  return nullptr;
}

}  // namespace

// Positions 14 and 19 hold the version and variant digits. Uppercase is refused, so each id has
// one spelling and two ids can be compared as plain text.
bool is_lowercase_uuid_v4(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (i == 14) {
      if (c != '4') return false;
    } else if (i == 19) {
      if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
    } else if (!is_lower_hex(c)) {
      return false;
    }
  }
  return true;
}

bool is_lowercase_hex_digest(std::string_view t) {
  return t.size() == 64 && std::all_of(t.begin(), t.end(), is_lower_hex);
}

bool is_calendar_date(std::string_view t) {
  // The length is tested first so that the fixed offsets used below stay inside the text.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(t[i])) return false;
  }
  const unsigned year = digits_value(t.substr(0, 4));
  const unsigned month = digits_value(t.substr(5, 2));
  const unsigned day = digits_value(t.substr(8, 2));
  // The order matters: the month range is settled before days_in_month uses it as an index.
  // "2023-02-29" fails on the last test, since that February has 28 days.
  return year >= 2020 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

bool is_rfc3339_utc(std::string_view t) {
  // The shortest form, "2024-05-01T09:30:00Z", has 20 characters; a dot and nine fraction digits
  // bring it to 30.
  if (t.size() < 20 || t.size() > 30) return false;
  if (!std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return false;
  if (!is_calendar_date(t.substr(0, 10)) || t[10] != 'T' || t.back() != 'Z') return false;
  // Drops the 11 characters of the date and "T" as well as the final "Z", so a 20-character
  // timestamp leaves the 8 of hh:mm:ss.
  const std::string_view time = t.substr(11, t.size() - 12);
  // hh:mm:ss, then nothing or "." and 1 to 9 digits.
  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!is_digit(time[i])) return false;
  }
  // Seconds stop at 59, so a leap second written as 60 is refused.
  if (digits_value(time.substr(0, 2)) > 23 || digits_value(time.substr(3, 2)) > 59 ||
      digits_value(time.substr(6, 2)) > 59) {
    return false;
  }
  if (time.size() == 8) return true;
  // At least nine characters remain here, so the slice is in range. A bare trailing dot leaves an
  // empty fraction, which is refused.
  const std::string_view fraction = time.substr(9);
  return time[8] == '.' && !fraction.empty() && fraction.size() <= 9 &&
         std::all_of(fraction.begin(), fraction.end(), is_digit);
}

bool is_plain_name(std::string_view t) {
  if (t.empty() || t == "." || t == "..") return false;
  for (size_t i = 0; i < t.size();) {
    char32_t c = 0;
    size_t bad = 0;
    const size_t length = decode_utf8_at(t, i, c, bad);
    // Text that does not decode as UTF-8 is refused. Returning here also keeps the loop from
    // standing still on a zero length.
    if (length == 0) return false;
    i += length;
    // Both slash styles are refused whatever the platform, and the colon too, so "C:x" is no plain
    // name.
    if (c == '/' || c == '\\' || c == ':') return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (is_invisible_or_directional(c)) return false;
  }
  return true;
}

bool finished_not_before_started(std::string_view finished, std::string_view started) {
  // The first 19 characters are fixed-width, from year down to second, so text order is time
  // order. Both arguments must already have passed is_rfc3339_utc.
  const int seconds = finished.substr(0, 19).compare(started.substr(0, 19));
  if (seconds != 0) return seconds > 0;
  // A missing fraction counts as nine zeros; a shorter one is padded on the
  // right, so ".5" is later than ".45".
  const auto fraction = [](std::string_view t) {
    // The fraction starts after the dot at position 19 and ends before "Z": a 23-character time
    // ending in ".45Z" yields "45", padded below to "450000000".
    std::string digits(t.size() > 20 ? t.substr(20, t.size() - 21) : std::string_view{});
    digits.resize(9, '0');
    return digits;
  };
  // Equal times are accepted, so a run may finish at the very instant it started.
  return fraction(finished) >= fraction(started);
}

Totals tally_file_rows(const std::vector<FileRow>& files) {
  Totals t;
  t.files = files.size();
  for (const FileRow& row : files) {
    switch (row.disposition) {
      case Disposition::produced:
        ++t.produced;
        break;
      case Disposition::already_produced:
        ++t.already_produced;
        break;
      case Disposition::no_occurrences:
        ++t.no_occurrences;
        break;
      case Disposition::not_searchable:
        ++t.not_searchable;
        break;
      case Disposition::unresolved:
        ++t.unresolved;
        break;
      case Disposition::skipped_encrypted:
        ++t.skipped_encrypted;
        break;
      case Disposition::failed:
        ++t.failed;
        break;
      case Disposition::cancelled:
        ++t.cancelled;
        break;
    }
    // This count overlaps the ones above: a failed row adds to both failed and needs_you. Hence
    // files equals produced, already_produced, no_occurrences and needs_you added together.
    if (!is_settled(row.disposition)) ++t.needs_you;
  }
  return t;
}

Result<void, ManifestSealError> check_manifest_consistency(const BatchManifest& manifest) {
  // Both schema versions are accepted, because this check also serves records sealed earlier;
  // check_new_manifest is the one that insists on the current version.
  if (manifest.schema != kManifestSchema && manifest.schema != kManifestSchemaV1) {
    return fail(ManifestSealError::not_schema());
  }
  if (const char* failed = first_broken_rule(manifest)) return fail(ManifestSealError::contradiction(failed));
  return {};
}

Result<void, ManifestSealError> check_new_manifest(const BatchManifest& manifest) {
  if (auto checked = check_manifest_consistency(manifest); !checked) return checked;
  if (manifest.schema != kManifestSchema) return fail(ManifestSealError::not_schema());
  // Reading tolerates a complete run with an adverse output verdict, but a new manifest may not
  // claim it: the same rows must be recorded as incomplete.
  if (manifest.run.status == RunStatus::complete && !all_outputs_safe(manifest.files)) {
    return fail(ManifestSealError::contradiction(kCompleteWithUnsafeOutput));
  }
  return {};
}

}  // namespace veskar::batch
