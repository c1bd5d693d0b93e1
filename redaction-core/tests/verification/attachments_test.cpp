// Attachment checks: the program's own two attachments pass only when both
// names are reserved; any other attachment, in the name tree or an /AF
// array, is found; a reserved name must be held by a single attachment of the
// program's form, which sole_reserved_attachment also proves for the seal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "../pdf-access/doc_fixture.hpp"
#include "checkers.hpp"
#include "veskar/verify/attachments.hpp"

namespace veskar {
namespace {

using testing::FixturePdf;
using testing::oid;

// The program's own form: objects 4/5 the report's stream and file
// specification, 6/7 the seal's, both in the catalog's name tree.
std::map<int, std::string> own_form() {
  // Streams 4 and 6 are referred to here but have no entry, because build() writes them itself.
  // The two names are in sorted order, as a PDF name tree requires.
  return {
      {1,
       "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(veskar-audit.json) 5 0 R "
       "(veskar-seal.env) 7 0 R] >> >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
      {5, "<< /Type /Filespec /F (veskar-audit.json) /UF (veskar-audit.json) /EF << /F 4 0 R /UF 4 0 R >> >>"},
      {7, "<< /Type /Filespec /F (veskar-seal.env) /UF (veskar-seal.env) /EF << /F 6 0 R /UF 6 0 R >> >>"},
  };
}

// kStream as a body writes an embedded-file stream under that number.
const std::string kStream = "@stream";

std::string build(const std::map<int, std::string>& objects) {
  FixturePdf pdf;
  for (const auto& [num, body] : objects) {
    // The mere presence of keys 4 and 6 makes build() write these streams, whatever their body. A
    // change must not give them a body too, or the number would be written twice and the builder
    // would report a failure.
    if (num == 4) {
      pdf.stream(4, "/Type /EmbeddedFile", "{\"schema\":\"veskar.audit/v2\"}");
    } else if (num == 6) {
      pdf.stream(6, "/Type /EmbeddedFile", "seal envelope");
    }
    if (body == kStream) {
      // An empty body falls through both branches and writes nothing, so references to that number
      // lead to no object.
      pdf.stream(num, "/Type /EmbeddedFile", "another stream");
    } else if (!body.empty()) {
      pdf.object(num, body);
    }
  }
  pdf.xref_table().trailer().startxref();
  return pdf.str();
}

Document load(const std::string& bytes) {
  auto doc = Document::load(bytes);
  // EXPECT is used because ASSERT returns without a value and cannot be used in a function that
  // returns a Document. After a failed load the caller goes on with an empty document.
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : Document();
}

// with: the own form with |changes| applied (an empty body drops an object).
std::map<int, std::string> with(std::map<int, std::string> changes) {
  std::map<int, std::string> objects = own_form();
  // Indexing a map inserts a missing key with an empty string. That is enough to tell build() to
  // write the report and seal streams.
  objects[4];
  objects[6];
  for (auto& [num, body] : changes) objects[num] = body;
  return objects;
}

// The text starts with the quote that closes the attachment name, so a case puts "reserved
// attachment name 'veskar-seal.env" in front of it.
const std::string kNotSole =
    "' is not held by a single Veskar attachment (a second holder, or a filespec Veskar does not write, carries the "
    "name)";

TEST(Attachments, ReservedNames) {
  EXPECT_EQ(reserved_attachment_names(true, true), (std::vector<std::string>{"veskar-audit.json", "veskar-seal.env"}));
  // The first argument reserves the seal's name and the second the report's, yet the result lists
  // the report first when both are set. Swapped arguments would compile and reserve the wrong
  // name.
  EXPECT_EQ(reserved_attachment_names(true, false), (std::vector<std::string>{"veskar-seal.env"}));
  EXPECT_EQ(reserved_attachment_names(false, true), (std::vector<std::string>{"veskar-audit.json"}));
  EXPECT_TRUE(reserved_attachment_names(false, false).empty());
}

TEST(Attachments, OwnAttachmentsAreRealAttachments) {
  // Two outside tools confirm that the fixture is a sound PDF with working attachments, so the
  // later cases do not rest on this project's reader alone.
  const std::string bytes = build(with({}));
  auto listed = testing::pdfdetach_list(testing::pdf_bytes(bytes));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"veskar-audit.json", "veskar-seal.env"}));
  auto check = testing::qpdf_check(testing::pdf_bytes(bytes));
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_TRUE(check.value().clean()) << check.value().output;
}

struct Case {
  const char* label;
  // Changes are laid over the own form by object number: a new number adds an object, an existing
  // one replaces its body, and an empty body removes it.
  std::map<int, std::string> changes;
  std::vector<std::string> reserved;
  // No value means the document passes; otherwise the full message must match.
  std::optional<std::string> finding;
};

TEST(Attachments, CheckEmbeddedFiles) {
  const std::vector<std::string> both = reserved_attachment_names(true, true);
  const std::vector<std::string> none;
  // Both entries name the same file specification 5, so the finding comes from the repeated name
  // in the tree and not from a second object.
  const std::string audit_catalog_dup =
      "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(veskar-audit.json) 5 0 R "
      "(veskar-audit.json) 5 0 R (veskar-seal.env) 7 0 R] >> >> >>";
  // An /EF with /F alone is an accepted form, so cases that add this object as number 8 fail for
  // being a second holder and not for their shape. It counts only if something reaches it, which
  // is why the page gets an /Extra entry in one case and not in the other.
  const std::string seal_spec = "<< /Type /Filespec /F (veskar-seal.env) /UF (veskar-seal.env) /EF << /F 6 0 R >> >>";
  // Names in messages are cut to 64 characters before escaping. "it's", the line break and 59
  // letters n make 64, though the line break is then printed as four characters. The byte FF is
  // not valid text and is shown as the replacement character EF BF BD. The foreign file in the
  // second /Kids leaf shows that the walk does not end after the reserved names.
  const Case cases[] = {
      {"own form, both reserved", {}, both, std::nullopt},
      {"own form, nothing reserved", {}, none, "embedded file 'veskar-audit.json' still present in the output"},
      {"own form, only the seal reserved",
       {},
       reserved_attachment_names(true, false),
       "embedded file 'veskar-audit.json' still present in the output"},
      {"own form, only the report reserved",
       {},
       reserved_attachment_names(false, true),
       "embedded file 'veskar-seal.env' still present in the output"},
      {"reserved name twice in the tree",
       {{1, audit_catalog_dup}},
       both,
       "reserved attachment name 'veskar-audit.json' appears more than once (single-holder violation)"},
      {"well-formed /RF is still not the program's form",
       {{5, "<< /Type /Filespec /F (veskar-audit.json) /UF (veskar-audit.json) /EF << /F 4 0 R >> /RF << /F [] >> >>"}},
       both,
       "reserved attachment name 'veskar-audit.json" + kNotSole},
      {"malformed /RF",
       {{5, "<< /Type /Filespec /UF (veskar-audit.json) /EF << /F 4 0 R >> /RF 9 >>"}},
       both,
       "embedded file 'veskar-audit.json''s /RF structure could not be proven clean"},
      {"second holder outside the tree",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Extra 8 0 R >>"}, {8, seal_spec}},
       both,
       "reserved attachment name 'veskar-seal.env" + kNotSole},
      {"second holder that nothing reaches is not counted", {{8, seal_spec}}, both, std::nullopt},
      {"page /AF naming the seal's own file specification",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF [7 0 R] >>"}},
       both,
       std::nullopt},
      {"page /AF holding a copy of it",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF [" + own_form()[7] + "] >>"}},
       both,
       "reserved attachment name 'veskar-seal.env" + kNotSole},
      {"/AF entry with only /Desc",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF [<< /Type /Filespec /Desc (x) >>] >>"}},
       both,
       "a document /AF entry could not be resolved"},
      {"/AF naming a foreign file",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF [<< /UF (notes.txt) >>] >>"}},
       both,
       "associated file 'notes.txt' still referenced by a document /AF array"},
      {"/AF that does not resolve",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF 99 0 R >>"}},
       both,
       "a /AF array could not be resolved"},
      {"/AF of a reserved name with a malformed /RF",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF [<< /F (veskar-seal.env) /RF [] >>] >>"}},
       both,
       "associated file 'veskar-seal.env''s /RF structure could not be proven clean"},
      {"/EF naming two different streams",
       {{7, "<< /Type /Filespec /F (veskar-seal.env) /UF (veskar-seal.env) /EF << /F 6 0 R /UF 8 0 R >> >>"},
        {8, kStream}},
       both,
       "reserved attachment name 'veskar-seal.env" + kNotSole},
      {"seal stream also used as page content",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>"}},
       both,
       "reserved attachment name 'veskar-seal.env" + kNotSole},
      {"reserved names absent", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {5, ""}, {7, ""}}, both, std::nullopt},
      {"catalog /Names not a dictionary",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names 3 >>"}},
       both,
       "catalog /Names could not be resolved to a dictionary"},
      {"unreadable name tree",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a)] >> >> >>"}},
       both,
       "embedded-files name tree could not be inspected (odd-length /Names array)"},
      {"name tree with a foreign file after the reserved ones",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Kids [8 0 R 9 0 R] >> >> >>"},
        {8, "<< /Names [(veskar-audit.json) 5 0 R (veskar-seal.env) 7 0 R] >>"},
        {9, "<< /Names [(bad\xFFname) 7 0 R] >>"}},
       both,
       "embedded file 'bad\xEF\xBF\xBDname' still present in the output"},
      {"a long name with a quote and a line break, cut and escaped",
       {{1, "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(it's\\n" + std::string(300, 'n') +
                ") 7 0 R] >> >> >>"}},
       both,
       "embedded file 'it's\\x0A" + std::string(59, 'n') + "...' still present in the output"},
      {"a long /AF name, cut",
       {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /AF [<< /UF (" + std::string(300, 'x') + ") >>] >>"}},
       both,
       "associated file '" + std::string(64, 'x') + "...' still referenced by a document /AF array"},
  };
  for (const Case& c : cases) {
    const Document doc = load(build(with(c.changes)));
    EXPECT_EQ(check_embedded_files(doc, c.reserved), c.finding) << c.label;
  }

  // A foreign /AF in the trailer.
  FixturePdf pdf;
  // The loop repeats the work of build() because build() finishes with a default trailer, and this
  // case needs an /AF entry there.
  for (const auto& [num, body] : with({})) {
    if (num == 4) pdf.stream(4, "/Type /EmbeddedFile", "{}");
    if (num == 6) pdf.stream(6, "/Type /EmbeddedFile", "seal");
    if (!body.empty()) pdf.object(num, body);
  }
  // /Root is written out again because the given text supplies the trailer's entries. The /AF
  // array hangs on the trailer itself, so a search starting from the catalog would miss it.
  pdf.xref_table().trailer("/Root 1 0 R /AF [<< /F (x.bin) >>]").startxref();
  EXPECT_EQ(check_embedded_files(load(pdf.str()), both),
            "associated file 'x.bin' still referenced by a document /AF array");
}

TEST(Attachments, SoleReservedAttachmentFindsTheStreamOnlyWhenNothingElseReachesIt) {
  struct Sole {
    const char* label;
    std::map<int, std::string> changes;
    // The stream's identifier is given when the attachment is the sole holder; no value means that
    // could not be proven.
    std::optional<ObjectId> seal_stream;
  };
  // The accepted cases allow /F or /UF as the file name, a UTF-16 spelling of it, an indirect /EF
  // and a missing /Type. A second path to the stream or to a shared /EF is refused, as are
  // disagreeing file-name keys, a name given by /DOS alone, an extra /EF key even for the same
  // stream, and a file specification written directly in the tree.
  const Sole cases[] = {
      {"own form", {}, oid(6)},
      {"/EF with /F alone", {{7, "<< /Type /Filespec /F (veskar-seal.env) /EF << /F 6 0 R >> >>"}}, oid(6)},
      {"indirect /EF", {{7, "<< /Type /Filespec /UF (veskar-seal.env) /EF 8 0 R >>"}, {8, "<< /F 6 0 R >>"}}, oid(6)},
      {"indirect /EF shared by a second file specification",
       {{7, "<< /Type /Filespec /UF (veskar-seal.env) /EF 8 0 R >>"},
        {8, "<< /F 6 0 R >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Other << /UF (other.txt) /EF 8 0 R >> >>"}},
       std::nullopt},
      {"stream also shown under another name",
       {{3, "<< /Type /Page /Parent 2 0 R /Other << /UF (other.txt) /EF << /F 6 0 R >> >> >>"}},
       std::nullopt},
      {"stream also an unreachable object's content (every object counts)",
       {{9, "<< /Type /Page /Contents 6 0 R >>"}},
       std::nullopt},
      {"/EF with another key", {{7, "<< /UF (veskar-seal.env) /EF << /F 6 0 R /DOS 6 0 R >> >>"}}, std::nullopt},
      {"/EF naming a dictionary", {{7, "<< /UF (veskar-seal.env) /EF << /F 3 0 R >> >>"}}, std::nullopt},
      {"file-name keys disagree",
       {{7, "<< /UF (veskar-seal.env) /DOS (SEAL.ENV) /EF << /F 6 0 R >> >>"}},
       std::nullopt},
      {"only /DOS names it", {{7, "<< /DOS (veskar-seal.env) /EF << /F 6 0 R >> >>"}}, std::nullopt},
      {"UTF-16 file name",
       {{7,
         "<< /UF <FEFF007600650073006B00610072002D007300650061006C002E0065006E0076> "
         "/EF << /F 6 0 R >> >>"}},
       oid(6)},
      {"direct file specification in the tree",
       {{1,
         "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(veskar-seal.env) << /UF "
         "(veskar-seal.env) /EF << /F 6 0 R >> >>] >> >> >>"}},
       std::nullopt},
  };
  for (const Sole& c : cases) {
    const Document doc = load(build(with(c.changes)));
    // Without a reachable set, objects that nothing refers to count as well, which is stricter
    // than check_embedded_files.
    EXPECT_EQ(sole_reserved_attachment(doc, "veskar-seal.env"), c.seal_stream) << c.label;
  }
  // With the reachable set an unreachable holder does not count.
  const Document doc = load(build(with({{9, "<< /Type /Page /Contents 6 0 R >>"}})));
  // Object 9 uses the seal stream but is reached from nowhere. The same change gave no value in
  // the table above; limiting the search to this set leaves 6 as the answer.
  const IdSet reachable = reachable_object_ids(doc);
  EXPECT_EQ(sole_reserved_attachment(doc, "veskar-seal.env", &reachable), oid(6));
}

TEST(Attachments, FileSpecificationHelpers) {
  // Object 8 is a bare string holding the seal's name, so that a case can give /F as a reference.
  const Document doc = load(build(with({{8, "(veskar-seal.env)"}})));
  struct Spec {
    const char* dict;
    // The first flag is true if some file-name key holds the name. The second also needs the keys
    // to agree and is false when /Unix alone carries it, so it is the stricter test for the
    // program's own form.
    bool names, names_only;
    std::optional<std::string> af_name;
    bool rf_bad;
  };
  // When /F and /UF differ, the /AF name is taken from /UF. /Desc is a description and does not
  // count as a file name. An /RF with an entry beside /F cannot be proven, while one with an empty
  // /F array can.
  const Spec cases[] = {
      {"<< /UF (veskar-seal.env) >>", true, true, "veskar-seal.env", false},
      {"<< /F 8 0 R >>", true, true, std::nullopt, false},  // a reference counts for the name, not for /AF
      {"<< /Unix (veskar-seal.env) >>", true, false, std::nullopt, false},
      {"<< /F (other) /UF (veskar-seal.env) >>", true, false, "veskar-seal.env", false},
      {"<< /F (veskar-seal.env) /RF << /F [] /G 9 0 R >> >>", true, true, "veskar-seal.env", true},
      {"<< /F (veskar-seal.env) /RF << /F [] >> >>", true, true, "veskar-seal.env", false},
      {"<< /Desc (veskar-seal.env) >>", false, false, std::nullopt, false},
  };
  for (const Spec& c : cases) {
    const Object spec = testing::value_of(c.dict);
    // This reference points into spec, which therefore has to outlive the checks below.
    const Dictionary& d = *spec.as_dict();
    EXPECT_EQ(filespec_dict_names_file(doc, d, "veskar-seal.env"), c.names) << c.dict;
    // The object form and the dictionary form of the question must give the same answer, so both
    // are held to one column.
    EXPECT_EQ(filespec_names_file(doc, spec, "veskar-seal.env"), c.names) << c.dict;
    EXPECT_EQ(filespec_names_only_file(doc, d, "veskar-seal.env"), c.names_only) << c.dict;
    EXPECT_EQ(af_entry_file_name(doc, spec), c.af_name) << c.dict;
    EXPECT_EQ(rf_unprovable(doc, d), c.rf_bad) << c.dict;
  }
}

TEST(Attachments, ScanAssociatedFilesOnlySetsFlags) {
  const Document doc = load(build(with({})));
  const std::vector<std::string> reserved = reserved_attachment_names(true, true);
  struct Scan {
    const char* object;
    bool unprovable, foreign;
  };
  // The second case sets both flags from one object: a.txt is foreign and the nested 99 0 R does
  // not resolve, so the scan goes on after its first finding. Entry 7 0 R is the seal's own
  // specification and sets neither.
  const Scan cases[] = {
      {"<< /AF [7 0 R] >>", false, false},
      {"<< /AF [<< /UF (a.txt) >>] /K << /AF 99 0 R >> >>", true, true},
      {"[<< /AF [<< /Desc (x) >>] >>]", true, false},
      {"<< /AF [<< /F (veskar-seal.env) /RF 3 >>] >>", true, false},
      {"<< /K [<< /AF [<< /F (b) >>] >>] >>", false, true},
  };
  for (const Scan& c : cases) {
    // Both flags start false for each case, so a true value afterwards comes from this object.
    bool unprovable = false, foreign = false;
    scan_associated_files(doc, testing::value_of(c.object), reserved, unprovable, foreign);
    EXPECT_EQ(unprovable, c.unprovable) << c.object;
    EXPECT_EQ(foreign, c.foreign) << c.object;
  }
}

// A file attached by qpdf itself, not by our fixture writer.
TEST(Attachments, AttachmentMadeByQpdfIsFound) {
  // mkdtemp needs the six X characters at the end and writes the real name over them, so this must
  // be a writable array and the path can be taken from it only afterwards.
  char dir_template[] = "/tmp/veskar-attach-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  const std::filesystem::path file = dir / "minutes.txt";
  {
    // O_EXCL together with O_CREAT makes the call fail if the file already exists, and mode 0600
    // limits it to the owner.
    const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "secret", 6), 6);
    close(fd);
  }
  // The catalog loses its name tree and both file specifications go, so qpdf has to create the
  // tree itself. Starting from own_form() and not with() leaves out keys 4 and 6, so no embedded
  // streams are written.
  std::map<int, std::string> plain = own_form();
  plain[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  plain.erase(5);
  plain.erase(7);
  // The final "--" ends the options that belong to --add-attachment, as qpdf requires.
  auto attached = testing::qpdf_convert(testing::pdf_bytes(build(plain)), {"--add-attachment", file.string(), "--"});
  // The directory is removed before the result is asserted, so a failed conversion does not leave
  // it behind. The converted file is already held in memory.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(attached.ok()) << attached.error();
  auto listed = testing::pdfdetach_list(testing::pdf_bytes(attached.value()));
  ASSERT_TRUE(listed.ok()) << listed.error();
  // An outside tool confirms that the attachment is there before the project's own check is asked
  // to find it.
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"minutes.txt"}));
  const Document doc = load(attached.value());
  EXPECT_EQ(check_embedded_files(doc, reserved_attachment_names(true, true)),
            "embedded file 'minutes.txt' still present in the output");
}

}  // namespace
}  // namespace veskar
