// The document-wide strips of hidden content, each judged on qpdf's QDF
// rewrite of what our writer made of the stripped document.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checkers.hpp"
#include "hidden_fixtures.hpp"
#include "veskar/engine/hidden.hpp"

namespace veskar::testing {
namespace {

// Runs the strips of hidden content on small fixtures and searches the written file for marker
// strings before and after. Each StripCase built by strip_cases() goes through load, save, strip
// and qpdf rewrite in the table test. The later tests call the strips directly and look at the
// object model or at pdfdetach's listing, which can tell an emptied object from a removed one
// where a text search cannot. Strips change the Document in place, so the state before has to be
// captured first, and dead links are looked for after the actions are gone.
struct StripCase {
  const char* name;
  // References inside the bodies are plain text, so an object's number here must match the "N 0 R"
  // that points to it. Numbers 1 to 4 are taken by one_page().
  std::vector<FixtureObject> objects;
  std::string trailer;
  // Works on the loaded document in place and returns the number to compare with |count|.
  std::function<uint64_t(Document&)> strip;
  // Matched as plain substrings, and each must also occur in the saved file before the strip, so a
  // misspelt marker fails instead of passing unnoticed.
  std::vector<std::string> gone;  // must not occur in the QDF output
  std::vector<std::string> kept;  // must still occur
  uint64_t count = 0;             // what the strip returned (0 for those returning nothing)
};

// Adapts a strip that returns nothing to the signature StripCase needs. The 0 matches the default
// |count|, so those rows can leave the count out.
uint64_t none(void (*strip)(Document&), Document& doc) {
  strip(doc);
  return 0;
}

std::vector<StripCase> strip_cases() {
  std::vector<StripCase> cases;
  // Three ways to hold XMP: 6 hangs on the catalog, 8 on the page and also in the /Extra array,
  // and 9 is referenced by nothing, so following references would not find it. Since "/Metadata"
  // must vanish altogether, the /Type entry of the still referenced 8 has to go as well as its
  // data.
  cases.push_back(
      {"metadata",
       plus(one_page("/Metadata 6 0 R /PieceInfo << /Editor << /Private (SecretPiece) >> >> /Extra 7 0 R",
                     "/Metadata 8 0 R /PieceInfo << /App << /Private (PagePiece) >> >>"),
            {{5, "<< /Author (SecretAuthor) /Title (SecretTitle) >>", std::nullopt},
             {6, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>SecretXmp</x:xmpmeta>"},
             {7, "[8 0 R]", std::nullopt},
             {8, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>SharedXmp</x:xmpmeta>"},
             {9, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>StrayXmp</x:xmpmeta>"}}),
       "/Root 1 0 R /Info 5 0 R",
       [](Document& d) { return none(strip_metadata, d); },
       {"SecretAuthor", "SecretTitle", "SecretXmp", "SharedXmp", "StrayXmp", "SecretPiece", "/Metadata", "/Info"},
       // Page-level /PieceInfo is not metadata of the document.
       {"PagePiece", "/Extra"}});
  // The note and its popup refer to each other. The /Square is written directly in /Annots and has
  // no object number, so it has to be taken out of the array itself. Highlight 13 is in no /Annots
  // array: its content must go while the /Stray key that refers to it stays. The link is no
  // comment and is kept.
  cases.push_back(
      {"comment annotations",
       plus(one_page("/Stray 13 0 R", "/Annots [10 0 R 11 0 R 12 0 R << /Subtype /Square /Rect [0 0 5 5] >>]"),
            {{10, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (SecretNote) /Popup 11 0 R >>",
              std::nullopt},
             {11, "<< /Type /Annot /Subtype /Popup /Rect [0 0 10 10] /Parent 10 0 R >>", std::nullopt},
             {12, "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [3 0 R /Fit] >>", std::nullopt},
             {13, "<< /Type /Annot /Subtype /Highlight /Rect [0 0 10 10] /Contents (StrayNote) >>", std::nullopt}}),
       "/Root 1 0 R",
       [](Document& d) { return none(strip_comment_annotations, d); },
       {"SecretNote", "StrayNote", "/Text", "/Popup", "/Highlight", "/Square"},
       {"/Link", "/Stray"}});
  // Identity goes, but the signature's technical entries stay: byte range, contents, filter and
  // subfilter. The signature dictionary is a separate object, reached from the field through /V.
  cases.push_back(
      {"signature identity",
       plus(one_page("/AcroForm << /Fields [20 0 R] /SigFlags 3 >>"),
            {{20, "<< /FT /Sig /T (Signature1) /V 21 0 R >>", std::nullopt},
             {21,
              "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] "
              "/Contents <0badc0de> /Name (Jane Signer) /Reason (SecretReason) /Location (SecretTown) "
              "/ContactInfo (jane@example.org) /M (D:20200101000000Z) >>",
              std::nullopt}}),
       "/Root 1 0 R",
       [](Document& d) { return none(strip_signature_identity, d); },
       {"Jane Signer", "SecretReason", "SecretTown", "jane@example.org", "D:20200101000000Z"},
       {"/ByteRange", "0badc0de", "/adbe.pkcs7.detached", "/Adobe.PPKLite"}});
  // One grey pixel of 8 bits needs exactly one data byte, hence the explicit length of 1. The
  // page's own text must outlive its thumbnail.
  cases.push_back({"thumbnails",
                   plus(one_page("", "/Thumb 30 0 R"),
                        {{30,
                          "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8",
                          std::string("\x7f", 1)}}),
                   "/Root 1 0 R",
                   [](Document& d) { return none(strip_thumbnails, d); },
                   {"/Thumb"},
                   {"Hello"}});
  // The count of 2 covers the link actions alone: 42 holds its /A directly and 43 through object
  // 44. The open action, the named script and the page's /AA are removed without being counted.
  // The /A of 45 has no /S and so is not taken for an action, 46 has only a destination, and
  // /Dests must survive the removal of its neighbour /JavaScript.
  cases.push_back(
      {"document actions",
       plus(one_page("/OpenAction 40 0 R /Names << /JavaScript 41 0 R /Dests << >> >>",
                     "/AA << /O << /S /JavaScript /JS (SecretOpenScript) >> >> /Annots [42 0 R 43 0 R 45 0 R 46 0 R]"),
            {{40, "<< /S /JavaScript /JS (SecretStartScript) >>", std::nullopt},
             {41, "<< /Names [(init) << /S /JavaScript /JS (SecretNamedScript) >>] >>", std::nullopt},
             {42, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (http://secret.example/a) >> >>",
              std::nullopt},
             {43, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A 44 0 R >>", std::nullopt},
             {44, "<< /S /URI /URI (http://secret.example/b) >>", std::nullopt},
             {45, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /NotAnAction 1 >> >>", std::nullopt},
             {46, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [3 0 R /Fit] >>", std::nullopt}}),
       "/Root 1 0 R",
       [](Document& d) { return strip_document_actions(d); },
       {"SecretOpenScript", "SecretStartScript", "SecretNamedScript", "secret.example", "/OpenAction", "/AA",
        "/JavaScript"},
       {"/NotAnAction", "/Dests"},
       2});
  // Here /Annots is a reference to array 47, so the strips must resolve it to reach the links. 45
  // still has its /A and 46 its /Dest, so neither is dead.
  cases.push_back(
      {"actions, then dead links",
       plus(
           one_page("", "/Annots 47 0 R"),
           {{42, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (http://secret.example/a) >> >>",
             std::nullopt},
            {43, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A 44 0 R >>", std::nullopt},
            {44, "<< /S /URI /URI (http://secret.example/b) >>", std::nullopt},
            {45, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /NotAnAction 1 >> >>", std::nullopt},
            {46, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest [3 0 R /Fit] >>", std::nullopt},
            {47, "[42 0 R 43 0 R 45 0 R 46 0 R << /Subtype /Link /Rect [1 1 2 2] /DeadMarker true >>]", std::nullopt}}),
       "/Root 1 0 R",
       [](Document& d) {
         // A row has room for one count, so that of the first strip is checked here and the row's
         // 3 is left for the dead links. This strip must run first, as 42 and 43 still hold their
         // /A until then.
         EXPECT_EQ(strip_document_actions(d), 2u);
         return strip_dead_links(d);
       },
       {"secret.example", "/DeadMarker"},
       {"/NotAnAction", "/Dest"},
       // 42 and 43 lost their /A; the direct link never had one.
       3});
  // Attachments are reached by two roots. The name tree leads to 50 and its stream 51. The page's
  // /AF leads through array 56 to 52, whose /EF gives 53 and whose /RF gives list 54, which pairs
  // names with a stream (55) or a nested file specification (57). The marker "/EmbeddedFiles" ends
  // in s, so it matches the name tree's key and not the streams' /Type.
  cases.push_back(
      {"embedded files",
       plus(one_page("/Names << /EmbeddedFiles << /Names [(secret.txt) 50 0 R] >> >>", "/AF 56 0 R"),
            {{50, "<< /Type /Filespec /F (secret.txt) /UF (secret.txt) /EF << /F 51 0 R >> >>", std::nullopt},
             {51, "/Type /EmbeddedFile", "SecretAttachment"},
             {52, "<< /Type /Filespec /F (af.txt) /EF << /F 53 0 R >> /RF << /F 54 0 R >> >>", std::nullopt},
             {53, "/Type /EmbeddedFile", "SecretAssociated"},
             {54, "[(part1) 55 0 R (part2) << /Type /Filespec /EF << /F 57 0 R >> >>]", std::nullopt},
             {55, "/Type /EmbeddedFile", "SecretRelatedOne"},
             {56, "[52 0 R]", std::nullopt},
             {57, "/Type /EmbeddedFile", "SecretRelatedTwo"}}),
       "/Root 1 0 R",
       [](Document& d) { return none(strip_embedded_files, d); },
       {"SecretAttachment", "SecretAssociated", "SecretRelatedOne", "SecretRelatedTwo", "/EmbeddedFiles", "/AF"},
       {"Hello"}});
  return cases;
}

TEST(HiddenStrip, EachStripLeavesNothingOfItsKindForQpdf) {
  for (StripCase& c : strip_cases()) {
    SCOPED_TRACE(c.name);
    // Each row loads its own document, so no strip sees what another has changed.
    Document doc = load_doc(make_pdf(c.objects, c.trailer));
    // The fixture must hold what the strip is to remove.
    const std::string before = saved(doc);
    for (const std::string& s : c.gone) EXPECT_TRUE(contains(before, s)) << s;
    // Changes |doc| in place, which is why the bytes before were taken above.
    EXPECT_EQ(c.strip(doc), c.count);
    // Besides rewriting, qdf_of runs qpdf --check, so a strip that damages the file's structure
    // fails here even if the markers are right. Streams are uncompressed in the result; otherwise
    // text left in one could escape the search.
    const std::string after = qdf_of(doc);
    for (const std::string& s : c.gone) EXPECT_FALSE(contains(after, s)) << s;
    // Guards against a strip that removes too much.
    for (const std::string& s : c.kept) EXPECT_TRUE(contains(after, s)) << s;
  }
}

// Objects 9 and 14 are the counterpart: nothing refers to them, so they can be dropped from the
// document without leaving a dangling reference.
TEST(HiddenStrip, StillReferencedObjectsAreBlankedNotRemoved) {
  // The XMP stream 8 is listed in the catalog's /Extra array as well, and
  // the highlight 13 under /Stray: both must stay as empty objects.
  Document doc =
      load_doc(make_pdf(plus(one_page("/Metadata 8 0 R /Extra 7 0 R /Stray 13 0 R"),
                             {{7, "[8 0 R]", std::nullopt},
                              {8, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>SharedXmp</x:xmpmeta>"},
                              {9, "/Type /Metadata /Subtype /XML", "<x:xmpmeta>StrayXmp</x:xmpmeta>"},
                              {13, "<< /Type /Annot /Subtype /Highlight /Contents (StrayNote) >>", std::nullopt},
                              {14, "<< /Type /Annot /Subtype /Ink /Contents (LooseNote) >>", std::nullopt}})));
  strip_metadata(doc);
  strip_comment_annotations(doc);
  const Object* shared = doc.find({8, 0});
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(shared->as_stream(), nullptr);
  EXPECT_TRUE(shared->as_stream()->data.empty());
  // One entry remains in a blanked stream's dictionary, whereas a blanked plain dictionary, as 13
  // below, ends up empty.
  EXPECT_EQ(shared->as_stream()->dict.size(), 1u);
  EXPECT_EQ(doc.find({9, 0}), nullptr);
  const Object* stray = doc.find({13, 0});
  ASSERT_NE(stray, nullptr);
  ASSERT_NE(stray->as_dict(), nullptr);
  EXPECT_TRUE(stray->as_dict()->empty());
  EXPECT_EQ(doc.find({14, 0}), nullptr);
}

// Shows that the search for signatures also covers dictionaries written directly in the trailer.
// /Extra is recognisable by its /Type /Sig and loses its name and date, while /Type itself stays.
TEST(HiddenStrip, SignatureInTrailerIsCleanedButProtectedKeysAreNot) {
  Document doc =
      load_doc(make_pdf(one_page(), "/Root 1 0 R /Extra << /Type /Sig /Name (TrailerSigner) /M (D:2021) >>"));
  // A signature-shaped dictionary under a protected key stays as it is.
  Dictionary info;
  // Has no /Type; the byte range and contents are what give it the shape of a signature. It is set
  // on the loaded trailer, not written into the fixture.
  info.set("ByteRange", Object(Array{}));
  info.set("Contents", Object::string("x"));
  info.set("Name", Object::string("InfoName"));
  doc.trailer_mut().set("Info", Object(info));
  strip_signature_identity(doc);
  const Dictionary* extra = doc.trailer().get("Extra")->as_dict();
  ASSERT_NE(extra, nullptr);
  EXPECT_FALSE(extra->has("Name"));
  EXPECT_FALSE(extra->has("M"));
  EXPECT_TRUE(extra->has("Type"));
  EXPECT_TRUE(doc.trailer().get("Info")->as_dict()->has("Name"));
}

TEST(HiddenStrip, EmbeddedFilesAreGoneForPdfdetach) {
  Document doc =
      load_doc(make_pdf(plus(one_page("/Names << /EmbeddedFiles << /Names [(a.txt) 50 0 R (b.txt) 52 0 R] >> >>"),
                             {{50, "<< /Type /Filespec /F (a.txt) /EF << /F 51 0 R >> >>", std::nullopt},
                              {51, "/Type /EmbeddedFile", "SecretA"},
                              {52, "<< /Type /Filespec /F (b.txt) /EF << /F 53 0 R >> >>", std::nullopt},
                              {53, "/Type /EmbeddedFile", "SecretB"}})));
  // Listing both files first proves that pdfdetach can see them, so the empty list after the strip
  // means something.
  auto listed = pdfdetach_list(pdf_bytes(saved(doc)));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value().size(), 2u);
  strip_embedded_files(doc);
  auto after = pdfdetach_list(pdf_bytes(saved(doc)));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after.value().empty());
  // The stream's object is still found but is now null, unlike an unreferenced metadata stream,
  // which is no longer found at all.
  EXPECT_TRUE(doc.find({51, 0})->is_null());
}

// Objects 98 and 99 do not exist. The good kid 60 comes before the bad 99, so its file has been
// read by the time the walk meets the bad node.
TEST(HiddenStrip, UnreadableStructuresAreLeftAlone) {
  // /Annots of the wrong kind, an embedded-files tree with a bad node and a
  // dangling /Info reference: nothing fails, nothing unexpected changes.
  Document doc = load_doc(
      make_pdf(plus(one_page("/Names << /EmbeddedFiles << /Kids [60 0 R 99 0 R] >> >>", "/Annots (not an array)"),
                    {{60, "<< /Names [(ok.txt) 61 0 R] >>", std::nullopt},
                     {61, "<< /Type /Filespec /EF << /F 62 0 R >> >>", std::nullopt},
                     {62, "/Type /EmbeddedFile", "SecretBeforeBadNode"}}),
               "/Root 1 0 R /Info 98 0 R"));
  strip_metadata(doc);
  strip_comment_annotations(doc);
  // /Annots is a string here, so there are no links to count.
  EXPECT_EQ(strip_dead_links(doc), 0u);
  strip_embedded_files(doc);
  // The /Info entry goes even though its target does not exist, while the malformed /Annots below
  // is kept.
  EXPECT_FALSE(doc.trailer().has("Info"));
  EXPECT_NE(doc.get_dict({3, 0}).value()->get("Annots"), nullptr);
  // Entries read before the bad kid are still stripped.
  EXPECT_TRUE(doc.find({62, 0})->is_null());
}

TEST(HiddenStrip, Disclosures) {
  // The whole sentence is compared, count and dash included, so a change of wording must be made
  // here too.
  EXPECT_EQ(document_actions_disclosure(2),
            "removed 2 link/bookmark action(s) (/A) that could carry redacted text in a URI — clickable links and "
            "outline bookmarks in this output are now inert");
  // The text speaks of the /A strip "above", so it reads correctly only after the disclosure of
  // the removed actions.
  EXPECT_EQ(dead_links_disclosure(3),
            "removed 3 now-functionless link annotation(s) left over after the /A strip above");
}

}  // namespace
}  // namespace veskar::testing
