// The consistency rules: every message reached by one minimal change to one
// consistent manifest, the order in which the rules are tried, and the forms
// of times, dates and names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manifest_fixture.hpp"
#include "veskar/batch_manifest/manifest.hpp"

namespace veskar::batch {
namespace {

using testing::consistent_manifest;

// A row of |disposition| at |index| as the interface would write it.
FileRow row_of(Disposition disposition, uint64_t index) {
  // Starts from the fixture's produced row, which brings a source hash and an output record, then
  // removes what the requested disposition may not carry. An already_produced row therefore keeps
  // its output and has no reason, just like a produced one.
  FileRow row = consistent_manifest().files[0];
  row.index = index;
  row.disposition = disposition;
  // Rule 12.4 wants a reason on a failed row and rule 12.11 refuses it an output, so both fields
  // change together. A cancelled row must also carry the cancelled code, or rule 12.5 would fire
  // before the rule a case is about.
  if (!is_settled(disposition)) {
    row.output.reset();
    row.reason = Reason{disposition == Disposition::cancelled ? ReasonCode::cancelled : ReasonCode::plan_blockers, 2};
  } else if (disposition == Disposition::no_occurrences) {
    // A settled row needs no reason, but here nothing was written, so the output record goes.
    row.output.reset();
  }
  return row;
}

// with_verdict: a row of |disposition| whose output states |verdict|.
FileRow with_verdict(Disposition disposition, uint64_t index, OutputVerdict verdict) {
  FileRow row = row_of(disposition, index);
  // The output is dereferenced unchecked, so |disposition| must be one for which row_of keeps it:
  // produced or already_produced.
  row.output->verdict = verdict;
  return row;
}

// with_rows replaces the rows and planned inputs, keeps the totals honest
// and sets |status|.
void with_rows(BatchManifest& m, std::vector<FileRow> rows, RunStatus status) {
  // The rows are moved first, so the lines below must read m.files and not the emptied parameter.
  // Matching the planned count and totals to the new rows keeps rules 13, 14 and 18 quiet. The
  // finish time is left as the fixture has it, so a case with a run in progress has to clear it
  // itself.
  m.files = std::move(rows);
  m.run.files_planned = m.files.size();
  m.totals = tally_file_rows(m.files);
  m.run.status = status;
}

// One change to a fresh consistent manifest and the outcome it must lead to. The change may break
// several rules at once; |expected| then names the one that has to be reported.
struct Case {
  const char* name;
  std::function<void(BatchManifest&)> change;
  std::string expected;  // "" consistent, "NotSchema", else the rule's message
};

// Each case gets its own manifest, so changes do not add up. A failed ASSERT leaves this function
// and skips the remaining cases, while a failed EXPECT lets them run.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchManifest m = consistent_manifest();
    c.change(m);
    const auto checked = check_manifest_consistency(m);
    if (c.expected.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not asked of
      // a successful result.
      EXPECT_TRUE(checked.ok()) << manifest_seal_error_text(checked.error());
    } else if (c.expected == "NotSchema") {
      // This has to be fatal, because the next line reads the error, which exists only when the
      // check failed.
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error(), ManifestSealError::not_schema());
    } else {
      ASSERT_FALSE(checked.ok());
      // Both the error value and its rendered text are compared, so a change to the common prefix
      // fails here as well as a change to a rule's message.
      EXPECT_EQ(checked.error(), ManifestSealError::contradiction(c.expected));
      EXPECT_EQ(manifest_seal_error_text(checked.error()), "the manifest contradicts itself: " + c.expected);
    }
  }
}

// The check reports a single contradiction, so a case for a later rule must leave the earlier ones
// satisfied. A new rule placed in between can therefore change the message that existing cases
// get.
TEST(ManifestConsistency, EveryMessageByOneChangeInRuleOrder) {
  // The explicit reference return matters: without it the lambda would hand out a copy and the
  // changes would never reach the manifest.
  const auto row = [](BatchManifest& m, size_t i) -> FileRow& { return m.files[i]; };
  expect_cases({
      {"the consistent manifest", [](BatchManifest&) {}, ""},
      {"rule 1: another schema", [](BatchManifest& m) { m.schema = "veskar.batch/v3"; }, "NotSchema"},
      {"rule 1 comes first",
       [](BatchManifest& m) {
         // An empty run id would break rule 2 as well; NotSchema shows that the schema is judged
         // before anything else is read.
         m.schema = "";
         m.run.id = "";
       },
       "NotSchema"},
      {"rule 2: an upper-case UUID", [](BatchManifest& m) { m.run.id[0] = 'F'; },
       "the run id is not a lowercase UUID v4"},
      {"rule 2: version 1", [](BatchManifest& m) { m.run.id[14] = '1'; }, "the run id is not a lowercase UUID v4"},
      {"rule 2: wrong variant", [](BatchManifest& m) { m.run.id[19] = 'c'; }, "the run id is not a lowercase UUID v4"},
      {"rule 3: resumes itself", [](BatchManifest& m) { m.run.resumes = m.run.id; }, "the resumed run id is malformed"},
      {"rule 3: an upper-case resumed id",
       [](BatchManifest& m) { m.run.resumes = "7C9E6679-7425-40DE-944B-E07FC1F90AE7"; },
       "the resumed run id is malformed"},
      {"rule 3: another run", [](BatchManifest& m) { m.run.resumes = std::string(testing::kOtherRunId); }, ""},
      {"rule 4: a start with an offset", [](BatchManifest& m) { m.run.started_at = "2026-12-14T18:00:00+00:00"; },
       "the start time is not an RFC 3339 UTC timestamp"},
      {"rule 5: another channel", [](BatchManifest& m) { m.run.decision_channel = "ai-client"; },
       "the decision channel is not one a v1 manifest records"},
      {"rule 6: no app version", [](BatchManifest& m) { m.run.app_version.clear(); },
       "the app version or engine commit is missing"},
      {"rule 6: no engine commit", [](BatchManifest& m) { m.run.engine_commit.clear(); },
       "the app version or engine commit is missing"},
      {"rule 7: a source folder path", [](BatchManifest& m) { m.source_dir = "/home/a/Case files"; },
       "a folder is recorded as a path, not a name"},
      {"rule 7: an output folder ..", [](BatchManifest& m) { m.output_dir = ".."; },
       "a folder is recorded as a path, not a name"},
      {"rule 8: no template", [](BatchManifest& m) { m.naming.template_.clear(); }, "the naming record is malformed"},
      {"rule 8: a pinned date in 2019", [](BatchManifest& m) { m.naming.pinned_date = "2019-12-31"; },
       "the naming record is malformed"},
      {"rule 9: a one-time key with a MAC", [](BatchManifest& m) { m.run.one_time_key = true; },
       "a one-time-key manifest carries a term-list MAC"},
      {"rule 10: one upper-case letter in the MAC", [](BatchManifest& m) { m.terms.mac->back() = 'C'; },
       "the term-list MAC is malformed"},
      {"rule 10: a short MAC", [](BatchManifest& m) { m.terms.mac->pop_back(); }, "the term-list MAC is malformed"},
      {"rule 11: install keys without a MAC", [](BatchManifest& m) { m.terms.mac.reset(); },
       "a manifest sealed with install keys has no term-list MAC"},
      {"rule 11: a one-time key without a MAC",
       [](BatchManifest& m) {
         // Either change alone is refused, a missing MAC by rule 11 and a one-time key with a MAC
         // by rule 9. Together they are consistent.
         m.terms.mac.reset();
         m.run.one_time_key = true;
       },
       ""},
      {"rule 12.1: an index out of order", [&](BatchManifest& m) { row(m, 1).index = 2; },
       "the file rows are not in enumeration order"},
      {"rule 12.2: a source path", [&](BatchManifest& m) { row(m, 1).source.name = "in\\scan.pdf"; },
       "a source is recorded as a path, not a name"},
      {"rule 12.3: a short source hash", [&](BatchManifest& m) { row(m, 1).source.sha256 = "abc"; },
       "a source hash is malformed"},
      {"rule 12.4: a failed row without a reason", [&](BatchManifest& m) { row(m, 1).reason.reset(); },
       "a row's reason does not match its disposition"},
      {"rule 12.4: a produced row with a reason",
       [&](BatchManifest& m) {
         // The reason is well formed in itself; it is refused because row 0 is a produced row,
         // which must have none.
         row(m, 0).reason = Reason{ReasonCode::read_failed, {}};
       },
       "a row's reason does not match its disposition"},
      {"rule 12.5: a cancelled row with another code",
       [&](BatchManifest& m) {
         // Only the disposition changes. The row keeps the reason it had, so rule 12.4 is
         // satisfied and the code is what rule 12.5 objects to.
         row(m, 1).disposition = Disposition::cancelled;
         m.totals = tally_file_rows(m.files);
       },
       "a cancelled row does not say so"},
      {"rule 12.6: a produced row without output", [&](BatchManifest& m) { row(m, 0).output.reset(); },
       "a produced row has no output record"},
      {"rule 12.7: a produced row without a source hash", [&](BatchManifest& m) { row(m, 0).source.sha256.reset(); },
       "a produced row does not name its source by hash"},
      {"rule 12.8: an upper-case output hash", [&](BatchManifest& m) { row(m, 0).output->sha256[63] = 'B'; },
       "an output hash is malformed"},
      {"rule 12.9: an output path", [&](BatchManifest& m) { row(m, 0).output->name = "out/contract.pdf"; },
       "an output is recorded as a path, not a name"},
      {"rule 12.9: an audit log path", [&](BatchManifest& m) { row(m, 0).output->audit_log = "."; },
       "an output is recorded as a path, not a name"},
      {"rule 12.10: a produced output missing sidecars",
       [&](BatchManifest& m) { row(m, 0).output->sidecars_missing = true; },
       "only an already-produced output can miss its sidecars"},
      {"rule 12.10: an already-produced output missing sidecars",
       [&](BatchManifest& m) {
         // The same missing sidecars as in the case before, which a produced row may not have and
         // an already produced one may.
         row(m, 0).disposition = Disposition::already_produced;
         row(m, 0).output->sidecars_missing = true;
         // This manifest must pass every rule, so the totals are counted again after the
         // disposition has changed; rule 13 compares them with the rows.
         m.totals = tally_file_rows(m.files);
       },
       ""},
      {"rule 12.11: a failed row with an output",
       [&](BatchManifest& m) { row(m, 1).output = consistent_manifest().files[0].output; },
       "a row that produced nothing carries an output record"},
      {"rule 12.12: a cancelled row in an incomplete run",
       [&](BatchManifest& m) { with_rows(m, {row_of(Disposition::cancelled, 0)}, RunStatus::incomplete); },
       "a row was cancelled but the run says it was not"},
      {"rule 12.12 before the totals and the status",
       [&](BatchManifest& m) {
         // Three rules are broken here: a cancelled row in a run not marked cancelled, totals of 7
         // files for 2 rows, and a complete status over an unsettled row. The row rule has to be
         // the one reported.
         with_rows(m, {row_of(Disposition::produced, 0), row_of(Disposition::cancelled, 1)}, RunStatus::complete);
         // Set after with_rows, which would otherwise overwrite the false total with a fresh
         // tally.
         m.totals.files = 7;
       },
       "a row was cancelled but the run says it was not"},
      {"rule 12: rows are checked in order",
       [&](BatchManifest& m) {
         // Row 0 breaks rule 12.2 and row 1 breaks the earlier rule 12.1. The message about row 0
         // shows that all rules are applied to one row before the next; going rule by rule over
         // all rows would report the index 9 first.
         row(m, 0).source.name = "a:b";
         row(m, 1).index = 9;
       },
       "a source is recorded as a path, not a name"},
      {"rule 13: totals off in needs_you only", [](BatchManifest& m) { m.totals.needs_you = 0; },
       "the totals do not match the file rows"},
      {"rule 13: totals off in files only", [](BatchManifest& m) { m.totals.files = 3; },
       "the totals do not match the file rows"},
      {"rule 14: more rows than planned", [](BatchManifest& m) { m.run.files_planned = 1; },
       "there are more rows than planned inputs"},
      {"rule 15: a run in progress with a finish time", [](BatchManifest& m) { m.run.status = RunStatus::in_progress; },
       "a run in progress has a finish time"},
      {"rule 15: a run in progress skips rules 16 to 20",
       [&](BatchManifest& m) {
         // An unresolved and a cancelled row together are accepted while the run is in progress,
         // so rule 12.12 does not object to this status either.
         with_rows(m, {row_of(Disposition::unresolved, 0), row_of(Disposition::cancelled, 1)}, RunStatus::in_progress);
         // Five planned inputs for two rows satisfy rule 14, yet rule 18 would refuse them in a
         // finished run. The line follows with_rows because that sets the count to 2.
         m.run.files_planned = 5;
         // Without this the fixture's finish time would trip rule 15.
         m.run.finished_at.reset();
       },
       ""},
      {"rule 16: a finished run without a finish time", [](BatchManifest& m) { m.run.finished_at.reset(); },
       "a finished run has no RFC 3339 UTC finish time"},
      {"rule 16: a finish with second 60", [](BatchManifest& m) { m.run.finished_at = "2026-12-14T18:05:60Z"; },
       "a finished run has no RFC 3339 UTC finish time"},
      {"rule 17: a finish before the start",
       [](BatchManifest& m) { m.run.finished_at = "2026-12-14T17:59:59.999999999Z"; },
       "a run finished before it started"},
      {"rule 18: fewer rows than planned", [](BatchManifest& m) { m.run.files_planned = 3; },
       "a finished run does not account for every planned input"},
      {"rule 19: a cancelled run without a cancelled row",
       [](BatchManifest& m) { m.run.status = RunStatus::cancelled; }, "a cancelled run has no cancelled row"},
      {"rule 19: a cancelled run with one cancelled row among produced ones",
       [&](BatchManifest& m) {
         // One cancelled row is enough for the status, and it need not be the last: a produced row
         // may follow it.
         with_rows(
             m, {row_of(Disposition::produced, 0), row_of(Disposition::cancelled, 1), row_of(Disposition::produced, 2)},
             RunStatus::cancelled);
       },
       ""},
      {"rule 20: complete with a row that needs the user", [](BatchManifest& m) { m.run.status = RunStatus::complete; },
       "the run status does not follow from the file rows"},
      {"rule 20: incomplete with every row settled",
       [&](BatchManifest& m) {
         // Both rows are settled and the output keeps the fixture's verdict, so nothing is left
         // that would make the run incomplete.
         with_rows(m, {row_of(Disposition::produced, 0), row_of(Disposition::no_occurrences, 1)},
                   RunStatus::incomplete);
       },
       "the run status does not follow from the file rows"},
      {"rule 20: complete with every row settled",
       [&](BatchManifest& m) {
         // The same kind of rows with the opposite status passes, with already_produced counting
         // as settled too.
         with_rows(m, {row_of(Disposition::already_produced, 0), row_of(Disposition::no_occurrences, 1)},
                   RunStatus::complete);
       },
       ""},
      {"rule 20: no planned inputs, complete", [&](BatchManifest& m) { with_rows(m, {}, RunStatus::complete); },
       "the run status does not follow from the file rows"},
      {"rule 20: no planned inputs, incomplete", [&](BatchManifest& m) { with_rows(m, {}, RunStatus::incomplete); },
       ""},
      // A settled run with an output that is not Safe to Send is incomplete;
      // records sealed before that rule called it complete and still read.
      {"rule 20: settled, an output needs review, incomplete",
       [&](BatchManifest& m) {
         // The row is settled, so the verdict of its output is the only ground for incomplete.
         with_rows(m, {with_verdict(Disposition::produced, 0, OutputVerdict::needs_review)}, RunStatus::incomplete);
       },
       ""},
      {"rule 20: settled, an output is unsafe, complete as older records say",
       [&](BatchManifest& m) {
         // With such a verdict either status is accepted, complete here and incomplete in the case
         // above. The first row has no output and so no verdict to weigh.
         with_rows(m,
                   {row_of(Disposition::no_occurrences, 0),
                    with_verdict(Disposition::already_produced, 1, OutputVerdict::unsafe)},
                   RunStatus::complete);
       },
       ""},
      {"rule 20: every output Safe to Send, incomplete",
       [&](BatchManifest& m) {
         // Differs from the needs_review case in the verdict alone, which is enough to turn an
         // accepted incomplete into a contradiction.
         with_rows(m, {with_verdict(Disposition::produced, 0, OutputVerdict::safe_to_send)}, RunStatus::incomplete);
       },
       "the run status does not follow from the file rows"},
  });
}

TEST(ManifestConsistency, TimesAndDates) {
  const auto times = [](std::string start, std::string finish) {
    // The strings are captured by value because the returned function runs after the parameters
    // are gone; references would dangle.
    return [start, finish](BatchManifest& m) {
      m.run.started_at = start;
      m.run.finished_at = finish;
    };
  };
  // The leap-year cases follow the Gregorian rule: 2024 and 2400 have a 29 February, 2100 does
  // not, being divisible by 100 but not by 400. The year 2000 was a leap year, but it is refused
  // because years before 2020 are out of range.
  const auto pinned = [](std::string date) { return [date](BatchManifest& m) { m.naming.pinned_date = date; }; };
  // The start is judged by rule 4, before anything about the finish, so the cases with a bad start
  // give this message whatever finish they carry.
  const std::string start_rule = "the start time is not an RFC 3339 UTC timestamp";
  const std::string finish_rule = "a finished run has no RFC 3339 UTC finish time";
  // Rule 17 compares two times that have already passed their format checks, so its cases use
  // well-formed values on both sides.
  const std::string before = "a run finished before it started";
  const std::string naming = "the naming record is malformed";
  expect_cases({
      {"finish equal to the start", times("2026-12-14T18:00:00Z", "2026-12-14T18:00:00Z"), ""},
      {"finish .5 after a start without fraction", times("2026-12-14T18:00:00Z", "2026-12-14T18:00:00.5Z"), ""},
      {"finish .45 after a start at .5", times("2026-12-14T18:00:00.5Z", "2026-12-14T18:00:00.45Z"), before},
      {"finish .500000000 equals .5", times("2026-12-14T18:00:00.5Z", "2026-12-14T18:00:00.500000000Z"), ""},
      {"finish a day earlier, later clock", times("2026-12-14T18:00:00Z", "2026-12-13T23:00:00Z"), before},
      {"start with +00:00", times("2026-12-14T18:00:00+00:00", "2026-12-14T18:00:00Z"), start_rule},
      {"finish with +00:00", times("2026-12-14T18:00:00Z", "2026-12-14T18:00:00+00:00"), finish_rule},
      {"start with second 60", times("2026-12-14T18:00:60Z", "2026-12-14T18:01:00Z"), start_rule},
      {"lower-case t", times("2026-12-14t18:00:00Z", "2026-12-14T18:01:00Z"), start_rule},
      {"lower-case z", times("2026-12-14T18:00:00z", "2026-12-14T18:01:00Z"), start_rule},
      {"hour 24", times("2026-12-14T24:00:00Z", "2026-12-14T18:01:00Z"), start_rule},
      {"a full stop without digits", times("2026-12-14T18:00:00.Z", "2026-12-14T18:01:00Z"), start_rule},
      {"ten fraction digits", times("2026-12-14T18:00:00.0000000001Z", "2026-12-14T18:01:00Z"), start_rule},
      {"nine fraction digits", times("2026-12-14T18:00:00.000000001Z", "2026-12-14T18:01:00Z"), ""},
      {"a start date in 2019", times("2019-12-31T23:59:59Z", "2026-12-14T18:01:00Z"), start_rule},
      {"a non-ASCII digit", times("2026-12-14T18:00:0\xd9\xa1Z", "2026-12-14T18:01:00Z"), start_rule},
      {"29 February 2024", pinned("2024-02-29"), ""},
      {"29 February 2000", pinned("2000-02-29"), naming},
      {"29 February 2100", pinned("2100-02-29"), naming},
      {"29 February 2400", pinned("2400-02-29"), ""},
      {"29 February 2026", pinned("2026-02-29"), naming},
      {"any 2019 date", pinned("2019-06-15"), naming},
      {"1 January 2020", pinned("2020-01-01"), ""},
      {"31 April", pinned("2026-04-31"), naming},
      {"month 13", pinned("2026-13-01"), naming},
      {"day 00", pinned("2026-01-00"), naming},
      {"slashes", pinned("2026/12/14"), naming},
      {"a time after the date", pinned("2026-12-14T00"), naming},
  });
}

TEST(ManifestConsistency, PlainNames) {
  // Only the second row's source name changes, so row 0 stays valid and a refusal can come from
  // rule 12.2 alone.
  const auto source = [](std::string name) { return [name](BatchManifest& m) { m.files[1].source.name = name; }; };
  const std::string refused = "a source is recorded as a path, not a name";
  // Literals are split after a hex escape because such an escape takes in every hex digit that
  // follows, and "\xa8b" would swallow the b. The zero byte needs an explicit length of 7, or the
  // string would end after "a" and be an ordinary name. U+202E shows why invisible characters
  // matter: "fdp.exe" after it is displayed as "exe.pdf". The line separators U+2028 and U+2029
  // are accepted, and "..." is too, since only "." and ".." as whole names are refused.
  expect_cases({
      {"spaces", source("annual report 2026.pdf"), ""},
      {"e acute", source("r\xc3\xa9sum\xc3\xa9.pdf"), ""},
      {"U+2028",
       source("a\xe2\x80\xa8"
              "b.pdf"),
       ""},
      {"U+2029",
       source("a\xe2\x80\xa9"
              "b.pdf"),
       ""},
      {"U+200B",
       source("a\xe2\x80\x8b"
              "b.pdf"),
       refused},
      {"U+202E",
       source("a\xe2\x80\xae"
              "fdp.exe"),
       refused},
      {"U+2066",
       source("a\xe2\x81\xa6"
              "b.pdf"),
       refused},
      {"U+FEFF",
       source("\xef\xbb\xbf"
              "b.pdf"),
       refused},
      {"U+00AD",
       source("a\xc2\xad"
              "b.pdf"),
       refused},
      {"U+0085",
       source("a\xc2\x85"
              "b.pdf"),
       refused},
      {"U+007F",
       source("a\x7f"
              "b.pdf"),
       refused},
      {"a tab", source("a\tb.pdf"), refused},
      {"a zero byte", source(std::string("a\0b.pdf", 7)), refused},
      {"..", source(".."), refused},
      {".", source("."), refused},
      {"...", source("..."), ""},
      {"a:b", source("a:b"), refused},
      {"a slash", source("in/b.pdf"), refused},
      {"a backslash", source("in\\b.pdf"), refused},
      {"empty", source(""), refused},
      {"invalid UTF-8",
       source("a\xff"
              "b.pdf"),
       refused},
  });
}

}  // namespace
}  // namespace veskar::batch
