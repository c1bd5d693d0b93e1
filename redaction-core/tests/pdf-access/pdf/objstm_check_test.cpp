// Object-stream checks: the capture brackets a load; a clean load checks
// clean; each unreadable header, undecodable capture, miscount and altered
// member gives its finding; encrypted files and a spent budget leave streams
// unchecked and say so.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../provenance_fixture.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/objstm_check.hpp"
#include "veskar/pdf/provenance.hpp"

namespace veskar {
namespace {

// objstm returns an object stream holding |header| then |body|, with /First
// at the end of the header and /N when given.
Stream objstm(std::string_view header, std::string_view body, std::optional<int64_t> n) {
  // Member offsets count from /First, the end of the header. With header "5 0 6 2 " and body "1
  // 2", /First is 8 and member 6 starts at body offset 2, the digit 2. A header that is not meant
  // to fail must therefore end in white space, or its last number would run into the body.
  Stream s;
  s.dict.set("Type", Object::name("ObjStm"));
  if (n) s.dict.set("N", Object::integer(*n));
  s.dict.set("First", Object::integer(static_cast<int64_t>(header.size())));
  s.data = std::string(header) + std::string(body);
  s.dict.set("Length", Object::integer(static_cast<int64_t>(s.data.size())));
  return s;
}

// Builds by hand the record that the load hook would make, so a check can run without loading a
// file. An absent /Filter or /DecodeParms leaves the record's default value.
CaptureRecord capture_of(const Stream& s) {
  CaptureRecord r;
  r.data = s.data;
  if (const Object* f = s.dict.get("Filter")) r.filter = *f;
  if (const Object* p = s.dict.get("DecodeParms")) r.decode_parms = *p;
  return r;
}

// Checked: what one check found.
struct Checked {
  ObjStmReport report;
  std::vector<std::string> findings;
};

Checked check(const Document& doc, const CapturedObjectStreams& captured, const std::map<uint32_t, XrefEntry>& xref,
              bool encrypted = false) {
  // A new list for each call, so findings from one check cannot leak into the next within a test.
  FindingList list;
  Checked out;
  out.report = check_object_streams(doc, captured, encrypted, xref, list);
  out.findings = list.sentences();
  return out;
}

// The index is the member's position in the container's header, so compressed(5, 1) claims the
// second member of object stream 5.
XrefEntry compressed(uint32_t container, uint16_t index) {
  XrefEntry e;
  e.kind = XrefEntry::Kind::Compressed;
  e.container = container;
  e.index = index;
  return e;
}

// captured_load loads |bytes| with the capture hook, as the provenance check does.
std::pair<Document, CapturedObjectStreams> captured_load(const std::string& bytes) {
  // The hook is a plain function without a context argument, so its records collect in state
  // outside this function. begin_capture must come before the load and end_capture after it, or
  // the hook ignores the streams.
  begin_capture();
  LoadOptions options;
  options.hook = capture_object_streams;
  auto doc = Document::load(bytes, options);
  // Capturing is closed before the outcome is examined, so a failed load does not leave it active
  // for a later test.
  CapturedObjectStreams captured = end_capture();
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  // After a failed load the caller still gets an empty document; the EXPECT above has already
  // recorded the failure.
  return {doc.ok() ? std::move(doc).value() : Document(), std::move(captured)};
}

TEST(ObjStmCheck, CaptureBracketsOneLoad) {
  // The data stays uncompressed although a /Filter is set. That does no harm here, because the
  // capture copies the bytes and filter entries without decoding them.
  Stream packed = objstm("2 0 ", "null", 1);
  packed.dict.set("Filter", Object::name("FlateDecode"));
  packed.dict.set("DecodeParms", Object(Dictionary()));
  Object stream_obj(packed);
  Object plain_stream(Stream{});
  Object dict(Dictionary{});

  capture_object_streams(ObjectId{9, 0}, stream_obj);  // not active: ignored
  begin_capture();
  capture_object_streams(ObjectId{5, 0}, stream_obj);
  // A stream without the object-stream type and a plain dictionary are passed over, so of the
  // three calls only the one for object 5 leaves a record.
  capture_object_streams(ObjectId{6, 0}, plain_stream);
  capture_object_streams(ObjectId{7, 0}, dict);
  CapturedObjectStreams got = end_capture();
  ASSERT_EQ(got.size(), 1u);
  const CaptureRecord& r = got.at(ObjectId{5, 0});
  EXPECT_EQ(r.data, packed.data);
  EXPECT_EQ(r.filter, Object::name("FlateDecode"));
  EXPECT_EQ(r.decode_parms, Object(Dictionary()));
  EXPECT_EQ(stream_obj, Object(packed));  // the object is kept unchanged
  // Taking the records also empties the store, so a second call has nothing to return.
  EXPECT_TRUE(end_capture().empty());

  // A later record replaces an earlier one; begin_capture drops leftovers.
  begin_capture();
  capture_object_streams(ObjectId{5, 0}, stream_obj);
  Object second(objstm("3 0 ", "true", 1));
  capture_object_streams(ObjectId{5, 0}, second);
  begin_capture();
  EXPECT_TRUE(end_capture().empty());
  begin_capture();
  capture_object_streams(ObjectId{5, 0}, stream_obj);
  capture_object_streams(ObjectId{5, 0}, second);
  // The data is the header "3 0 " followed by "true", which shows that the later record won.
  EXPECT_EQ(end_capture().at(ObjectId{5, 0}).data, "3 0 true");
}

TEST(ObjStmCheck, CleanLoadsCheckClean) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"fixture", testing::object_stream_file()},
      {"qpdf", testing::qpdf_packed(testing::tool_made_pdf())},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto [doc, captured] = captured_load(bytes);
    // Without a captured stream, the checks that follow would pass on a file that exercised
    // nothing.
    EXPECT_FALSE(captured.empty());
    Checked c = check(doc, captured, doc.xref());
    EXPECT_EQ(c.findings, std::vector<std::string>{});
    EXPECT_TRUE(c.report.unchecked.empty());
    // Each captured stream must have a member list, so a stream that was silently skipped would
    // show up as a count mismatch.
    EXPECT_EQ(c.report.members.size(), captured.size());
  }
  auto [doc, captured] = captured_load(testing::object_stream_file());
  EXPECT_EQ(check(doc, captured, doc.xref()).report.members.at(5), (std::vector<uint32_t>{2, 3, 6}));
}

// One header to check. An empty member list doubles as the mark that the stream is expected to end
// up unchecked, so a case that lists members must be one whose header could be read.
struct HeaderCase {
  const char* name;
  std::string header;
  std::string body;
  std::optional<int64_t> n;
  std::string finding;            // empty: none; ending in "(": a prefix
  std::vector<uint32_t> members;  // when the stream was checked
};

TEST(ObjStmCheck, Headers) {
  const std::string unreadable = "object stream 5 has an unreadable object list";
  const std::string overlap = "object stream 5 has member offsets that overlap, run backwards or leave the data";
  // Offsets must rise strictly, which is why two members at 0 count as overlap. 4294967296 is
  // 2^32, one above the largest 32-bit number. A wrong or missing /N is only a finding: all four
  // members are still listed. Literals next to an escape are split so that a following digit is
  // not read as part of it.
  const std::vector<HeaderCase> cases = {
      {"plain", "5 0 6 2 ", "1 2", 2, "", {5, 6}},
      {"plus sign", "+5 0 ", "1", 1, "", {5}},
      {"minus sign", "-5 0 ", "1", 1, unreadable, {}},
      {"odd token count", "5 0 6 ", "1", 1, unreadable, {}},
      {"two members at offset 0", "5 0 6 0 ", "1", 2, overlap, {}},
      {"offsets backwards", "5 2 6 0 ", "1 2", 2, overlap, {}},
      {"offset beyond the data", "5 9 ", "1", 1, overlap, {}},
      {"number beyond 32 bits", "4294967296 0 ", "1", 1, unreadable, {}},
      {"not UTF-8", "5 0\xFF ", "1", 1, unreadable, {}},
      {"NUL is not white space",
       std::string("5\0"
                   "0 ",
                   4),
       "1",
       1,
       unreadable,
       {}},
      {"no-break space separates for us, not for the object model",
       "5\xC2\xA0"
       "0 ",
       "1",
       1,
       unreadable + " (",
       {}},
      {"member unreadable by the object model", "5 0 ", "]", 1, unreadable + " (", {}},
      {"/N too small",
       "5 0 6 2 7 4 8 6 ",
       "1 2 3 4",
       3,
       "object stream 5 declares 3 objects but 4 could be read",
       {5, 6, 7, 8}},
      {"/N missing",
       "5 0 6 2 7 4 8 6 ",
       "1 2 3 4",
       std::nullopt,
       "object stream 5 declares an unreadable number of objects but 4 could be read",
       {5, 6, 7, 8}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    const Stream s = objstm(c.header, c.body, c.n);
    doc.set(ObjectId{5, 0}, Object(s));
    // The empty cross-reference map matters: none of these members exist in the document, but with
    // no entry placing them in stream 5 they are not compared, so header findings stand alone.
    Checked got = check(doc, {{ObjectId{5, 0}, capture_of(s)}}, {});
    if (c.finding.empty()) {
      EXPECT_EQ(got.findings, std::vector<std::string>{});
    } else {
      // findings[0] is read next, so the count has to be exact before going on.
      ASSERT_EQ(got.findings.size(), 1u);
      // An expectation ending in an open parenthesis is matched as a prefix, which rfind with
      // position 0 does. The detail after the parenthesis is left unpinned.
      if (c.finding.back() == '(') {
        EXPECT_EQ(got.findings[0].rfind(c.finding, 0), 0u) << got.findings[0];
      } else {
        EXPECT_EQ(got.findings[0], c.finding);
      }
    }
    if (c.members.empty()) {
      EXPECT_EQ(got.report.unchecked, std::set<uint32_t>{5});
      EXPECT_TRUE(got.report.members.empty());
    } else {
      EXPECT_TRUE(got.report.unchecked.empty());
      EXPECT_EQ(got.report.members.at(5), c.members);
    }
  }
  // /First beyond the data, or missing.
  for (bool missing : {false, true}) {
    Stream s = objstm("5 0 ", "1", 1);
    if (missing) {
      s.dict.remove("First");
    } else {
      // The stream holds five bytes, "5 0 1", so 99 points far past its end. Removing /First
      // altogether gives the same finding.
      s.dict.set("First", Object::integer(99));
    }
    Document doc;
    doc.set(ObjectId{5, 0}, Object(s));
    EXPECT_EQ(check(doc, {{ObjectId{5, 0}, capture_of(s)}}, {}).findings, std::vector<std::string>{unreadable});
  }
}

TEST(ObjStmCheck, CaptureAndSecondDecode) {
  const Stream s = objstm("2 0 ", "(two)", 1);
  const std::string not_captured = "object stream 5 was not captured at load, so it could not be checked";
  {
    Document doc;
    doc.set(ObjectId{5, 0}, Object(s));
    // The stream is intact in the document, but without a capture there is nothing to compare it
    // with, so it is reported rather than passed in silence.
    EXPECT_EQ(check(doc, {}, {}).findings, std::vector<std::string>{not_captured});
  }
  {
    // Generation 1: the capture is looked up under generation 0.
    Document doc;
    doc.set(ObjectId{5, 1}, Object(s));
    Checked c = check(doc, {{ObjectId{5, 1}, capture_of(s)}}, {});
    EXPECT_EQ(c.findings, std::vector<std::string>{not_captured});
    EXPECT_EQ(c.report.unchecked, std::set<uint32_t>{5});
  }
  {
    // The captured /Filter and bytes are decoded, not the loaded ones.
    Document doc;
    Stream loaded = s;
    // Were the check to read the loaded stream, this text would fail as a header. A clean result
    // shows that the captured bytes and filter were used.
    loaded.data = "garbage the loader was left with";
    doc.set(ObjectId{5, 0}, Object(loaded));
    CaptureRecord r;
    r.data = testing::flate_compress(s.data);
    r.filter = Object::name("FlateDecode");
    Checked c = check(doc, {{ObjectId{5, 0}, r}}, {});
    EXPECT_EQ(c.findings, std::vector<std::string>{});
    EXPECT_EQ(c.report.members.at(5), std::vector<uint32_t>{2});
    // Damaged captured data.
    r.data = "not zlib at all";
    // The record still declares FlateDecode but its bytes no longer fit, and the finding ends with
    // the description of the decoder's status.
    EXPECT_EQ(check(doc, {{ObjectId{5, 0}, r}}, {}).findings,
              std::vector<std::string>{"object stream 5 could not be decoded in full: " +
                                       std::string(decode_status_description(DecodeStatus::Encoded))});
  }
}

TEST(ObjStmCheck, MembersComparedWithTheLoadedDocument) {
  const Stream s = objstm("2 0 3 2 4 4 ", "11 12 13", 3);
  const CapturedObjectStreams captured{{ObjectId{5, 0}, capture_of(s)}};
  Document doc;
  doc.set(ObjectId{5, 0}, Object(s));
  // Member 2 reads 11 from the stream and matches this value, so it gives no finding.
  doc.set(ObjectId{2, 0}, Object::integer(11));
  doc.set(ObjectId{3, 0}, Object::integer(99));  // altered
  // 4 is missing from the document, 3 and 4 are listed in this stream.
  std::map<uint32_t, XrefEntry> xref{{2, compressed(5, 0)}, {3, compressed(5, 1)}, {4, compressed(5, 2)}};
  // An altered member and one absent from the document give the same sentence, so the finding does
  // not tell which of the two happened.
  EXPECT_EQ(check(doc, captured, xref).findings,
            (std::vector<std::string>{"object 3 in object stream 5 was lost or altered while loading",
                                      "object 4 in object stream 5 was lost or altered while loading"}));
  // Members the table puts elsewhere are not compared.
  xref[3] = compressed(8, 0);
  xref[4] = XrefEntry{XrefEntry::Kind::InUse, 100, 0, 0, 0};
  EXPECT_EQ(check(doc, captured, xref).findings, std::vector<std::string>{});
}

TEST(ObjStmCheck, EncryptedFilesAreNotChecked) {
  const Stream s = objstm("2 0 ", "1", 1);
  Document doc;
  doc.set(ObjectId{5, 0}, Object(s));
  doc.set(ObjectId{8, 0}, Object(s));
  // Both streams would pass if decoded; the encrypted flag alone leaves them unchecked. Each gets
  // its own finding, so the gap is visible stream by stream.
  Checked c = check(doc, {{ObjectId{5, 0}, capture_of(s)}, {ObjectId{8, 0}, capture_of(s)}}, {}, true);
  const std::string tail =
      " is in an encrypted file, whose object streams cannot be decoded a second time, so it could "
      "not be checked";
  EXPECT_EQ(c.findings, (std::vector<std::string>{"object stream 5" + tail, "object stream 8" + tail}));
  EXPECT_EQ(c.report.unchecked, (std::set<uint32_t>{5, 8}));
}

TEST(ObjStmCheck, SecondDecodesStopAfter512MiB) {
  // Four object streams of exactly 128 MiB each spend the budget; the fifth
  // is reported unchecked instead of decoded.
  EXPECT_EQ(kObjStmCheckBudget, 536'870'912u);
  // Four decodes at this cap use 4 x 134,217,728 = 536,870,912 bytes, exactly the budget. Changing
  // either constant means reworking the number of streams below.
  EXPECT_EQ(kObjStmCheckDecodeCap, 134'217'728u);
  const std::string header = "1 0 ";
  CaptureRecord r;
  // The bytes are padded so that each stream decodes to exactly the cap, while its header still
  // lists a single member.
  r.data = testing::padded_flate(header + "null", 134'217'728);
  r.filter = Object::name("FlateDecode");
  Stream s;
  // Put together by hand because objstm stores its header uncompressed, while here header and body
  // are both inside the compressed data. /First still counts decoded bytes.
  s.dict.set("Type", Object::name("ObjStm"));
  s.dict.set("N", Object::integer(1));
  s.dict.set("First", Object::integer(static_cast<int64_t>(header.size())));
  s.dict.set("Filter", Object::name("FlateDecode"));
  s.data = r.data;
  Document doc;
  CapturedObjectStreams captured;
  // Streams 10 to 14 share the same data. The first four use up the budget exactly and are still
  // checked, so reaching the limit is allowed; 14 finds nothing left.
  for (uint32_t n = 10; n < 15; ++n) {
    doc.set(ObjectId{n, 0}, Object(s));
    captured.emplace(ObjectId{n, 0}, r);
  }
  Checked c = check(doc, captured, {});
  EXPECT_EQ(c.findings, std::vector<std::string>{
                            "object stream 14 was not checked: the file's object streams are too large to decode "
                            "again in full"});
  EXPECT_EQ(c.report.unchecked, std::set<uint32_t>{14});
  // Streams 10 to 13 keep their member lists: running out of budget affects only the stream that
  // no longer fits, not results already gathered.
  EXPECT_EQ(c.report.members.size(), 4u);
}

}  // namespace
}  // namespace veskar
