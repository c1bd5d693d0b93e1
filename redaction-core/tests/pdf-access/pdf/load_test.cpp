// Loading from bytes: the cross-reference chain, object streams, the
// per-object hook, unreadable objects, encryption state, pages and resources.
#include <gtest/gtest.h>

#include <set>

#include "../model_fixtures.hpp"
#include "fixture_pdf.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {
namespace {

using testing::Compress;
using testing::FixturePdf;
using testing::flate_compress;
using testing::many_objects_listing;
using testing::XrefStreamForm;

// Checks how Document turns PDF bytes into objects, a cross-reference table, a trailer and pages,
// and how it reports what it can't read. A FixturePdf writes a small file in memory, load_ok or
// Document::load reads it, and the test compares the result with what was written. Call order
// matters in the builder: objects and packed members come first, then the object stream, then the
// table or cross-reference stream that records where they ended up, and startxref last. Failures
// come in two sizes: broken cross-reference data or an exceeded file-wide bound fails the whole
// load, while a broken object is left out and listed in unreadable(). The page tests go further
// and walk the tree of an already loaded document.
constexpr const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
constexpr const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
// Refers to object 4 even in tests that never write one. A dangling /Contents does not count as an
// unreadable object, so those tests can still expect an exact count.
constexpr const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";

// A failed load is recorded with EXPECT, because ASSERT can't be used in a function that returns a
// value. The caller then gets an empty Document, and its own checks run against that.
Document load_ok(const std::string& bytes, const LoadOptions& options = {}) {
  auto doc = Document::load(bytes, options);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
  return doc.ok() ? std::move(doc).value() : Document();
}

// object_stream_file: objects 1 and 4 at offsets, 2, 3 and 6 packed in object
// stream 5, cross-reference stream 7.
std::string object_stream_file(XrefStreamForm form = {}) {
  FixturePdf pdf;
  // Members take their index from the order of the packed calls: 2 gets index 0, 3 gets 1 and 6
  // gets 2. A test below checks the index of 6, so inserting a member before it changes that
  // expectation.
  pdf.object(1, kCatalog)
      .stream(4, "", "q Q")
      .packed(2, kPages)
      .packed(3, kPage)
      .packed(6, "(member six)")
      .object_stream(5)
      .xref_stream(7, "/Root 1 0 R", form)
      .startxref();
  return pdf.str();
}

TEST(PdfLoad, ClassicTableObjectsTrailerAndOffsets) {
  FixturePdf pdf;
  pdf.object(1, kCatalog)
      .object(2, kPages)
      .object(3, kPage)
      .stream(4, "/Extra null", "BT ET")
      .xref_table()
      .trailer("/Root 1 0 R /Info 1 0 R")
      .startxref();
  Document doc = load_ok(pdf.str());
  EXPECT_EQ(doc.version(), "1.7");
  EXPECT_FALSE(doc.encrypted());
  // Four objects against five table entries: entry 0 is the head of the free list and never
  // becomes an object.
  EXPECT_EQ(doc.objects().size(), 4u);
  EXPECT_TRUE(doc.unreadable().empty());
  EXPECT_EQ(doc.trailer().get("Root")->as_reference(), (ObjectId{1, 0}));
  for (int n = 1; n <= 4; ++n) {
    auto e = doc.xref().at(static_cast<uint32_t>(n));
    EXPECT_EQ(e.kind, XrefEntry::Kind::InUse);
    EXPECT_EQ(e.offset, *pdf.offset_of(n));
  }
  EXPECT_EQ(doc.xref().at(0).kind, XrefEntry::Kind::Free);
  const Stream* s = doc.find(ObjectId{4, 0})->as_stream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data, "BT ET");
  ASSERT_TRUE(s->data_offset.has_value());
  // Reading the file again at data_offset proves that it points at the first data byte, after the
  // stream keyword and its line end. The 5 is the length of "BT ET".
  EXPECT_EQ(pdf.str().substr(*s->data_offset, 5), "BT ET");
  // /Extra null is a present key.
  ASSERT_NE(s->dict.get("Extra"), nullptr);
  EXPECT_TRUE(s->dict.get("Extra")->is_null());
}

TEST(PdfLoad, OffsetsCountFromTheHeader) {
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).stream(4, "", "q Q").xref_table().trailer().startxref();
  // These 23 bytes push the header away from position 0 while the offsets inside the file stay as
  // they were written, so the loader has to add the header's position whenever it seeks.
  const std::string junk = "junk before the header\n";
  Document doc = load_ok(junk + pdf.str());
  EXPECT_EQ(doc.objects().size(), 4u);
  // The table entry keeps the offset relative to the header. The stream's data_offset below is 23
  // higher than it would be without the junk, so the two kinds of offset must not be mixed.
  EXPECT_EQ(doc.xref().at(4).offset, *pdf.offset_of(4));
  // The data offset is a position in the bytes given to the loader.
  const Stream* s = doc.find(ObjectId{4, 0})->as_stream();
  EXPECT_EQ((junk + pdf.str()).substr(*s->data_offset, 3), "q Q");
}

TEST(PdfLoad, HybridFileTakesTheStreamEntries) {
  Document doc = load_ok(model_fixtures::hybrid_file());
  EXPECT_TRUE(doc.unreadable().empty());
  // Object 6 is found through the cross-reference stream that the trailer's /XRefStm points to.
  // Its entry therefore names container 5 instead of a file offset.
  const XrefEntry six = doc.xref().at(6);
  EXPECT_EQ(six.kind, XrefEntry::Kind::Compressed);
  EXPECT_EQ(six.container, 5u);
  EXPECT_EQ(doc.find(ObjectId{6, 0})->as_string()->bytes, "member six");
  EXPECT_TRUE(doc.trailer().has("XRefStm"));
}

TEST(PdfLoad, HookSeesEveryObjectAndTableListsBothKinds) {
  // The file is built once with plain rows and once with PNG-predicted rows. The predictor changes
  // only how the rows are encoded, so both passes must meet the same expectations.
  for (bool predictor : {false, true}) {
    XrefStreamForm form;
    form.png_up_predictor = predictor;
    const std::string bytes = object_stream_file(form);
    std::set<ObjectId> seen;
    LoadOptions options;
    // A set shows which ids reach the hook, not how often. The lambda holds seen by reference,
    // which works because the hook runs inside the load call below.
    options.hook = [&](ObjectId id, Object&) { seen.insert(id); };
    Document doc = load_ok(bytes, options);
    // Own-offset objects 1, 4, 5 and 7 and members 2, 3 and 6.
    EXPECT_EQ(seen, (std::set<ObjectId>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}));
    EXPECT_EQ(doc.xref().at(1).kind, XrefEntry::Kind::InUse);
    EXPECT_EQ(doc.xref().at(7).kind, XrefEntry::Kind::InUse);
    const XrefEntry six = doc.xref().at(6);
    EXPECT_EQ(six.kind, XrefEntry::Kind::Compressed);
    EXPECT_EQ(six.container, 5u);
    // Index 2 is the third place in the container, counted from zero.
    EXPECT_EQ(six.index, 2u);
    EXPECT_EQ(doc.find(ObjectId{6, 0})->as_string()->bytes, "member six");
    EXPECT_TRUE(doc.get_dict(ObjectId{3, 0}).value()->type_is("Page"));
    // The cross-reference stream and the expanded object stream are not written again.
    EXPECT_TRUE(doc.is_dropped_on_save(ObjectId{5, 0}));
    EXPECT_TRUE(doc.is_dropped_on_save(ObjectId{7, 0}));
    // The trailer taken from the stream keeps no stream entries.
    EXPECT_TRUE(doc.trailer().has("Root"));
    // /W and /Length describe the stream that carried the trailer. Left in the trailer, they would
    // describe data that is no longer there.
    EXPECT_FALSE(doc.trailer().has("W"));
    EXPECT_FALSE(doc.trailer().has("Length"));
  }
}

TEST(PdfLoad, HookCanKeepObjectStreamsUnexpanded) {
  const std::string bytes = object_stream_file();
  // Replacing every object by null: the document holds only the objects read
  // from their own offsets.
  LoadOptions nulling;
  // The hook gets object stream 5 before its members are unpacked. Once 5 is null there is nothing
  // left to unpack, so 2, 3 and 6 never reach the document.
  nulling.hook = [](ObjectId, Object& obj) { obj = Object::null(); };
  Document nulled = load_ok(bytes, nulling);
  std::set<ObjectId> ids;
  for (const auto& [id, obj] : nulled.objects()) {
    ids.insert(id);
    EXPECT_TRUE(obj.is_null());
  }
  EXPECT_EQ(ids, (std::set<ObjectId>{{1, 0}, {4, 0}, {5, 0}, {7, 0}}));
  // The table still lists 2, 3 and 6 inside container 5, so they are reported as unreadable and
  // not silently lost.
  EXPECT_EQ(nulled.unreadable().size(), 3u);

  // Renaming the object stream's type keeps it as a plain stream.
  LoadOptions opaque;
  opaque.hook = [](ObjectId, Object& obj) {
    // Only a stream whose type is still ObjStm after the hook gets expanded, so changing the name
    // is enough to stop it. Other objects pass through untouched.
    if (Stream* s = obj.as_stream(); s != nullptr && s->dict.type_is("ObjStm")) {
      s->dict.set("Type", Object::name("VeskarObjStm"));
    }
  };
  Document kept = load_ok(bytes, opaque);
  EXPECT_EQ(kept.find(ObjectId{6, 0}), nullptr);
  EXPECT_TRUE(kept.find(ObjectId{5, 0})->as_stream()->dict.type_is("VeskarObjStm"));
  // An unexpanded container has to be written on save, since its members exist nowhere else in the
  // document. Compare the expanded one in the test above, which is dropped.
  EXPECT_FALSE(kept.is_dropped_on_save(ObjectId{5, 0}));
}

// An object stream may hold more objects than 16 bits count: its last
// member, at a position past 65,535, is read where the cross-reference
// stream puts it.
TEST(PdfLoad, ObjectStreamPositionsPastSixteenBits) {
  // Members are numbered from 10, so the last is object 70,009 at index 69,999 and holds the
  // integer 69,999. An index cut to 16 bits would give 4,463 instead, and the checks at the end
  // would notice.
  constexpr int kMembers = 70'000;
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Last " + std::to_string(9 + kMembers) + " 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (int i = 0; i < kMembers; ++i) pdf.packed(10 + i, std::to_string(i));
  pdf.object_stream(5);
  // For a packed object the third field of a row is its index in the container. Three bytes reach
  // 16,777,215, while two would stop at 65,535, short of the last member.
  pdf.xref_stream(6, "/Root 1 0 R", XrefStreamForm{.widths = {1, 4, 3}});
  pdf.startxref();
  const Document doc = load_ok(pdf.str());
  const Object* last = doc.find(ObjectId{static_cast<uint32_t>(9 + kMembers), 0});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->as_integer(), kMembers - 1);
  EXPECT_EQ(doc.xref().at(9 + kMembers).index, static_cast<uint32_t>(kMembers - 1));
}

TEST(PdfLoad, ParseObjectStreamReadsEveryHeaderPair) {
  Stream s;
  s.dict.set("Type", Object::name("ObjStm"));
  s.dict.set("N", Object::integer(3));  // says three, holds four
  // Each pair is an object number and an offset counted from /First, here 20, the length of this
  // header. Object 12 at offset 4 is therefore /A. Offset 6 for object 13 lands on the space
  // before [4], and the member is still read.
  const std::string header = "10 0 11 2 12 4 13 6 ";
  s.dict.set("First", Object::integer(static_cast<int64_t>(header.size())));
  s.data = header + "1 2 /A [4]";
  auto members = parse_object_stream(s);
  ASSERT_TRUE(members.ok()) << members.error().text();
  // Four members come back although /N says three: the header up to /First decides how many there
  // are.
  ASSERT_EQ(members->size(), 4u);
  EXPECT_EQ((*members)[3].id, (ObjectId{13, 0}));
  EXPECT_EQ((*members)[2].object, Object::name("A"));

  // Members are bounded.
  Stream many;
  std::string pairs;
  // The loop runs one past the bound on purpose. Each pair names the same object at offset 0, so
  // repeated numbers count towards the limit too, and a single null serves as the value for them
  // all.
  for (size_t i = 0; i <= kMaxObjectStreamMembers; ++i) pairs += "1 0 ";
  many.dict.set("First", Object::integer(static_cast<int64_t>(pairs.size())));
  many.data = pairs + "null";
  auto too_many = parse_object_stream(many);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().kind, PdfErrorKind::Limit);

  // 999 lies past the 30 bytes of data. Such a /First, like the missing one below, is an error and
  // not an empty list of members.
  s.dict.set("First", Object::integer(999));
  EXPECT_FALSE(parse_object_stream(s).ok());
  s.dict.remove("First");
  EXPECT_FALSE(parse_object_stream(s).ok());
}

TEST(PdfLoad, OneBrokenMemberLeavesTheOthers) {
  FixturePdf pdf;
  pdf.object(1, kCatalog)
      .packed(2, kPages)
      .packed(3, kPage)
      .packed(6, "(unterminated")
      .object_stream(5)
      .xref_stream(7)
      .startxref();
  // The load itself must succeed: a member that can't be parsed costs only that member, even
  // though the others share its container.
  Document doc = load_ok(pdf.str());
  EXPECT_NE(doc.find(ObjectId{2, 0}), nullptr);
  EXPECT_NE(doc.find(ObjectId{3, 0}), nullptr);
  EXPECT_EQ(doc.find(ObjectId{6, 0}), nullptr);
  ASSERT_EQ(doc.unreadable().size(), 1u);
  EXPECT_EQ(doc.unreadable()[0].id, (ObjectId{6, 0}));
}

TEST(PdfLoad, IncrementalUpdateNewestSectionWins) {
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).object(4, "(old)").xref_table().trailer().startxref();
  // The second round appends a new section to the same file: a newer object 4 and a free entry for
  // 3. The old bytes of both stay in the file, so only the order of the sections tells the loader
  // which to use.
  pdf.object(4, "(new)").free_object(3).xref_table().trailer().startxref();
  Document doc = load_ok(pdf.str());
  EXPECT_EQ(doc.find(ObjectId{4, 0})->as_string()->bytes, "new");
  EXPECT_EQ(doc.xref().at(3).kind, XrefEntry::Kind::Free);
  // A free entry in the newer section hides the in-use entry of the older one. Falling back to the
  // older section here would bring a deleted object back.
  EXPECT_EQ(doc.find(ObjectId{3, 0}), nullptr);
  EXPECT_EQ(doc.xref().at(4).offset, *pdf.offset_of(4));
}

TEST(PdfLoad, IndirectLengths) {
  auto file = [](std::string_view length_entry, bool with_length_object) {
    FixturePdf pdf;
    pdf.object(1, kCatalog).object(2, kPages).object(3, kPage);
    // Written by hand so that /Length can be any text. The data is the five bytes of "hello",
    // which matches the integer in object 5.
    pdf.object_header(4).raw(std::string("<< /Length ") + std::string(length_entry) +
                             " >>\nstream\nhello\nendstream\nendobj\n");
    if (with_length_object) pdf.object(5, "5");
    pdf.xref_table().trailer().startxref();
    return pdf.str();
  };
  // Object 5 comes after the stream that needs it, so its value has to be looked up through the
  // cross-reference table while object 4 is being read.
  Document ok = load_ok(file("5 0 R", true));
  EXPECT_EQ(ok.find(ObjectId{4, 0})->as_stream()->data, "hello");

  // A length object that is not there makes the stream unreadable...
  Document strict = load_ok(file("5 0 R", false));
  EXPECT_EQ(strict.find(ObjectId{4, 0}), nullptr);
  ASSERT_EQ(strict.unreadable().size(), 1u);
  EXPECT_EQ(strict.unreadable()[0].id, (ObjectId{4, 0}));

  // ...unless the caller asks to keep it with its data offset.
  LoadOptions keep;
  keep.keep_streams_with_unresolved_length = true;
  const std::string bytes = file("5 0 R", false);
  Document kept = load_ok(bytes, keep);
  const Stream* s = kept.find(ObjectId{4, 0})->as_stream();
  ASSERT_NE(s, nullptr);
  // With the length unknown, data stays empty and the flag says why. A caller must check
  // length_unresolved before taking this for an empty stream; data_offset still tells where the
  // bytes begin.
  EXPECT_TRUE(s->length_unresolved);
  EXPECT_TRUE(s->data.empty());
  EXPECT_EQ(bytes.substr(*s->data_offset, 5), "hello");
}

TEST(PdfLoad, UnreadableObjectsAreListedNotLoaded) {
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).object(7, "<< /A 1 >>").misplace(7, 3);
  pdf.xref_table().trailer().startxref();
  Document doc = load_ok(pdf.str());
  EXPECT_EQ(doc.find(ObjectId{7, 0}), nullptr);
  // The table reports what the file lists, not what was loaded: an entry can be in use while find
  // returns null for the same number.
  EXPECT_EQ(doc.xref().at(7).kind, XrefEntry::Kind::InUse);
  ASSERT_EQ(doc.unreadable().size(), 1u);
  EXPECT_EQ(doc.unreadable()[0].id, (ObjectId{7, 0}));

  // Objects nested beyond the bound are unreadable with a Limit sentence.
  FixturePdf deep;
  // 101 nested arrays are one more than the 100 levels a value may have. The excess costs only
  // this object, and the load goes on.
  deep.object(1, kCatalog).object(2, kPages).object(3, kPage).object(4, std::string(101, '[') + std::string(101, ']'));
  deep.xref_table().trailer().startxref();
  Document d2 = load_ok(deep.str());
  ASSERT_EQ(d2.unreadable().size(), 1u);
  EXPECT_NE(d2.unreadable()[0].reason.find("limit reached: "), std::string::npos) << d2.unreadable()[0].reason;
}

TEST(PdfLoad, MalformedObjectsAreUnreadable) {
  struct Case {
    // name labels a failing case in the test output; reason is a fragment that the reported
    // sentence must contain, so rewording an error message can break a case here.
    const char* name;
    std::string body;  // written after "4 0 obj\n"
    const char* reason;
  };
  // In "no endstream", for example, /Length 3 takes "abc" and the next bytes are "def", so the
  // object is refused. The loader does not search for endstream to repair a wrong length.
  const Case cases[] = {
      {"no endobj", "<< /A 1 >>\n5 0 obj\n", "is not followed by endobj"},
      {"no endstream", "<< /Length 3 >>\nstream\nabcdef\nendobj\n", "not followed by endstream"},
      {"length past the end", "<< /Length 99999 >>\nstream\nabc\nendstream\nendobj\n", "runs past the end"},
      {"no end of line after stream", "<< /Length 3 >>\nstream abc\nendstream\nendobj\n", "end of line"},
      {"length not a number", "<< /Length /Three >>\nstream\nabc\nendstream\nendobj\n", "not an integer"},
      {"no length", "<< >>\nstream\nabc\nendstream\nendobj\n", "no /Length"},
      {"stream without dictionary", "[1]\nstream\nabc\nendstream\nendobj\n", "without a dictionary"},
      {"bad value", "<< /A ) >>\nendobj\n", "couldn't parse input"},
  };
  for (const Case& c : cases) {
    FixturePdf pdf;
    pdf.object(1, kCatalog).object(2, kPages).object(3, kPage).object_header(4).raw(c.body);
    pdf.xref_table().trailer().startxref();
    Document doc = load_ok(pdf.str());
    EXPECT_EQ(doc.find(ObjectId{4, 0}), nullptr) << c.name;
    ASSERT_EQ(doc.unreadable().size(), 1u) << c.name;
    EXPECT_NE(doc.unreadable()[0].reason.find(c.reason), std::string::npos)
        << c.name << ": " << doc.unreadable()[0].reason;
  }
  // A header with another generation than the table's.
  FixturePdf gen;
  gen.object(1, kCatalog).object(2, kPages).object(3, kPage).object(4, "1", 1).misplace(4, 0);
  gen.xref_table().trailer().startxref();
  std::string bytes = gen.str();
  const size_t row = bytes.find(" 00001 n");
  ASSERT_NE(row, std::string::npos);
  // Turns the row's generation from 1 into 0 while the object's own header still says 4 1. The
  // replacement is also 8 bytes long, so nothing after it moves and startxref stays correct.
  bytes.replace(row, 8, " 00000 n");
  Document doc = load_ok(bytes);
  EXPECT_EQ(doc.find(ObjectId{4, 0}), nullptr);
  // The object is filed neither under the id the table gives nor under the one in its header.
  EXPECT_EQ(doc.find(ObjectId{4, 1}), nullptr);
  ASSERT_EQ(doc.unreadable().size(), 1u);
  EXPECT_NE(doc.unreadable()[0].reason.find("is 4 1 R, not 4 0 R"), std::string::npos) << doc.unreadable()[0].reason;
}

TEST(PdfLoad, BrokenCrossReferenceDataFailsTheLoad) {
  FixturePdf good;
  // Stops before startxref, so the body can serve as the case that lacks it.
  good.object(1, kCatalog).object(2, kPages).object(3, kPage).xref_table().trailer();
  const std::string body = good.str();

  struct Case {
    const char* name;
    std::string bytes;
    PdfErrorKind kind;
  };
  FixturePdf far;
  far.object(1, kCatalog).xref_table().trailer().startxref(100000);
  FixturePdf loop;
  loop.object(1, kCatalog).object(2, kPages).object(3, kPage);
  // Taken before the table is written, this is the table's own offset. Using it as /Prev makes the
  // section its own predecessor, which a loader that follows /Prev without remembering where it
  // has been would never leave.
  const size_t xref_at = loop.size();
  loop.xref_table().raw("trailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(xref_at) + " >>\n").startxref();
  // In the handwritten files startxref is 9 because "%PDF-1.4\n" is 9 bytes long. "too many
  // entries" has no rows at all, yet must report Limit: the claimed count is refused before the
  // loader looks for rows.
  const Case cases[] = {
      {"no header", "1 0 obj\nnull\nendobj\n", PdfErrorKind::Parse},
      {"no startxref", body, PdfErrorKind::Xref},
      {"startxref beyond the file", far.str(), PdfErrorKind::Xref},
      {"prev loop", loop.str(), PdfErrorKind::Xref},
      {"trailer not a dictionary", "%PDF-1.4\nxref\n0 1\n0000000000 65535 f \ntrailer\n[1]\nstartxref\n9\n%%EOF\n",
       PdfErrorKind::Xref},
      {"bad row", "%PDF-1.4\nxref\n0 1\n0000000000 65535 x \ntrailer\n<< >>\nstartxref\n9\n%%EOF\n",
       PdfErrorKind::Xref},
      {"too many entries", "%PDF-1.4\nxref\n0 99999999\ntrailer\n<< >>\nstartxref\n9\n%%EOF\n", PdfErrorKind::Limit},
  };
  for (const Case& c : cases) {
    auto r = Document::load(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().text();
  }
}

TEST(PdfLoad, WorkIsBoundedByTheFile) {
  // An 8 KB cross-reference stream that claims 8,388,607 objects, every one
  // in use at offset 0: more objects than the file has bytes.
  FixturePdf pdf;
  pdf.object(1, kCatalog).object(2, kPages).object(3, kPage);
  // With /W [1 0 0] a row is a single byte, the entry type; 1 means in use, and the absent offset
  // field reads as 0. A run of equal bytes compresses very well, which keeps the file so small.
  const std::string rows = flate_compress(std::string(8'388'607, '\x01'));
  const size_t xref_at = pdf.size();
  pdf.raw("9 0 obj\n<< /Type /XRef /Size 8388607 /W [1 0 0] /Root 1 0 R /Filter /FlateDecode /Length " +
          std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
          std::to_string(xref_at) + "\n%%EOF\n");
  // Guards the premise of the test: if the fixture grew, the refusal below might no longer show
  // the disproportion between file and claim.
  ASSERT_LT(pdf.size(), 16'384u);
  auto refused = Document::load(pdf.str());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, PdfErrorKind::Limit);
  EXPECT_NE(refused.error().text().find("the cross-reference data lists more objects than the file's " +
                                        std::to_string(pdf.size()) + " bytes can hold"),
            std::string::npos)
      << refused.error().text();
  EXPECT_EQ(probe_pdf(pdf.str()).kind, PdfProbe::Kind::Unreadable);

  // Unreadable objects are counted; only the first few are described.
  std::string many = "%PDF-1.7\n1 0 obj\n" + std::string(kCatalog) + "\nendobj\nxref\n0 1001\n0000000000 65535 f \n";
  // Object 1 starts at offset 9, right after the 9-byte header line. The rows that follow point to
  // offset 0, where the header stands and no object can be read.
  many += "0000000009 00000 n \n";
  for (int n = 2; n <= 1000; ++n) many += "0000000000 00000 n \n";
  many += "trailer\n<< /Size 1001 /Root 1 0 R >>\nstartxref\n" + std::to_string(many.find("xref")) + "\n%%EOF\n";
  Document doc = load_ok(many);
  EXPECT_NE(doc.find(ObjectId{1, 0}), nullptr);
  // Objects 2 to 1000 fail, which makes 999. The count covers them all, while the list stops at
  // kMaxUnreadableListed, so code that needs the total must not use the list's size.
  EXPECT_EQ(doc.unreadable_count(), 999u);
  ASSERT_EQ(doc.unreadable().size(), kMaxUnreadableListed);
  EXPECT_EQ(doc.unreadable()[0].id, (ObjectId{2, 0}));
}

// What a load builds is bounded by the file's size: an object stream of a
// few kilobytes whose array of small integers would take hundreds of
// megabytes to hold is refused as it is read, with one sentence; an array a
// tenth of the budget loads.
TEST(PdfLoad, WhatALoadBuildsIsBoundedByTheFile) {
  const auto array_file = [](size_t values) {
    // Each value costs two characters in the file, "0 ", but a whole Object in memory. The reserve
    // covers these pairs and the two brackets.
    std::string array = "[";
    array.reserve(values * 2 + 2);
    for (size_t i = 0; i < values; ++i) array += "0 ";
    array += "]";
    FixturePdf pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Data 4 0 R >>").object(2, kPages).object(3, kPage);
    pdf.packed(4, array).object_stream(5);
    pdf.xref_stream(6).startxref();
    return pdf.str();
  };
  const size_t per_value = sizeof(Object);
  // One element more than fits into the floor, counting only the elements themselves. If an Object
  // took 64 bytes, 128 MiB would hold 2,097,152 of them and the array would have 2,097,153.
  const std::string bomb = array_file(kLoadBuildFloor / per_value + 1);
  // The budget is the floor or the file size times kLoadBuildPerFileByte, whichever is larger.
  // This check makes sure that the floor is what applies to the file.
  ASSERT_LT(bomb.size(), kLoadBuildFloor / kLoadBuildPerFileByte);
  auto refused = Document::load(bomb);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), load_build_refusal(bomb.size()));
  EXPECT_EQ(refused.error().text(),
            "limit reached: the file's objects would take more than 128 MiB of memory to hold, "
            "far more than a file of its size needs, so it was not read");

  const std::string fits = array_file(kLoadBuildFloor / per_value / 10);
  Document doc = load_ok(fits);
  const Object* data = doc.find(ObjectId{4, 0});
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->as_array(), nullptr);
  EXPECT_EQ(data->as_array()->size(), kLoadBuildFloor / per_value / 10);
  // A larger file is allowed more.
  EXPECT_EQ(load_build_budget(1), kLoadBuildFloor);
  // At 1 GiB the share per file byte has overtaken the floor. The uint64_t keeps the product from
  // overflowing where size_t is narrower.
  EXPECT_EQ(load_build_budget(uint64_t{1} << 30), (uint64_t{1} << 30) * kLoadBuildPerFileByte);
}

// A file whose cross-reference data lists more objects in use than one load
// reads is refused at once, naming how many it lists, before any object is
// read.
TEST(PdfLoad, AFileListingTooManyObjectsIsRefusedBeforeReadingThem) {
  // One over the limit is the smallest count that must be refused, so this also pins the
  // comparison: exactly kMaxLoadObjects is not too many.
  const std::string over = many_objects_listing(kMaxLoadObjects + 1);
  auto refused = Document::load(over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), load_objects_refusal(kMaxLoadObjects + 1));
  EXPECT_EQ(refused.error().text(), "limit reached: the file holds " + std::to_string(kMaxLoadObjects + 1) +
                                        " objects, more than the " + std::to_string(kMaxLoadObjects) +
                                        " one file may hold to be read");
  // The listing alone is read to count them, whatever the count.
  auto counted = listed_object_count(over);
  ASSERT_TRUE(counted.ok()) << counted.error().text();
  EXPECT_EQ(*counted, kMaxLoadObjects + 1);
  auto small = listed_object_count(many_objects_listing(3));
  ASSERT_TRUE(small.ok()) << small.error().text();
  EXPECT_EQ(*small, 3u);
  // Without a table the count is an error, not zero, so a caller can tell a broken file from an
  // empty one.
  EXPECT_EQ(listed_object_count("%PDF-1.7\nno table").error().kind, PdfErrorKind::Xref);
}

TEST(PdfLoad, EncryptionStateIsReported) {
  FixturePdf pdf;
  pdf.object(1, kCatalog)
      .object(2, kPages)
      .object(3, kPage)
      .object(5, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>")
      .xref_table()
      .trailer("/Root 1 0 R /Encrypt 5 0 R")
      .startxref();
  // Encryption does not fail the load. The state comes from the trailer's /Encrypt, and the
  // dictionary it names stays an ordinary object that find returns.
  Document doc = load_ok(pdf.str());
  EXPECT_TRUE(doc.encrypted());
  EXPECT_NE(doc.find(ObjectId{5, 0}), nullptr);
  // Saving is where an encrypted document is refused, with a Type error and no output.
  auto saved = save_document(doc);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, PdfErrorKind::Type);
}

TEST(PdfPages, OrderContentsAndInheritedResources) {
  FixturePdf pdf;
  pdf.object(1, kCatalog)
      .object(2, "<< /Type /Pages /Kids [10 0 R 3 0 R] /Count 3 /Resources << /Font << /F1 8 0 R >> >> >>")
      .object(10, "<< /Type /Pages /Parent 2 0 R /Kids [11 0 R 12 0 R] /Count 2 /Resources 9 0 R >>")
      .object(11, "<< /Type /Page /Parent 10 0 R /Contents [4 0 R 5 0 R] /Resources << /XObject << >> >> >>")
      .object(12, "<< /Type /Page /Parent 10 0 R /Contents 6 0 R >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>")
      .stream(4, "", "q")
      .stream(5, "", "Q")
      .object(6, "[4 0 R null 5 0 R]")
      .stream(7, "", "")
      .object(8, "<< /Type /Font >>")
      .object(9, "<< /ProcSet [/PDF] >>")
      .xref_table()
      .trailer()
      .startxref();
  Document doc = load_ok(pdf.str());
  auto pages = doc.page_ids();
  ASSERT_TRUE(pages.ok()) << pages.error().text();
  // The walk goes depth first in /Kids order: node 10 gives 11 and 12 before the root's second
  // kid, 3. Neither object numbers nor file positions play a part.
  EXPECT_EQ(*pages, (std::vector<ObjectId>{{11, 0}, {12, 0}, {3, 0}}));

  EXPECT_EQ(doc.page_contents(ObjectId{11, 0}).value(), (std::vector<ObjectId>{{4, 0}, {5, 0}}));
  // An array behind a reference; non-reference entries skipped.
  EXPECT_EQ(doc.page_contents(ObjectId{12, 0}).value(), (std::vector<ObjectId>{{4, 0}, {5, 0}}));
  // A single reference gives a list of one, even though stream 7 is empty.
  EXPECT_EQ(doc.page_contents(ObjectId{3, 0}).value(), (std::vector<ObjectId>{{7, 0}}));

  auto res = doc.page_resources(ObjectId{11, 0});
  ASSERT_TRUE(res.ok()) << res.error().text();
  // Nearest first: the page's own dictionary, then node 10's, then the root's. They are returned
  // side by side and not merged, so a lookup that takes the first match lets the page override its
  // ancestors.
  ASSERT_EQ(res->size(), 3u);
  // No id, because this dictionary is written directly inside the page. The next one sits behind 9
  // 0 R and carries that id.
  EXPECT_FALSE((*res)[0].id.has_value());
  EXPECT_TRUE((*res)[0].dict->has("XObject"));
  EXPECT_EQ((*res)[1].id, (ObjectId{9, 0}));
  EXPECT_TRUE((*res)[2].dict->has("Font"));
  auto res3 = doc.page_resources(ObjectId{3, 0});
  // Page 3 has no /Resources and its parent is the root, so the root's dictionary is the only one
  // found.
  ASSERT_EQ(res3->size(), 1u);
  EXPECT_TRUE((*res3)[0].dict->has("Font"));
}

TEST(PdfPages, BrokenTreesFailWithASentence) {
  auto with_pages_node = [](std::string_view node, std::string_view page) {
    FixturePdf pdf;
    pdf.object(1, kCatalog).object(2, node).object(3, page).xref_table().trailer().startxref();
    return pdf.str();
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Two of these trees list the good page 3 first and still give an error, not a partial list.
  const Case cases[] = {
      {"kid is the root again", with_pages_node("<< /Type /Pages /Kids [3 0 R 2 0 R] >>", kPage)},
      {"kid missing", with_pages_node("<< /Type /Pages /Kids [3 0 R 9 0 R] >>", kPage)},
      {"kids not an array", with_pages_node("<< /Type /Pages /Kids 5 >>", kPage)},
      {"direct kid", with_pages_node("<< /Type /Pages /Kids [<< /Type /Page >>] >>", kPage)},
  };
  for (const Case& c : cases) {
    // Loading must succeed here, since the page tree is not checked until page_ids walks it.
    Document doc = load_ok(c.bytes);
    auto pages = doc.page_ids();
    EXPECT_FALSE(pages.ok()) << c.name;
  }
  // A /Parent loop stops the resource walk.
  Document loop = load_ok(with_pages_node("<< /Type /Pages /Kids [3 0 R] /Parent 3 0 R >>", kPage));
  auto res = loop.page_resources(ObjectId{3, 0});
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, PdfErrorKind::Parse);
  // A page tree deeper than 64 levels is refused.
  FixturePdf deep;
  deep.object(1, kCatalog);
  // Nodes 100 to 169 each hold just the next one, and 169 leads to page 170. With the root in
  // front, 71 nodes lie above the page, past the 64 allowed.
  for (int i = 0; i < 70; ++i) {
    deep.object(100 + i, "<< /Type /Pages /Kids [" + std::to_string(101 + i) + " 0 R] >>");
  }
  deep.object(170, "<< /Type /Page >>").object(2, "<< /Type /Pages /Kids [100 0 R] >>");
  deep.xref_table().trailer().startxref();
  Document d = load_ok(deep.str());
  auto deep_pages = d.page_ids();
  ASSERT_FALSE(deep_pages.ok());
  // Limit and not Parse: the tree is well formed, only too deep.
  EXPECT_EQ(deep_pages.error().kind, PdfErrorKind::Limit);
}

}  // namespace
}  // namespace veskar
