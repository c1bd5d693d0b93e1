/*
 * Exercises attaching a file to a PDF, reading it back, finding it by name and pruning the objects
 * that a dropped one leaves behind. The tests build small PDFs as bytes, then load them or hand
 * them straight to the attachment calls, and check both the object graph and the values returned.
 * An attachment is reached through one chain: the catalog's /Names, the /EmbeddedFiles tree, a
 * file specification, its /EF dictionary and last the stream, while the catalog's /AF array refers
 * to the specification as well. Some results are also put to pdfdetach and qpdf, so they do not
 * rest on the library's own reader alone.
 */
#include "veskar/evidence/attach.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "checkers.hpp"
#include "engine_fixtures.hpp"
#include "veskar/pdf/document_walks.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar::testing {
namespace {

// read_audit_attachment takes no name and still finds the file attached under this one, so the
// text must match the name the library looks for. The refusal messages expected below spell it out
// too.
constexpr std::string_view kAudit = "veskar-audit.json";
constexpr std::string_view kSeal = "veskar-seal.env";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kAuditDesc = "Veskar verifiable-redaction audit report";

// Walks the table of numbered objects and does not descend into them, so a dictionary written
// inline in another object adds nothing. A stream counts by its own dictionary, which the
// EmbeddedFile check depends on.
size_t count_objects(const Document& doc, std::string_view type) {
  size_t n = 0;
  for (const auto& [id, obj] : doc.objects()) {
    const Dictionary* d = obj.dict_of();
    if (d != nullptr && d->type_is(type)) ++n;
  }
  return n;
}

// For documents whose catalog is known to resolve, since a failed lookup has no dictionary to
// refer to. Keep doc alive while the reference is in use.
const Dictionary& catalog_of(const Document& doc) { return *doc.catalog().value(); }

TEST(Attachments, AttachingTwiceLeavesOneAttachment) {
  const std::string base = page_pdf(PageFixture{});
  auto first = attach_to_pdf(base, kAudit, kJson, kAuditDesc, "{\"v\":1}");
  ASSERT_TRUE(first.ok()) << engine_error_text(first.error());
  // Starts from the output of the first call, so the name is already taken and its entry has to be
  // replaced, not joined by a second one.
  auto second = attach_to_pdf(first->bytes, kAudit, kJson, kAuditDesc, "{\"v\":2}");
  ASSERT_TRUE(second.ok()) << engine_error_text(second.error());

  Document doc = load_pdf(second->bytes);
  auto pairs = collect_embedded_files(doc, *catalog_reference(doc));
  ASSERT_TRUE(pairs.ok());
  // The list is flat, a name followed by its specification, so one attachment gives 2 elements and
  // the specification sits at index 1.
  ASSERT_EQ(pairs->size(), 2u);
  ASSERT_EQ(resolve_array(doc, catalog_of(doc).get("AF"))->size(), 1u);
  EXPECT_EQ(count_objects(doc, "Filespec"), 1u);
  EXPECT_EQ(count_objects(doc, "EmbeddedFile"), 1u);  // the first stream went with its file specification
  EXPECT_FALSE(doc.find(first->stream));

  const Dictionary* spec = resolve_dict(doc, &(*pairs)[1]);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->get("Desc")->as_string()->bytes, kAuditDesc);
  EXPECT_TRUE(spec->get("AFRelationship")->is_name("Supplement"));
  const Object* stream = doc.find(second->stream);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->as_stream()->dict.get("Subtype")->is_name(kJson));
  // The payload {"v":2} is 7 bytes long; the same 7 is the length of the slice compared at the
  // stream offset below.
  EXPECT_EQ(stream->as_stream()->dict.get("Params")->as_dict()->get("Size")->as_integer(), 7);
  // A bare slash would begin a new name in PDF syntax, so the one inside application/json is
  // written as #2F. The parsed name checked above has the slash back.
  EXPECT_NE(second->bytes.find("/application#2Fjson"), std::string::npos);

  EXPECT_EQ(read_attachment(second->bytes, kAudit), AttachmentRead(AttachmentBytes{"{\"v\":2}"}));
  EXPECT_EQ(read_audit_attachment(second->bytes), "{\"v\":2}");
  // The offset counts from the start of the whole file. Slicing there yields the payload itself,
  // which holds because the attached stream is written without compression.
  auto offset = stream_data_offset(second->bytes, second->stream);
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(second->bytes.substr(*offset, 7), "{\"v\":2}");
  EXPECT_EQ(require_stream_offset(second->bytes, second->stream).value(), *offset);

  auto listed = pdfdetach_list(pdf_bytes(second->bytes));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{std::string(kAudit)});
  auto check = qpdf_check(pdf_bytes(second->bytes));
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->clean()) << check->output;
}

TEST(Attachments, OtherAttachmentsStayAndAnEmptyDescriptionIsLeftOut) {
  auto seal = attach_to_pdf(page_pdf(PageFixture{}), kSeal, "application/octet-stream", "", "SEAL");
  ASSERT_TRUE(seal.ok());
  auto audit = attach_to_pdf(seal->bytes, kAudit, kJson, kAuditDesc, "{}");
  ASSERT_TRUE(audit.ok());
  auto listed = pdfdetach_list(pdf_bytes(audit->bytes));
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Sorted so that the comparison does not depend on the order in which pdfdetach lists the names.
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, (std::vector<std::string>{std::string(kAudit), std::string(kSeal)}));

  Document doc = load_pdf(audit->bytes);
  EXPECT_EQ(resolve_array(doc, catalog_of(doc).get("AF"))->size(), 2u);
  auto pairs = collect_embedded_files(doc, *catalog_reference(doc));
  // The seal was attached first, so its specification is the value at index 1 and the audit's is
  // at index 3. The audit has a description, so picking the wrong pair would fail the Desc check.
  const Dictionary* seal_spec = resolve_dict(doc, &(*pairs)[1]);
  ASSERT_NE(seal_spec, nullptr);
  EXPECT_FALSE(seal_spec->has("Desc"));
  EXPECT_EQ(read_attachment(audit->bytes, kSeal), AttachmentRead(AttachmentBytes{"SEAL"}));
  EXPECT_EQ(read_attachment(audit->bytes, "other.txt"), AttachmentRead(AttachmentAbsent{}));
}

TEST(Attachments, ATreeWithKidsIsFlattenedAndItsNodesRemoved) {
  PageFixture f;
  // Object 20 is the root of a two-leaf tree. Leaf 21 holds its /Names array inline, while leaf 22
  // refers to it as object 27, so both forms have to be followed. Object 28 is the names
  // dictionary above the tree.
  f.extra_objects = {
      {20, "<< /Kids [21 0 R 22 0 R] >>"},
      {21, "<< /Names [(a.txt) 23 0 R] /Limits [(a.txt) (a.txt)] >>"},
      {22, "<< /Names 27 0 R /Limits [(b.txt) (b.txt)] >>"},
      {27, "[(b.txt) 24 0 R]"},
      {23, "<< /Type /Filespec /F (a.txt) /EF << /F 25 0 R >> >>"},
      {24, "<< /Type /Filespec /F (b.txt) /EF << /F 26 0 R >> >>"},
      {28, "<< /EmbeddedFiles 20 0 R >>"},
  };
  std::string bytes = page_pdf(f);
  // Point the catalog at the names dictionary and add the two streams.
  Document doc = load_pdf(bytes);
  // The fixture's catalog is object 1. Until this reference is set nothing leads to object 28, and
  // the tree would not be found.
  doc.get_mut(ObjectId{1, 0}).value()->as_dict()->set("Names", Object::reference(28));
  doc.set(ObjectId{25, 0}, Object(Stream{Dictionary{}, "A", std::nullopt, false}));
  doc.set(ObjectId{26, 0}, Object(Stream{Dictionary{}, "B", std::nullopt, false}));

  // The walk gives the names dictionary, then the root, then the leaves in /Kids order, with the
  // referenced array 27 after its leaf 22. Specifications 23 and 24 are not listed: they are
  // content that must survive, not tree nodes.
  EXPECT_EQ(embedded_files_tree_ids(doc, ObjectId{1, 0}),
            (std::vector<ObjectId>{{28, 0}, {20, 0}, {21, 0}, {22, 0}, {27, 0}}));
  auto id = embed_file(doc, kAudit, kJson, kAuditDesc, "{}");
  ASSERT_TRUE(id.ok()) << engine_error_text(id.error());
  // Embedding rebuilds the tree as a single node, so the five old containers go, while the
  // specifications and streams they led to keep their object numbers.
  for (uint32_t gone : {20u, 21u, 22u, 27u, 28u}) EXPECT_FALSE(doc.find(ObjectId{gone, 0})) << gone;
  for (uint32_t kept : {23u, 24u, 25u, 26u}) EXPECT_TRUE(doc.find(ObjectId{kept, 0})) << kept;

  const Dictionary* names = resolve_dict(doc, catalog_of(doc).get("Names"));
  const Dictionary* node = resolve_dict(doc, names->get("EmbeddedFiles"));
  ASSERT_NE(node, nullptr);
  EXPECT_FALSE(node->has("Kids"));
  EXPECT_FALSE(node->has("Limits"));
  const Array& leaf = *node->get("Names")->as_array();
  // Three name and specification pairs make 6 elements, with names at the even positions: the two
  // old ones in their former order, then the new one.
  ASSERT_EQ(leaf.size(), 6u);
  EXPECT_EQ(leaf[0].as_string()->bytes, "a.txt");
  EXPECT_EQ(leaf[2].as_string()->bytes, "b.txt");
  EXPECT_EQ(leaf[4].as_string()->bytes, kAudit);
  const std::string out = save_pdf(doc);
  auto listed = pdfdetach_list(pdf_bytes(out));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{"a.txt", "b.txt", std::string(kAudit)}));
}

// attachment_pdf writes a page whose embedded-files tree is |names| with the
// objects |extra|.
std::string attachment_pdf(const std::string& names, std::vector<std::pair<int, std::string>> extra) {
  FixturePdf pdf;
  // The names text is pasted in as it stands, so it must bring its own brackets. Objects 1 to 3
  // are used here, which leaves numbers from 4 up for the extra objects.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names " + names + " >> >> >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (const auto& [num, body] : extra) pdf.object(num, body);
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

// The dict text is the entries without the surrounding brackets. /Length comes from the data size,
// so compressed bytes work too, and the line break before endstream is not counted.
std::string stream_body(std::string_view dict, std::string_view data) {
  return "<< " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
         "\nendstream";
}

TEST(Attachments, ReadingRefusesWhatCannotBeTrusted) {
  // Object 4 stands for the specification and object 5 for the stream throughout the cases, so a
  // case can damage one of them and leave the other intact.
  const std::string spec = "<< /Type /Filespec /F (veskar-audit.json) /EF << /F 5 0 R >> >>";
  const std::string good = stream_body("/Type /EmbeddedFile", "{}");
  // Expands to 17 * 1024 * 1024 = 17,825,792 bytes but is stored far smaller, so a limit that
  // looked at the stored length would let it through.
  const std::string big = flate_compress(std::string(17 * 1024 * 1024, '0'));
  struct Case {
    std::string name;
    std::string pdf;
    AttachmentRead expected;
  };
  // The cases break the chain at successive points. Two entries are refused even when both refer
  // to the same object 4, and /UF does not stand in for a missing /F. A tree that reads well but
  // lacks the name is absent, whereas an odd-length array is refused, because there the name
  // cannot be ruled out.
  const std::vector<Case> cases = {
      {"good", attachment_pdf("[(veskar-audit.json) 4 0 R]", {{4, spec}, {5, good}}), AttachmentBytes{"{}"}},
      {"twice", attachment_pdf("[(veskar-audit.json) 4 0 R (veskar-audit.json) 4 0 R]", {{4, spec}, {5, good}}),
       AttachmentRefused{"2 entries claim the name veskar-audit.json — refusing to pick one"}},
      {"filespec", attachment_pdf("[(veskar-audit.json) 4 0 R]", {{4, "7"}}),
       AttachmentRefused{"veskar-audit.json's filespec is malformed"}},
      {"no EF", attachment_pdf("[(veskar-audit.json) << /Type /Filespec >>]", {}),
       AttachmentRefused{"veskar-audit.json's filespec has no /EF entry"}},
      {"EF", attachment_pdf("[(veskar-audit.json) << /EF [5 0 R] >>]", {{5, good}}),
       AttachmentRefused{"veskar-audit.json's /EF dictionary is malformed"}},
      {"EF F", attachment_pdf("[(veskar-audit.json) << /EF << /UF 5 0 R >> >>]", {{5, good}}),
       AttachmentRefused{"veskar-audit.json's /EF /F entry is malformed"}},
      {"EF stream", attachment_pdf("[(veskar-audit.json) << /EF << /F 5 0 R >> >>]", {{5, "<< /A 1 >>"}}),
       AttachmentRefused{"veskar-audit.json's /EF stream object is malformed"}},
      {"filter",
       attachment_pdf("[(veskar-audit.json) 4 0 R]", {{4, spec}, {5, stream_body("/Filter /LZWDecode", "xyz")}}),
       AttachmentRefused{"left compressed/encoded (a filter this build does not decode, or a /Filter entry it "
                         "cannot resolve)"}},
      {"external", attachment_pdf("[(veskar-audit.json) 4 0 R]", {{4, spec}, {5, stream_body("/F (x.json)", "{}")}}),
       AttachmentRefused{"declares its data in an external file (/F); the embedded bytes were read, but the "
                         "specification says they are not the stream's content"}},
      {"too large",
       attachment_pdf("[(veskar-audit.json) 4 0 R]", {{4, spec}, {5, stream_body("/Filter /FlateDecode", big)}}),
       AttachmentRefused{"decoding stopped before finishing, or could not be confirmed complete (bomb-sized or "
                         "larger than the read limit, a compression chain this build cannot fully unwind, "
                         "compressed data that is truncated or corrupt partway through, or a declared predictor "
                         "this build does not apply)"}},
      {"absent", attachment_pdf("[(other.json) 4 0 R]", {{4, spec}, {5, good}}), AttachmentAbsent{}},
      {"bad tree", attachment_pdf("[(veskar-audit.json)]", {}),
       AttachmentRefused{"pdf parse/edit failed: odd-length EmbeddedFiles /Names array"}},
      {"not a PDF", "hello", AttachmentRefused{"the PDF structure could not be parsed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_attachment(c.pdf, kAudit), c.expected);
  }
  // Index 1 is the "twice" case, so a case inserted before it would change what is tested here.
  // This call gives no value for a refusal and drops the reason.
  EXPECT_EQ(read_audit_attachment(cases[1].pdf), std::nullopt);

  FixturePdf rootless;
  // The trailer mentions object 1 as /Info and has no /Root. The catalog object is present, but it
  // is not searched for, and the error differs from the one for bytes that do not parse.
  rootless.object(1, "<< /Type /Catalog >>").xref_table().trailer("/Info 1 0 R").startxref();
  EXPECT_EQ(read_attachment(rootless.str(), kAudit),
            AttachmentRead(AttachmentRefused{"pdf parse/edit failed: no /Root in trailer"}));
}

TEST(Attachments, StreamDataOffset) {
  FixturePdf pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // The inner dictionary closes before the outer one, so the first ">>" is not the end. The line
  // end after the stream keyword is two bytes here, and both must be skipped to land on "abc".
  pdf.object(4, "<< /Length 3 /P << /Q 1 >> >>\r\nstream\r\nabc\r\nendstream");
  pdf.object(5, "<< /Length 3 /S (a>>b) >>\nstream\nabc\nendstream");
  pdf.object(6, "<< /Length 3 >>\nstream\rabc\nendstream");
  // The last argument is the generation, so this object answers to 7 2 and not to 7 0.
  pdf.object(7, "<< /Length 3 >>\nstream\nabc\nendstream", 2);
  pdf.xref_table().trailer().startxref();
  const std::string& bytes = pdf.str();
  auto offset = stream_data_offset(bytes, ObjectId{4, 0});
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(bytes.substr(*offset, 3), "abc");
  EXPECT_EQ(stream_data_offset(bytes, ObjectId{5, 0}), std::nullopt);  // ">>" inside a string
  EXPECT_EQ(stream_data_offset(bytes, ObjectId{6, 0}), std::nullopt);  // carriage return alone
  EXPECT_EQ(stream_data_offset(bytes, ObjectId{7, 0}), std::nullopt);  // other generation
  EXPECT_TRUE(stream_data_offset(bytes, ObjectId{7, 2}).has_value());
  EXPECT_EQ(stream_data_offset(bytes, ObjectId{9, 0}), std::nullopt);
  EXPECT_EQ(stream_data_offset("not a pdf", ObjectId{4, 0}), std::nullopt);
  // Turns the empty result into an engine error, for callers that cannot go on without an offset.
  auto missing = require_stream_offset(bytes, ObjectId{9, 0});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(engine_error_text(missing.error()),
            "pdf parse/edit failed: embedded-file stream offset could not be located from the xref");
}

TEST(Attachments, PruneRemovesOnlyWhatNothingReferences) {
  PageFixture f;
  // Object 30 leads to stream 31 twice, through /F and /UF, and through /RF to 33 and on to 34.
  // Object 32 has a stream of its own, 35.
  f.extra_objects = {
      {30, "<< /Type /Filespec /EF << /F 31 0 R /UF 31 0 R >> /RF 33 0 R >>"},  // unreferenced
      {32, "<< /Type /Filespec /EF << /F 35 0 R >> >>"},                        // the catalog holds it
      {33, "<< /F 34 0 R >>"},
      {36, "[30 0 R]"},  // refers to 30, so 30 stays until 36 goes
  };
  Document doc = load_pdf(page_pdf(f));
  for (uint32_t s : {31u, 34u, 35u}) doc.set(ObjectId{s, 0}, Object(Stream{Dictionary{}, "x", std::nullopt, false}));
  doc.get_mut(ObjectId{1, 0}).value()->as_dict()->set("AF", Object(Array{Object::reference(32)}));

  // Being listed does not force removal: 36 still refers to 30 and the catalog to 32. Object 40
  // does not exist and is passed over.
  prune_attachment_objects(doc, {ObjectId{30, 0}, ObjectId{32, 0}, ObjectId{40, 0}});
  for (uint32_t kept : {30u, 31u, 32u, 33u, 34u, 35u}) EXPECT_TRUE(doc.find(ObjectId{kept, 0})) << kept;

  // Nothing refers to 36, so it goes and takes the last reference to 30 with it. Then 31, 33 and
  // 34 follow although they are not in the list, while 32 stays and keeps 35.
  prune_attachment_objects(doc, {ObjectId{36, 0}, ObjectId{30, 0}, ObjectId{32, 0}});
  for (uint32_t gone : {30u, 31u, 33u, 34u, 36u}) EXPECT_FALSE(doc.find(ObjectId{gone, 0})) << gone;
  for (uint32_t kept : {32u, 35u}) EXPECT_TRUE(doc.find(ObjectId{kept, 0})) << kept;
}

TEST(Attachments, EmbeddingFailures) {
  Document rootless;
  auto failed = embed_file(rootless, kAudit, kJson, "", "{}");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), EngineError::pdf("no /Root in trailer"));

  FixturePdf pdf;
  // The trailer leads to an object that exists but is an array, so the failure is one of type and
  // not a missing root.
  pdf.object(1, "[1 2]").xref_table().trailer().startxref();
  Document doc = load_pdf(pdf.str());
  failed = embed_file(doc, kAudit, kJson, "", "{}");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, EngineErrorKind::Pdf);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(failed.error().message.rfind("type mismatch: ", 0), 0u) << failed.error().message;

  auto not_pdf = attach_to_pdf("hello", kAudit, kJson, "", "{}");
  ASSERT_FALSE(not_pdf.ok());
  EXPECT_EQ(not_pdf.error().kind, EngineErrorKind::Pdf);

  // A successful save gives no error. A failed one becomes an error of the Pdf kind, even for an
  // input/output cause, with the step placed before the original text.
  EXPECT_EQ(attachment_save_error(Result<std::string, PdfError>(std::string("%PDF"))), std::nullopt);
  EXPECT_EQ(attachment_save_error(Result<std::string, PdfError>(fail(PdfError::io("disk full")))),
            EngineError::pdf("remove attachments: save: io error: disk full"));
  EXPECT_EQ(object_as_array(Object::integer(1)), nullptr);
}

TEST(Attachments, HasAttachmentLooksEverywhere) {
  // Bytes that do not parse are searched as plain text, so a mention of the name is enough to
  // report it. In a PDF that parses, the place of the name matters, as the cases below show.
  EXPECT_TRUE(has_attachment("not a pdf but veskar-seal.env is named", kSeal));
  EXPECT_FALSE(has_attachment("not a pdf", kSeal));

  const std::string plain = page_pdf(PageFixture{});
  EXPECT_FALSE(has_attachment(plain, kSeal));
  auto attached = attach_to_pdf(plain, kSeal, "application/octet-stream", "", "S");
  ASSERT_TRUE(attached.ok());
  EXPECT_TRUE(has_attachment(attached->bytes, kSeal));
  EXPECT_FALSE(has_attachment(attached->bytes, kAudit));

  struct Case {
    std::string name;
    std::string annotation;
    bool expected;
  };
  // A specification counts when it has /EF, even an empty one, and the name may stand under /Unix.
  // Inside /AF no /EF is needed. In a /Names array the name counts as a key, at an even position,
  // but not as a value.
  const std::vector<Case> cases = {
      {"file specification",
       "<< /Type /Annot /Subtype /FileAttachment /FS << /F (veskar-seal.env) /EF << /F 41 0 R >> >> >>", true},
      {"UTF-16 name", "<< /FS << /UF <FEFF0076006500730020> /Unix (veskar-seal.env) /EF << >> >> >>", true},
      {"without /EF", "<< /FS << /F (veskar-seal.env) >> >>", false},
      {"/AF element", "<< /AF [42 0 R] >>", true},
      {"/Names key", "<< /Names [(veskar-seal.env) 1] >>", true},
      {"/Names value", "<< /Names [(x) (veskar-seal.env)] >>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageFixture f;
    // Appended, so the entries the fixture already has stay. This reference makes object 40
    // reachable from the page.
    f.page_entries += " /Annots [40 0 R]";
    f.extra_objects = {{40, c.annotation}, {41, "<< /Length 0 >>"}, {42, "<< /F (veskar-seal.env) >>"}};
    EXPECT_EQ(has_attachment(page_pdf(f), kSeal), c.expected);
  }
  // The same file specification unreachable from the trailer does not count.
  PageFixture loose;
  loose.extra_objects = {{40, cases[0].annotation}};
  EXPECT_FALSE(has_attachment(page_pdf(loose), kSeal));
}

}  // namespace
}  // namespace veskar::testing
