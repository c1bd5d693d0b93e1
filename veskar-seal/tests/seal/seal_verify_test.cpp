/*
 * Builds sealed PDFs and JSON sidecars, changes many of them in one chosen way, and checks what
 * the verifier says. seal_fixture turns a set of options into file bytes; its edit_core hook
 * changes the core before signing, while edit_legs changes signatures that are already made. The
 * usual path is through verify, which parses the tail and hands file and tail to verify_seal_v2;
 * the container tests pass a tail of their own instead, and the ML-DSA test swaps in its own
 * checker. expect_outcome then pins verdict and sentence. Key id and legs show how far
 * verification got: a core that cannot be read leaves both empty, while a core that is read but
 * refused yields a key id without legs.
 */
#include <gtest/gtest.h>

#include <string>

#include "seal/verify_internal.hpp"
#include "seal_fixture.hpp"
#include "seal_test_support.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/seal/verify.hpp"

namespace veskar {
namespace {

using seal_testing::CoreDraft;
using seal_testing::FixtureLeg;
using seal_testing::seal_fixture;
using seal_testing::SealFixtureOptions;

// verify parses the tail of |file| and judges its seal.
SealV2Outcome verify(const std::vector<uint8_t>& file, SealCarrier carrier, uint64_t subject = 0) {
  // Parsing is lenient enough to find a tail that is followed by extra bytes; the refusal of such
  // a file comes from verify_seal_v2, so both steps are needed here.
  const auto tail = parse_seal_v2_tail(file);
  if (!tail) {
    // ADD_FAILURE records the failure without leaving the function, which has to return a value.
    // The default outcome goes back to the caller, whose own expectations then run against it.
    ADD_FAILURE() << "fixture has no tail";
    return {};
  }
  return verify_seal_v2(file, *tail, carrier, subject);
}

// The fixture's default options describe a PDF seal, so a test names only what it changes.
SealFixtureOptions pdf_seal() { return {}; }

// The subject goes into the seal itself. To get a valid verdict, the caller must pass the same
// number to verify; a different one makes the seal unsupported.
SealFixtureOptions json_seal(uint64_t subject) {
  SealFixtureOptions options;
  options.carrier = SealCarrier::JsonSidecar;
  options.subject = subject;
  return options;
}

// Besides verdict and sentence, this requires policy epoch 1 and an empty notes list, for refusals
// as well as for valid seals. A change of epoch or a new note therefore breaks nearly every test
// here at once.
void expect_outcome(const SealV2Outcome& outcome, SealVerdict verdict, const std::optional<std::string>& error) {
  // Compared by name, so that a failure prints the verdict as a word and not as raw bytes.
  // Wrapping one side in std::string makes it a comparison of text and not of pointers.
  EXPECT_EQ(seal_verdict_name(outcome.verdict), std::string(seal_verdict_name(verdict)));
  EXPECT_EQ(outcome.error, error);
  EXPECT_EQ(outcome.policy_epoch, 1u);
  EXPECT_TRUE(outcome.notes.empty());
}

TEST(SealV2Verify, SealedPdfIsValidAndNamesItsKey) {
  auto options = pdf_seal();
  // 48 bytes is the accepted size for a report binding; a 47-byte one is refused as malformed
  // further down.
  const std::vector<uint8_t> binding(48, 0x42);
  // Field 8 carries the binding. It is set before signing, so the signatures cover it and both
  // legs still verify.
  options.edit_core = [&](CoreDraft& core) { core.set(8, CborValue::make_bytes(core.keep_bytes(binding))); };
  const auto outcome = verify(seal_fixture(options), SealCarrier::Pdf);
  expect_outcome(outcome, SealVerdict::valid, std::nullopt);
  EXPECT_EQ(outcome.legs, (std::vector<LegOutcome>{{1, LegResult::valid}, {2, LegResult::valid}}));
  // Key id and fingerprint are recomputed from the fixture's keys, so the outcome must name the
  // keys that were really used for sealing and not merely hold some text.
  const SealKeys& keys = seal_testing::fixture_keys();
  EXPECT_EQ(outcome.key_id, seal_key_id_hex(keys));
  EXPECT_EQ(outcome.key_fingerprint, seal_key_fingerprint(keys));
  EXPECT_EQ(outcome.report_binding, hex_lower(binding));
  EXPECT_FALSE(outcome.excludes_signature_value);
}

TEST(SealV2Verify, SidecarSubjectsAreKeptApart) {
  // One manifest is verified twice, first as subject 2 and then as subject 1. Only the expected
  // subject differs, so the changed verdict cannot come from the bytes.
  const auto manifest = seal_fixture(json_seal(2));
  expect_outcome(verify(manifest, SealCarrier::JsonSidecar, 2), SealVerdict::valid, std::nullopt);
  const auto as_report = verify(manifest, SealCarrier::JsonSidecar, 1);
  expect_outcome(as_report, SealVerdict::unsupported,
                 "this seal is on a batch production manifest, not a Check report");
  // A subject mismatch is found after the core is read but before a leg is reported: the key id is
  // there, the leg list is empty. The verdict is unsupported and not invalid, because the seal is
  // intact.
  EXPECT_TRUE(as_report.legs.empty());
  EXPECT_TRUE(as_report.key_id.has_value());

  const auto report = seal_fixture(json_seal(1));
  expect_outcome(verify(report, SealCarrier::JsonSidecar, 1), SealVerdict::valid, std::nullopt);
  expect_outcome(verify(report, SealCarrier::JsonSidecar, 2), SealVerdict::unsupported,
                 "this seal is on a Check report, not a batch production manifest");
  // Subject 3 gets a sentence of its own that gives the number, since there is no document kind to
  // name for it.
  expect_outcome(verify(seal_fixture(json_seal(3)), SealCarrier::JsonSidecar, 1), SealVerdict::unsupported,
                 "the seal's subject 3 is not one this verifier knows");
  // A sidecar seal does not pass for a PDF seal: other prefix, other context.
  EXPECT_EQ(verify(report, SealCarrier::Pdf).verdict, SealVerdict::unsupported);
}

// Shows which algorithms carry the verdict. Entry 1 alone is enough, entry 2 alone verifies but
// does not meet the requirement, and the unknown entry 9 is reported as not_checked without
// harming a suite that holds 1 and 2. A suite of 9 alone gives policy_insufficient, not invalid,
// as no signature failed.
TEST(SealV2Verify, SuitesDecideTheVerdict) {
  struct Case {
    std::vector<uint64_t> suite;
    SealVerdict verdict;
    std::optional<std::string> error;
    std::vector<LegOutcome> legs;
  };
  const Case cases[] = {
      {{1}, SealVerdict::valid, std::nullopt, {{1, LegResult::valid}}},
      {{2},
       SealVerdict::policy_insufficient,
       "signatures check out, but this seal does not meet the current requirement",
       {{2, LegResult::valid}}},
      {{1, 2, 9},
       SealVerdict::valid,
       std::nullopt,
       {{1, LegResult::valid}, {2, LegResult::valid}, {9, LegResult::not_checked}}},
      {{9},
       SealVerdict::policy_insufficient,
       "signatures check out, but this seal does not meet the current requirement",
       {{9, LegResult::not_checked}}},
  };
  for (const Case& c : cases) {
    // The same suites run on both carriers, so the policy must not depend on whether the seal sits
    // in a PDF or a sidecar.
    for (SealCarrier carrier : {SealCarrier::Pdf, SealCarrier::JsonSidecar}) {
      SCOPED_TRACE(::testing::Message() << "suite size " << c.suite.size() << " carrier " << int(carrier));
      SealFixtureOptions options = carrier == SealCarrier::Pdf ? pdf_seal() : json_seal(1);
      options.suite = c.suite;
      // The expected subject has to follow the carrier: 0 for a PDF, and 1 for the sidecar because
      // json_seal(1) sealed it that way.
      const auto outcome = verify(seal_fixture(options), carrier, carrier == SealCarrier::Pdf ? 0 : 1);
      expect_outcome(outcome, c.verdict, c.error);
      EXPECT_EQ(outcome.legs, c.legs);
    }
  }
}

// Flips or adds single bytes in different places of a good file. The sentence tells which check
// caught the change: the digest for document bytes, a separate rule for region padding and for
// content after the tail, and the signature check for a leg.
TEST(SealV2Verify, ChangedBytesAreCaught) {
  const auto pdf = seal_fixture(pdf_seal());
  const auto json = seal_fixture(json_seal(1));
  // The offsets below come from the tail of the unchanged file. They stay right for the copies
  // because each edit keeps the bytes before the tail in place.
  const auto tail = *parse_seal_v2_tail(pdf);
  const std::string digest_sentence = "the document bytes do not match the sealed digest";

  auto changed_pdf = pdf;
  changed_pdf[20] ^= 0x01;  // page tree
  expect_outcome(verify(changed_pdf, SealCarrier::Pdf), SealVerdict::invalid, digest_sentence);
  // A digest mismatch still names the key: the core was readable, only the document around it
  // differs.
  EXPECT_TRUE(verify(changed_pdf, SealCarrier::Pdf).key_id.has_value());

  auto changed_foot = pdf;
  changed_foot[tail.tail_offset - 3] ^= 0x01;  // after the region, before the tail
  expect_outcome(verify(changed_foot, SealCarrier::Pdf), SealVerdict::invalid, digest_sentence);

  auto changed_json = json;
  changed_json[3] ^= 0x01;
  expect_outcome(verify(changed_json, SealCarrier::JsonSidecar, 1), SealVerdict::invalid, digest_sentence);

  auto padding = pdf;
  // The last byte of the region lies behind the envelope, where zeros are required. Its change is
  // reported as a padding error and not as a digest mismatch.
  padding[tail.region_offset + tail.region_length - 1] = 1;
  expect_outcome(verify(padding, SealCarrier::Pdf), SealVerdict::invalid, "non-zero bytes in the region padding");

  auto appended = pdf;
  appended.push_back('x');
  expect_outcome(verify(appended, SealCarrier::Pdf), SealVerdict::invalid,
                 "content follows the seal tail — the seal does not end the file");

  // A leg's signature altered after sealing.
  auto options = pdf_seal();
  // Index 0 is the leg of algorithm 1. The other leg is still checked and reported, so a failure
  // in one does not end the loop over the legs.
  options.edit_legs = [](std::vector<FixtureLeg>& legs) { legs[0].signature[10] ^= 0x01; };
  const auto altered = verify(seal_fixture(options), SealCarrier::Pdf);
  expect_outcome(altered, SealVerdict::invalid, "a signature does not verify — the seal was altered");
  EXPECT_EQ(altered.legs, (std::vector<LegOutcome>{{1, LegResult::invalid}, {2, LegResult::valid}}));
  // Assigning edit_legs replaces the earlier edit, so the first signature is whole again and only
  // the second is damaged.
  options.edit_legs = [](std::vector<FixtureLeg>& legs) { legs[1].signature[100] ^= 0x01; };
  EXPECT_EQ(verify(seal_fixture(options), SealCarrier::Pdf).legs,
            (std::vector<LegOutcome>{{1, LegResult::valid}, {2, LegResult::invalid}}));
}

// Container refusals come from the tail and region alone.
TEST(SealV2Verify, ContainerRefusals) {
  const auto pdf = seal_fixture(pdf_seal());
  const SealTail tail = *parse_seal_v2_tail(pdf);
  struct Case {
    const char* name;
    SealTail tail;
    std::string error;
  };
  // Takes a copy of the real tail for each case, so that edits do not add up. The file itself
  // stays unchanged; only what the tail claims about it is wrong.
  auto with = [&](auto edit) {
    SealTail t = tail;
    edit(t);
    return t;
  };
  // Each value isolates one rule. 16385 is 16 * 1024 + 1, so it is in range but not a multiple;
  // 3072 and 66560 are 3 and 65 times 1024, so only the bounds refuse them. Adding a region length
  // of at least 4096 to UINT64_MAX - 100 wraps around. An offset of tail - 4096 + 1 puts the end
  // of even the smallest region one byte past the tail.
  const Case cases[] = {
      {"tail past the end", with([&](SealTail& t) { t.tail_offset = pdf.size(); }), "seal tail is out of range"},
      {"length not a multiple of 1024", with([](SealTail& t) { t.region_length = 16385; }),
       "declared region length is out of bounds"},
      {"length below 4096", with([](SealTail& t) { t.region_length = 3072; }),
       "declared region length is out of bounds"},
      {"length above 65536", with([](SealTail& t) { t.region_length = 66560; }),
       "declared region length is out of bounds"},
      {"overflow", with([](SealTail& t) { t.region_offset = UINT64_MAX - 100; }), "region overflow"},
      {"offset zero", with([](SealTail& t) { t.region_offset = 0; }), "region lies outside the sealed bytes"},
      {"past the tail", with([&](SealTail& t) { t.region_offset = t.tail_offset - 4096 + 1; }),
       "region lies outside the sealed bytes"},
      {"no magic", with([](SealTail& t) { t.region_offset += 1; }), "region does not start with the envelope magic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called directly and not through verify, which would parse the true tail again and lose the
    // edit.
    const auto outcome = verify_seal_v2(pdf, c.tail, SealCarrier::Pdf, 0);
    expect_outcome(outcome, SealVerdict::invalid, c.error);
    // These refusals happen before the core is read, so there is no key to name and no leg to
    // list.
    EXPECT_FALSE(outcome.key_id.has_value());
    EXPECT_TRUE(outcome.legs.empty());
  }

  auto zero_length = pdf;
  // Bytes 8 to 11 of the region hold the envelope length, right after the eight bytes of magic.
  // Zeroing them declares an empty envelope, which is refused before decoding starts.
  for (int i = 8; i < 12; ++i) zero_length[tail.region_offset + i] = 0;
  expect_outcome(verify(zero_length, SealCarrier::Pdf), SealVerdict::invalid, "envelope length is out of bounds");
}

// Seals whose core is changed before signing: the signatures hold, so only
// the core's content decides.
TEST(SealV2Verify, CoreRefusalsAndUnsupportedFields) {
  using Edit = std::function<void(CoreDraft&)>;
  const std::vector<uint8_t> empty;
  struct Case {
    const char* name;
    SealCarrier carrier;
    Edit edit;
    SealVerdict verdict;
    std::string error;
    // Tells the two stages apart. A refusal whose sentence starts with "core:" comes from reading
    // the core and leaves no key id; the other refusals come after the core was read, so the key
    // id is known.
    bool has_key_id;
  };
  auto u = CborValue::make_unsigned;
  // Builds a CBOR array of unsigned integers. The cases also use it to put integers where byte
  // strings belong, as in the keys and the digest.
  auto arr = [](std::initializer_list<uint64_t> items) {
    CborArray a;
    for (uint64_t i : items) a.push_back(CborValue::make_unsigned(i));
    return CborValue::make_array(std::move(a));
  };
  const auto pdf = SealCarrier::Pdf;
  const auto json = SealCarrier::JsonSidecar;
  // The field numbers follow from the sentences: 1 version, 2 suite, 3 keys, 4 region, 5 digest, 6
  // excluded, 7 prior-seal witness, 8 report binding, 9 subject. Whether a field is known depends
  // on the carrier: 9 is required in a sidecar but unknown in a PDF seal, while 6 and 8 are
  // refused in a sidecar.
  const Case cases[] = {
      {"unknown field 10", pdf, [&](CoreDraft& c) { c.set(10, u(1)); }, SealVerdict::unsupported,
       "the seal uses core field 10, which this verifier does not know", true},
      {"unknown field 0", json, [&](CoreDraft& c) { c.set(0, u(1)); }, SealVerdict::unsupported,
       "the seal uses core field 0, which this verifier does not know", true},
      {"subject in a PDF seal", pdf, [&](CoreDraft& c) { c.set(9, u(1)); }, SealVerdict::unsupported,
       "the seal uses core field 9, which this verifier does not know", true},
      {"prior-seal witness", pdf, [&](CoreDraft& c) { c.set(7, u(0)); }, SealVerdict::unsupported,
       "the seal carries a prior-seal witness, which this verifier does not support", true},
      {"later unsupported reason wins", pdf,
       [&](CoreDraft& c) {
         // Both fields are unsupported on their own. The sentence must name field 12, so a later
         // reason replaces an earlier one and does not add to it.
         c.set(7, u(0));
         c.set(12, u(0));
       },
       SealVerdict::unsupported, "the seal uses core field 12, which this verifier does not know", true},
      // Structural damage wins over an unknown field.
      {"unknown field and region disagreement", pdf,
       [&](CoreDraft& c) {
         // Field 10 alone would give unsupported. The region [1, 16384] contradicts the offset in
         // the tail, and that makes the seal invalid instead.
         c.set(10, u(1));
         c.set(4, arr({1, 16384}));
       },
       SealVerdict::invalid, "tail and core disagree on the region", true},
      {"unknown field and a bad version", pdf,
       [&](CoreDraft& c) {
         // The unknown field does not hide the version error, and as that error belongs to reading
         // the core, the key id is missing here.
         c.set(10, u(1));
         c.set(1, u(3));
       },
       SealVerdict::invalid, "core: version is not 2", false},
      {"unknown digest", pdf,
       [&](CoreDraft& c) {
         // Algorithm 3 is unknown, so the seal is unsupported; its length of 64 bytes is not held
         // against it.
         c.set(5, CborValue::make_array({u(3), CborValue::make_bytes(c.keep_bytes(std::vector<uint8_t>(64)))}));
       },
       SealVerdict::unsupported, "the seal uses a digest this verifier does not know", true},
      {"sha-512 digest of 48 bytes", pdf,
       [&](CoreDraft& c) {
         // Algorithm 2 is SHA-512, whose digests have 64 bytes. With 48 the algorithm is known but
         // the value cannot be right, hence invalid and not unsupported.
         c.set(5, CborValue::make_array({u(2), CborValue::make_bytes(c.keep_bytes(std::vector<uint8_t>(48)))}));
       },
       SealVerdict::invalid, "digest has the wrong length", true},
      {"version missing", pdf, [&](CoreDraft& c) { c.erase(1); }, SealVerdict::invalid, "core: version is not 2",
       false},
      {"empty suite", pdf, [&](CoreDraft& c) { c.set(2, arr({})); }, SealVerdict::invalid,
       "core: suite missing or out of bounds", false},
      {"nine suite entries", pdf,
       [&](CoreDraft& c) {
         c.set(2, arr({1, 2, 3, 4, 5, 6, 7, 8, 9}));
       },
       SealVerdict::invalid, "core: suite missing or out of bounds", false},
      {"suite entry not an integer", pdf,
       [&](CoreDraft& c) { c.set(2, CborValue::make_array({CborValue::make_bytes(c.keep_bytes({1}))})); },
       SealVerdict::invalid, "core: suite entry is not an integer", false},
      {"keys missing", pdf, [&](CoreDraft& c) { c.erase(3); }, SealVerdict::invalid, "core: keys missing", false},
      {"key not bytes", pdf,
       [&](CoreDraft& c) {
         c.set(3, arr({1, 2}));
       },
       SealVerdict::invalid, "core: key is not a byte string", false},
      {"region missing", pdf, [&](CoreDraft& c) { c.erase(4); }, SealVerdict::invalid, "core: region missing", false},
      {"region of three", pdf,
       [&](CoreDraft& c) {
         c.set(4, arr({1, 2, 3}));
       },
       SealVerdict::invalid, "core: region is malformed", false},
      {"digest missing", pdf, [&](CoreDraft& c) { c.erase(5); }, SealVerdict::invalid, "core: digest missing", false},
      {"digest malformed", pdf,
       [&](CoreDraft& c) {
         c.set(5, arr({2, 2}));
       },
       SealVerdict::invalid, "core: digest is malformed", false},
      {"excluded not an array", pdf, [&](CoreDraft& c) { c.set(6, u(1)); }, SealVerdict::invalid,
       "core: excluded is malformed", false},
      {"two excluded entries", pdf,
       [&](CoreDraft& c) {
         // Both entries have the form used for a single window, with kind 1 as the last number, so
         // their count is the reason for the refusal.
         c.set(6, CborValue::make_array({arr({10, 2, 1}), arr({20, 2, 1})}));
       },
       SealVerdict::invalid, "core: excluded must hold at most one entry", false},
      {"excluded of kind 2", pdf,
       [&](CoreDraft& c) {
         // The last of the three numbers is the kind; 2 is not accepted.
         c.set(6, CborValue::make_array({arr({10, 2, 2})}));
       },
       SealVerdict::invalid, "core: excluded entry is malformed or of an unknown kind", false},
      {"report binding of 47 bytes", pdf,
       [&](CoreDraft& c) { c.set(8, CborValue::make_bytes(c.keep_bytes(std::vector<uint8_t>(47)))); },
       SealVerdict::invalid, "core: report binding is malformed", false},
      {"report binding in a sidecar", json,
       [&](CoreDraft& c) { c.set(8, CborValue::make_bytes(c.keep_bytes(std::vector<uint8_t>(48)))); },
       SealVerdict::invalid, "core: a JSON seal carries a PDF-only field", false},
      {"empty excluded in a sidecar", json, [&](CoreDraft& c) { c.set(6, arr({})); }, SealVerdict::invalid,
       "core: a JSON seal carries a PDF-only field", false},
      {"sidecar without subject", json, [&](CoreDraft& c) { c.erase(9); }, SealVerdict::invalid,
       "core: a JSON seal must name its subject", false},
      {"subject not an integer", json, [&](CoreDraft& c) { c.set(9, arr({1})); }, SealVerdict::invalid,
       "core: subject is malformed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealFixtureOptions options = c.carrier == pdf ? pdf_seal() : json_seal(1);
    options.edit_core = c.edit;
    // The edited core is signed by the fixture, so a refusal here cannot be blamed on a broken
    // signature.
    const auto outcome = verify(seal_fixture(options), c.carrier, c.carrier == pdf ? 0 : 1);
    expect_outcome(outcome, c.verdict, c.error);
    EXPECT_EQ(outcome.key_id.has_value(), c.has_key_id);
    // Key id and fingerprint must appear together or not at all.
    EXPECT_EQ(outcome.key_fingerprint.has_value(), c.has_key_id);
    EXPECT_TRUE(outcome.legs.empty());
  }

  // An empty excluded array is no window.
  auto options = pdf_seal();
  // In a PDF seal the empty array is accepted and counts as nothing excluded. A sidecar with the
  // same empty array is refused, because there the mere presence of field 6 is the error.
  options.edit_core = [](CoreDraft& c) { c.set(6, CborValue::make_array({})); };
  const auto outcome = verify(seal_fixture(options), SealCarrier::Pdf);
  expect_outcome(outcome, SealVerdict::valid, std::nullopt);
  EXPECT_FALSE(outcome.excludes_signature_value);

  // A SHA-384 digest is as good as SHA-512.
  options = pdf_seal();
  // The options were reset just before, so the edit of field 6 does not carry over and the digest
  // algorithm is the only difference.
  options.digest_algorithm = 1;
  expect_outcome(verify(seal_fixture(options), SealCarrier::Pdf), SealVerdict::valid, std::nullopt);
}

// Suite, keys and legs are lists that must agree entry by entry, and key and signature lengths
// must fit the algorithm. Either fault makes the whole seal invalid, even if the remaining leg
// would have been enough for the policy.
TEST(SealV2Verify, SuiteKeysLegsAndLengthsMustMatch) {
  struct Case {
    const char* name;
    std::vector<uint64_t> suite;
    std::function<void(CoreDraft&)> edit_core;
    std::function<void(std::vector<FixtureLeg>&)> edit_legs;
    std::string error;
  };
  // The first case has no edits: [2, 1] is refused although [1, 2] is valid, so order counts. The
  // last case shows that an algorithm the verifier cannot check still has a rule: its signature
  // must not be empty.
  const Case cases[] = {
      {"suite [2, 1]", {2, 1}, nullptr, nullptr, "suite, keys and legs do not match"},
      {"a leg missing",
       {1, 2},
       nullptr,
       [](std::vector<FixtureLeg>& l) { l.pop_back(); },
       "suite, keys and legs do not match"},
      {"leg of another algorithm",
       {1, 2},
       nullptr,
       [](std::vector<FixtureLeg>& l) { l[1].alg = 3; },
       "suite, keys and legs do not match"},
      {"a key missing",
       {1, 2},
       [](CoreDraft& c) {
         // Index 2 is expected to be the entry of field 3, behind fields 1 and 2. If the draft's
         // order changes, this reads another field.
         CborArray keys = c.entries[2].value.as_array();
         // Leaves one key for a suite of two. The shortened list is written back before signing,
         // so the mismatch itself is what gets refused.
         keys.pop_back();
         c.set(3, CborValue::make_array(std::move(keys)));
       },
       nullptr,
       "suite, keys and legs do not match"},
      {"short P-384 signature",
       {1, 2},
       nullptr,
       [](std::vector<FixtureLeg>& l) { l[0].signature.pop_back(); },
       "a key or signature has the wrong length"},
      {"long ML-DSA signature",
       {1, 2},
       nullptr,
       [](std::vector<FixtureLeg>& l) { l[1].signature.push_back(0); },
       "a key or signature has the wrong length"},
      {"empty unknown signature",
       {1, 9},
       nullptr,
       [](std::vector<FixtureLeg>& l) { l[1].signature.clear(); },
       "a key or signature has the wrong length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = pdf_seal();
    options.suite = c.suite;
    options.edit_core = c.edit_core;
    options.edit_legs = c.edit_legs;
    const auto outcome = verify(seal_fixture(options), SealCarrier::Pdf);
    expect_outcome(outcome, SealVerdict::invalid, c.error);
    // The core was read without error in each case, so the key is named even though the seal is
    // invalid.
    EXPECT_TRUE(outcome.key_id.has_value());
  }
}

TEST(SealV2Verify, SidecarRegionMustEndAtTheTail) {
  auto options = json_seal(1);
  // Leaves three bytes between region and tail. A PDF may have bytes there, such as the end of its
  // stream object, but in a sidecar the region must run right up to the tail.
  options.json_gap = 3;
  expect_outcome(verify(seal_fixture(options), SealCarrier::JsonSidecar, 1), SealVerdict::invalid,
                 "the sidecar region does not end at the seal tail");
}

TEST(SealV2Verify, EnvelopeRefusals) {
  auto options = pdf_seal();
  options.edit_legs = [](std::vector<FixtureLeg>& legs) { legs.clear(); };
  // An empty leg array passes the envelope checks and fails the suite match.
  expect_outcome(verify(seal_fixture(options), SealCarrier::Pdf), SealVerdict::invalid,
                 "suite, keys and legs do not match");

  // Envelopes rewritten in place: the region keeps its length.
  const auto pdf = seal_fixture(pdf_seal());
  const SealTail tail = *parse_seal_v2_tail(pdf);
  // Puts a hand-written envelope into a good file. From the region's start there are 8 bytes of
  // magic, 4 bytes of big-endian length, then the envelope and zero padding. The envelope must fit
  // into the region less those 12 bytes.
  auto with_envelope = [&](std::vector<uint8_t> envelope) {
    auto file = pdf;
    // Clears the old length, envelope and padding but keeps the magic. Without this, the rest of
    // the longer old envelope would stay behind the short new one as non-zero padding.
    std::fill(file.begin() + tail.region_offset + 8, file.begin() + tail.region_offset + tail.region_length, 0);
    const auto n = static_cast<uint32_t>(envelope.size());
    // Only the two low length bytes are written; the two high ones were just cleared. An envelope
    // of 6 bytes gives 00 00 00 06.
    file[tail.region_offset + 10] = static_cast<uint8_t>(n >> 8);
    file[tail.region_offset + 11] = static_cast<uint8_t>(n);
    std::copy(envelope.begin(), envelope.end(), file.begin() + tail.region_offset + 12);
    return verify(file, SealCarrier::Pdf);
  };
  struct Case {
    std::vector<uint8_t> envelope;
    std::string error;
  };
  // The sentences show the order of the checks: CBOR form, envelope schema, legs, then the core.
  // In the leg cases the core is an empty byte string as well, yet the leg is named; only with an
  // empty leg array does the empty core come up, as truncated CBOR. In the last case the declared
  // length includes the extra zero byte, so it counts as trailing data and not as padding.
  const Case cases[] = {
      {{0xA1, 0x01, 0x40}, "envelope does not match its schema"},              // {1: h''}
      {{0xA2, 0x01, 0x40, 0x02, 0x01}, "envelope does not match its schema"},  // legs not an array
      {{0xA2, 0x01, 0x01, 0x02, 0x80}, "envelope does not match its schema"},  // core not bytes
      {{0xA2, 0x01, 0x40, 0x02, 0x81, 0xA1, 0x01, 0x01}, "a leg does not match its schema"},
      {{0xA2, 0x01, 0x40, 0x02, 0x81, 0xA2, 0x01, 0x40, 0x02, 0x40}, "a leg does not match its schema"},
      {{0xA2, 0x01, 0x40, 0x02, 0x80}, "core: truncated CBOR"},
      {{0xA2, 0x01, 0x41, 0x01, 0x02, 0x80}, "core: not a map"},
      {{0xA2, 0x02, 0x80, 0x01, 0x40}, "envelope: map keys not ascending (2 then 1)"},
      {{0xA2, 0x01, 0x40, 0x02, 0x80, 0x00}, "envelope: 1 trailing byte(s) after the CBOR item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto outcome = with_envelope(c.envelope);
    expect_outcome(outcome, SealVerdict::invalid, c.error);
    EXPECT_FALSE(outcome.key_id.has_value());
  }
}

TEST(SealV2Verify, ExcludedSignatureValue) {
  auto options = pdf_seal();
  // Asks the fixture for a signature value of 64 hex digits, which the seal leaves out of its
  // digest.
  options.signature_value_hex = 64;
  const auto file = seal_fixture(options);
  const auto outcome = verify(file, SealCarrier::Pdf);
  expect_outcome(outcome, SealVerdict::valid, std::nullopt);
  EXPECT_TRUE(outcome.excludes_signature_value);

  // The window's digits are not covered; the framing around them is.
  const std::string text = seal_testing::text_of(file);
  // "/Contents <" has 11 characters, so window is the offset of the first hex digit.
  const size_t window = text.find("/Contents <") + 11;
  auto other_value = file;
  other_value[window + 1] = '1';  // tag 0x31 (SET) instead of a SEQUENCE
  expect_outcome(verify(other_value, SealCarrier::Pdf), SealVerdict::invalid,
                 "signature value is not a single DER SEQUENCE");
  other_value = file;
  // Index 9 is the second digit of the fifth byte, the INTEGER's value. The DER header stays the
  // same, so the seal remains valid: the value may change, its outer form may not.
  other_value[window + 9] = '2';  // inside the SEQUENCE: INTEGER 2 instead of 1
  expect_outcome(verify(other_value, SealCarrier::Pdf), SealVerdict::valid, std::nullopt);
  auto other_range = file;
  // "/ByteRange [" has 12 characters, so this hits the first digit of the first number, which then
  // is no longer 0. The sentence must name the /ByteRange and not a digest mismatch.
  other_range[text.find("/ByteRange [") + 12] = '1';
  const auto refused = verify(other_range, SealCarrier::Pdf);
  expect_outcome(refused, SealVerdict::invalid, "/ByteRange does not match the signature-value range");
  EXPECT_TRUE(refused.key_id.has_value());
}

TEST(SealV2Verify, MlDsaDisagreementIsNamed) {
  // Stands in for the real ML-DSA check and reports a disagreement whatever it is given. The
  // signatures in the file are good, so the outcome depends on this answer alone.
  auto disagree = [](std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                     std::span<const uint8_t>) { return MlDsaVerdict::Disagree; };
  auto options = pdf_seal();
  const auto file = seal_fixture(options);
  const auto tail = *parse_seal_v2_tail(file);
  const auto outcome = seal_verify_detail::verify_seal_v2_with(file, tail, SealCarrier::Pdf, 0, disagree);
  expect_outcome(outcome, SealVerdict::invalid, "two independent ML-DSA implementations disagree about this signature");
  // A disagreement counts as a failed leg. The valid leg 1 does not rescue the seal, although a
  // suite of 1 alone would pass.
  EXPECT_EQ(outcome.legs, (std::vector<LegOutcome>{{1, LegResult::valid}, {2, LegResult::invalid}}));

  // The disagreement is named even when another leg failed too.
  options.edit_legs = [](std::vector<FixtureLeg>& legs) { legs[0].signature[5] ^= 0x80; };
  const auto both = seal_fixture(options);
  const auto both_outcome =
      seal_verify_detail::verify_seal_v2_with(both, *parse_seal_v2_tail(both), SealCarrier::Pdf, 0, disagree);
  expect_outcome(both_outcome, SealVerdict::invalid,
                 "two independent ML-DSA implementations disagree about this signature");
  EXPECT_EQ(both_outcome.legs, (std::vector<LegOutcome>{{1, LegResult::invalid}, {2, LegResult::invalid}}));
}

}  // namespace
}  // namespace veskar
