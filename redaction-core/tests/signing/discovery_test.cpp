// Signature discovery: our object model's view of the signature dictionaries
// against qpdf's description of the same bytes.
#include "veskar/sign/discovery.hpp"

#include <gtest/gtest.h>

#include "checkers.hpp"
#include "signing_fixtures.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::one_page_pdf;

// Initialising this constant registers the environment while statics are set up, before the tests
// start, so its set-up comes ahead of the first one. GoogleTest takes ownership of the object, so
// nothing here may delete it.
const ::testing::Environment* const kRuntime = ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

// Four integers in /ByteRange and a string in /Contents are what make a dictionary count as a
// usable value in the rows below. Changing either one changes the lookups those rows expect.
constexpr const char* kSig = "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <3000> >>";

struct Case {
  const char* name;
  std::string pdf;
  // Counts dictionaries whether or not their values are usable, so it can exceed what the lookup
  // finds: "one of two valid" expects 2 here and One there.
  size_t dictionaries;             // collect_signature_dictionaries
  SignatureLookup::Kind lookup;    // find_signature_value
  std::vector<uint32_t> unloaded;  // list_unloaded_objects
  CrossCheck cross_check;          // against qpdf's description
};

// Objects 1 to 3 hold the page itself, so the signatures are numbered from 4: a count of 1025
// fills objects 4 to 1028. They carry neither /ByteRange nor /Contents, so they raise the
// dictionary count while the lookup stays None.
std::string many_signatures(int count) {
  return one_page_pdf("", "", [count](FixturePdf& pdf) {
    for (int i = 0; i < count; ++i) pdf.object(4 + i, "<< /Type /Sig >>");
  });
}

TEST(SignatureDiscovery, OurViewAgainstQpdfs) {
  using K = SignatureLookup::Kind;
  // The catalog's /Extra entry refers to the signature because qpdf leaves out unreferenced
  // objects when it rewrites a file. Without it the converted file would hold no signature.
  auto linearized = testing::qpdf_convert(
      testing::pdf_bytes(one_page_pdf("/Extra 4 0 R", "", [](FixturePdf& p) { p.object(4, kSig); })), {"--linearize"});
  ASSERT_TRUE(linearized.ok()) << linearized.error();
  // Disagree does not have to mean that our side saw less: the 1025 row expects it although every
  // dictionary is counted and no object is left unloaded.
  const Case cases[] = {
      {"linearized, one signature", *linearized, 1, K::One, {}, CrossCheck::Agree},
      {"unsigned", one_page_pdf(), 0, K::None, {}, CrossCheck::Agree},
      {"one signature",
       one_page_pdf("", "", [](FixturePdf& p) { p.object(4, kSig); }),
       1,
       K::One,
       {},
       CrossCheck::Agree},
      {"inherited /FT, bare /V",
       one_page_pdf("/AcroForm << /Fields [4 0 R] >>", "",
                    [](FixturePdf& p) {
                      // The field type sits on the parent and the value on the child, and object 6
                      // has no /Type of its own. It is counted only if /FT is inherited through
                      // /Parent.
                      p.object(4, "<< /FT /Sig /Kids [5 0 R] >>")
                          .object(5, "<< /Parent 4 0 R /V 6 0 R >>")
                          .object(6, "<< /M (x) >>");
                    }),
       1,
       K::None,
       {},
       CrossCheck::Agree},
      {"one of two valid",
       one_page_pdf("", "",
                    [](FixturePdf& p) {
                      // The second dictionary has three numbers in /ByteRange, so it is counted
                      // but does not turn the lookup into Several.
                      p.object(4, kSig).object(5, "<< /Type /Sig /ByteRange [0 10 20] /Contents <3000> >>");
                    }),
       2,
       K::One,
       {},
       CrossCheck::Agree},
      {"two valid",
       one_page_pdf("", "", [](FixturePdf& p) { p.object(4, kSig).object(5, kSig); }),
       2,
       K::Several,
       {},
       CrossCheck::Agree},
      {"five integers",
       one_page_pdf("", "",
                    [](FixturePdf& p) { p.object(4, "<< /Type /Sig /ByteRange [0 1 2 3 4] /Contents <00> >>"); }),
       1,
       K::None,
       {},
       CrossCheck::Agree},
      {"a real in /ByteRange",
       one_page_pdf("", "",
                    [](FixturePdf& p) { p.object(4, "<< /Type /Sig /ByteRange [0 1.5 2 3] /Contents <00> >>"); }),
       1,
       K::None,
       {},
       CrossCheck::Agree},
      {"text /Contents (UTF-8)",
       one_page_pdf("", "",
                    [](FixturePdf& p) { p.object(4, "<< /Type /Sig /ByteRange [0 1 2 3] /Contents (plain text) >>"); }),
       1,
       K::One,
       {},
       CrossCheck::Agree},
      {"text /Contents (UTF-16)",
       one_page_pdf(
           "", "",
           [](FixturePdf& p) { p.object(4, "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <FEFF00680069> >>"); }),
       1,
       K::One,
       {},
       CrossCheck::Agree},
      {"signature in an object only qpdf reads",
       one_page_pdf("", "", [](FixturePdf& p) { p.misplace(4, 7).object(4, kSig); }),
       0,
       K::None,
       {4},
       CrossCheck::Disagree},
      {"1025 signature dictionaries", many_signatures(1025), 1025, K::None, {}, CrossCheck::Disagree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Document::load(c.pdf);
    ASSERT_TRUE(doc.ok()) << doc.error().text();
    EXPECT_EQ(collect_signature_dictionaries(*doc).size(), c.dictionaries);
    EXPECT_EQ(find_signature_value(*doc).kind, c.lookup);
    EXPECT_EQ(list_unloaded_objects(*doc), c.unloaded);
    // qpdf gets the original bytes, not our loaded document, so the two readings stay independent
    // of each other.
    auto description = describe_in_private_dir(c.pdf);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(cross_check_signatures(*doc, *description), c.cross_check);
  }
  // Checked once after the loop, so a work folder left behind by any of the rows shows up here.
  EXPECT_EQ(testing::leftover_work_dirs("veskar-sigdiscover-"), 0u);
}

// Both entries are references here, so the lookup has to resolve objects 5 and 6 before it can
// judge the value.
TEST(SignatureDiscovery, FindsTheOneValueAsWritten) {
  auto doc = Document::load(one_page_pdf("", "", [](FixturePdf& p) {
    p.object(4, "<< /Type /Sig /ByteRange 5 0 R /Contents 6 0 R >>").object(5, "[0 10 20 30]").object(6, "<3000>");
  }));
  ASSERT_TRUE(doc.ok());
  const SignatureLookup lookup = find_signature_value(*doc);
  ASSERT_EQ(lookup.kind, SignatureLookup::Kind::One);
  // The length is given because the second byte is zero: built from the bare literal, the string
  // would stop after one byte.
  EXPECT_EQ(lookup.value.contents, std::string("\x30\x00", 2));
  EXPECT_EQ(lookup.value.byte_range, (std::array<int64_t, 4>{0, 10, 20, 30}));
}

TEST(SignatureDiscovery, DescriptionOfTheWrongShapeIsUndescribed) {
  auto doc = Document::load(one_page_pdf());
  ASSERT_TRUE(doc.ok());
  // Each text is valid JSON that breaks the shape at a different depth: the top level, the "qpdf"
  // key, its type, its length, and the type of its second element.
  for (const char* text : {"[]", "{}", R"({"qpdf": {}})", R"({"qpdf": [{}]})", R"({"qpdf": [{}, []]})"}) {
    EXPECT_EQ(cross_check_signatures(*doc, Json::parse(text)), CrossCheck::Undescribed) << text;
  }
}

TEST(SignatureDiscovery, QpdfMissingIsNoDescriptionAndLeavesNoFolder) {
  const char* old = std::getenv("QPDF_BIN");
  // Copied before the variable is changed, since setenv may invalidate the pointer getenv
  // returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("QPDF_BIN", "/nonexistent/qpdf", 1);
  // EXPECT, not ASSERT: a failure must not leave the test before the variable is restored for the
  // tests that follow.
  EXPECT_FALSE(describe_in_private_dir(one_page_pdf()).has_value());
  // A variable that was unset is removed again, not set to an empty string, which getenv would
  // report differently.
  if (old != nullptr)
    setenv("QPDF_BIN", saved.c_str(), 1);
  else
    unsetenv("QPDF_BIN");
  EXPECT_EQ(testing::leftover_work_dirs("veskar-sigdiscover-"), 0u);
}

}  // namespace
}  // namespace veskar
