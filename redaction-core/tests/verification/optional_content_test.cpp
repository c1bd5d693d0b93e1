// Optional content visibility: the default configuration (/BaseState, /ON,
// /OFF, /AS usage events), membership dictionaries with /P policies and /VE
// expressions, the errors that refuse what cannot be evaluated, and the
// bounds on hostile nesting.
#include <gtest/gtest.h>

#include "../pdf-access/doc_fixture.hpp"
#include "veskar/verify/optional_content.hpp"

namespace veskar {
namespace {

using testing::doc_of;
using testing::finish_and_load;
using testing::FixturePdf;
using testing::ObjectText;
using testing::oid;

// oc_doc: a one-page document with groups 10 and 11 and, when given, group
// 12 (/Usage /View /ViewState /OFF), the catalog's /OCProperties set to
// |ocprops| (left out when empty) and |extra| objects.
Document oc_doc(const std::string& ocprops, std::vector<ObjectText> extra = {}) {
  std::vector<ObjectText> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R" + (ocprops.empty() ? "" : " /OCProperties " + ocprops) + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
      {10, "<< /Type /OCG /Name (g10) >>"},
      {11, "<< /Type /OCG /Name (g11) >>"},
  };
  // Extras are added to the base objects and replace nothing, unlike the changes in two_pages. A
  // case should therefore not reuse numbers 1, 2, 3, 10 or 11.
  objects.insert(objects.end(), extra.begin(), extra.end());
  // Sorting lets a case list its extra objects in any order.
  std::sort(objects.begin(), objects.end());
  return doc_of(objects);
}

// The /ViewState here has no effect by itself: group 12 becomes hidden only when an /AS entry for
// the /View event covers it.
const ObjectText kViewOffGroup{12, "<< /Type /OCG /Name (g12) /Usage << /View << /ViewState /OFF >> >> >>"};

// The first member tells the two sorts of item apart: 0 for a group, 1 for a membership
// dictionary.
HiddenOptionalContent group(uint32_t n) { return {0, oid(n)}; }
// For a membership dictionary written directly inside another object, the id is that of the object
// holding it, as in the row that expects membership(30).
HiddenOptionalContent membership(uint32_t n) { return {1, oid(n)}; }

// hidden and error are independent expectations. Some errors leave the list empty, others are
// reported next to groups that were still found hidden, so each row states both.
struct OcCase {
  const char* label;
  std::string ocprops;
  std::vector<ObjectText> extra;
  std::vector<HiddenOptionalContent> hidden;
  std::optional<std::string> error;
};

// The lists are compared element by element, so order matters too: the rows expect groups before
// membership dictionaries.
void run(const OcCase& c) {
  Document doc = oc_doc(c.ocprops, c.extra);
  const OptionalContentResult r = hidden_optional_content(doc);
  EXPECT_EQ(r.hidden_items, c.hidden) << c.label;
  EXPECT_EQ(r.first_error, c.error) << c.label;
}

TEST(OptionalContent, DefaultConfiguration) {
  // /OFF wins over /ON when a group is in both. With /BaseState /OFF, a group is hidden unless /ON
  // names it, so 11 is hidden although /OCGs does not list it. Errors come in two grades. A bad
  // /BaseState, /ON, /OFF or /VE gives an empty list: the /Unchanged row has 10 in /OFF and still
  // expects no hidden group. A malformed /RBGroups is reported too, but group 11 stays in the
  // list.
  const OcCase cases[] = {
      {"no /OCProperties, groups present", "", {}, {}, std::nullopt},
      {"no /D: everything visible", "<< /OCGs [10 0 R 11 0 R] >>", {}, {}, std::nullopt},
      {"base state OFF, one group ON",
       "<< /OCGs [10 0 R] /D << /BaseState /OFF /ON [10 0 R] >> >>",
       {},
       {group(11)},
       std::nullopt},  // 11 is listed nowhere and still hidden
      {"group in both /ON and /OFF",
       "<< /OCGs [10 0 R 11 0 R] /D << /ON [10 0 R] /OFF [10 0 R] >> >>",
       {},
       {group(10)},
       std::nullopt},
      {"base state /Unchanged",
       "<< /D << /BaseState /Unchanged /OFF [10 0 R] >> >>",
       {},
       {},
       "unsupported /BaseState /Unchanged"},
      {"base state not a name", "<< /D << /BaseState (OFF) >> >>", {}, {}, "/BaseState is not a name"},
      {"/VE in /D",
       "<< /D << /VE [/Not 10 0 R] >> >>",
       {},
       {},
       "/OCProperties/D/VE visibility expression is unsupported"},
      {"/OCProperties not a dictionary", "[1]", {}, {}, "/OCProperties is not a dictionary"},
      {"/D not a dictionary", "<< /D 5 >>", {}, {}, "/OCProperties/D is not a dictionary"},
      {"/OCGs with a direct entry",
       "<< /OCGs [10 0 R 5] >>",
       {},
       {},
       "/OCProperties/OCGs contains a non-reference entry"},
      {"/OFF naming a missing group",
       "<< /D << /OFF [99 0 R] >> >>",
       {},
       {},
       "/OCProperties/D/OFF contains unresolved reference (99, 0)"},
      {"/ON not an array", "<< /D << /ON 10 0 R >> >>", {}, {}, "/OCProperties/D/ON is not an array"},
      {"/RBGroups malformed is not fatal",
       "<< /D << /OFF [11 0 R] /RBGroups 4 >> >>",
       {},
       {group(11)},
       "/OCProperties/D/RBGroups is not an array"},
      {"/RBGroups entry error is not fatal",
       "<< /D << /OFF [11 0 R] /RBGroups [[10 0 R] [7]] >> >>",
       {},
       {group(11)},
       "/OCProperties/D/RBGroups entry contains a non-reference entry"},
  };
  for (const OcCase& c : cases) run(c);
}

TEST(OptionalContent, UsageApplicationEvents) {
  // An /AS entry acts only if its event is /View and its categories include /View; a /Print event
  // or a lone /Zoom category changes nothing. Without /OCGs it covers every known group, and 12
  // counts as known although no list names it. Groups 10 and 11 have no /Usage and stay visible.
  // With /OCGs [10 0 R] the entry misses 12, which therefore stays visible despite its /ViewState
  // /OFF. A malformed entry or an unknown state gives an error and no hidden items.
  const OcCase cases[] = {
      {"/Print event changes nothing",
       "<< /D << /AS [<< /Event /Print /Category [/Print] >>] >> >>",
       {kViewOffGroup},
       {},
       std::nullopt},
      {"/View event without the /View category",
       "<< /D << /AS [<< /Event /View /Category [/Zoom] >>] >> >>",
       {kViewOffGroup},
       {},
       std::nullopt},
      {"/View event over every known group",
       "<< /D << /AS [<< /Event /View /Category [/View] >>] >> >>",
       {kViewOffGroup},
       {group(12)},
       std::nullopt},
      {"/View event over listed groups, base state ON",
       "<< /D << /BaseState /ON /AS [<< /Event /View /Category [/Zoom /View] /OCGs [12 0 R] >>] >> >>",
       {kViewOffGroup},
       {group(12)},
       std::nullopt},
      {"/View event over another group",
       "<< /D << /AS [<< /Event /View /Category [/View] /OCGs [10 0 R] >>] >> >>",
       {kViewOffGroup},
       {},
       std::nullopt},
      {"unknown /ViewState",
       "<< /D << /AS [<< /Event /View /Category [/View] /OCGs [13 0 R] >>] >> >>",
       {{13, "<< /Type /OCG /Usage << /View << /ViewState /Maybe >> >> >>"}},
       {},
       "unsupported /Usage /View /ViewState /Maybe"},
      {"/Usage not a dictionary",
       "<< /D << /AS [<< /Event /View /Category [/View] /OCGs [13 0 R] >>] >> >>",
       {{13, "<< /Type /OCG /Usage 5 >>"}},
       {},
       "an /AS-targeted OCG's /Usage is not a dictionary"},
      {"entry without /Event",
       "<< /D << /AS [<< /Category [/View] >>] >> >>",
       {},
       {},
       "/OCProperties/D/AS entry has no /Event"},
      {"category with a string",
       "<< /D << /AS [<< /Event /View /Category [/View (Zoom)] >>] >> >>",
       {},
       {},
       "/OCProperties/D/AS entry /Category contains a non-name entry"},
      {"/AS not an array", "<< /D << /AS << >> >> >>", {}, {}, "/OCProperties/D/AS is not an array"},
  };
  for (const OcCase& c : cases) run(c);
}

TEST(OptionalContent, MembershipDictionaries) {
  // Group 10 is visible and 11 hidden in this whole test, so group(11) appears in each expected
  // list. What varies is whether the membership dictionary joins it and whether an error is set.
  const std::string off11 = "<< /OCGs [10 0 R 11 0 R] /D << /OFF [11 0 R] >> >>";
  // Wraps the body as object 20, which is why the rows expect membership(20).
  auto ocmd = [](const std::string& body) { return ObjectText{20, "<< /Type /OCMD " + body + " >>"}; };
  // With 10 visible and 11 hidden, /AnyOn and /AnyOff over both groups hold, so object 20 is
  // visible, while /AllOff fails because 10 is on. /AnyOff over 10 alone fails too. For /VE, [/And
  // 10 11] is false and hides object 20, and [/Or 11 [/Not 11]] is true through its second
  // operand. A dictionary that cannot be evaluated sets the error but is not listed as hidden, and
  // the groups found before it are kept.
  const OcCase cases[] = {
      {"no /P means AllOn", off11, {ocmd("/OCGs [10 0 R 11 0 R]")}, {group(11), membership(20)}, std::nullopt},
      {"/AnyOn", off11, {ocmd("/OCGs [10 0 R 11 0 R] /P /AnyOn")}, {group(11)}, std::nullopt},
      {"/AllOff", off11, {ocmd("/OCGs [10 0 R 11 0 R] /P /AllOff")}, {group(11), membership(20)}, std::nullopt},
      {"/AnyOff", off11, {ocmd("/OCGs [10 0 R 11 0 R] /P /AnyOff")}, {group(11)}, std::nullopt},
      {"/AnyOff all visible", off11, {ocmd("/OCGs [10 0 R] /P /AnyOff")}, {group(11), membership(20)}, std::nullopt},
      {"single group reference", off11, {ocmd("/OCGs 11 0 R")}, {group(11), membership(20)}, std::nullopt},
      {"no groups is visible", off11, {ocmd("/OCGs []")}, {group(11)}, std::nullopt},
      {"unknown policy",
       off11,
       {ocmd("/OCGs [10 0 R] /P /Most")},
       {group(11)},
       "unsupported OCMD visibility policy /Most"},
      {"/OCGs of a number",
       off11,
       {ocmd("/OCGs 5")},
       {group(11)},
       "an OCMD /OCGs is neither an array nor an OCG reference"},
      {"/OCGs naming a missing object",
       off11,
       {ocmd("/OCGs 99 0 R")},
       {group(11)},
       "an OCMD /OCGs references unresolvable (99, 0)"},
      {"/VE /Not of a hidden group", off11, {ocmd("/VE [/Not 11 0 R]")}, {group(11)}, std::nullopt},
      {"/VE /And", off11, {ocmd("/VE [/And 10 0 R 11 0 R]")}, {group(11), membership(20)}, std::nullopt},
      {"/VE /Or with a nested expression", off11, {ocmd("/VE [/Or 11 0 R [/Not 11 0 R]]")}, {group(11)}, std::nullopt},
      {"/VE /Not with two operands",
       off11,
       {ocmd("/VE [/Not 10 0 R 11 0 R]")},
       {group(11)},
       "visibility-expression /Not takes exactly one operand"},
      {"/VE /Xor", off11, {ocmd("/VE [/Xor 10 0 R]")}, {group(11)}, "unsupported visibility-expression operator /Xor"},
      {"/VE /And alone",
       off11,
       {ocmd("/VE [/And]")},
       {group(11)},
       "visibility-expression operator /And has no operands"},
      {"/VE without an operator",
       off11,
       {ocmd("/VE [10 0 R]")},
       {group(11)},
       "a visibility-expression does not begin with an operator name"},
      {"/VE of a string",
       off11,
       {ocmd("/VE (x)")},
       {group(11)},
       "a visibility-expression operand is neither an OCG reference nor an array"},
      {"/VE that refers to itself",
       off11,
       {ocmd("/VE 21 0 R"), {21, "[/And 10 0 R 21 0 R]"}},
       {group(11)},
       "cyclic visibility expression"},
      {"shared sub-expression evaluated from the memo",
       off11,
       {ocmd("/VE [/And 21 0 R 21 0 R [/Or 21 0 R]]"), {21, "[/Not 11 0 R]"}},
       {group(11)},
       std::nullopt},
      {"direct membership dictionary in an annotation",
       off11,
       {{30, "<< /Type /Annot /Subtype /Square /OC << /Type /OCMD /OCGs [11 0 R] >> >>"}},
       {group(11), membership(30)},
       std::nullopt},
      {"membership by /OCGs and /P without /Type",
       off11,
       {{20, "<< /OCGs [11 0 R] /P /AllOn >>"}},
       {group(11), membership(20)},
       std::nullopt},
  };
  // Two rows use object 21 to tell reuse from recursion. Naming it three times is allowed and
  // gives [/Not 11] = true each time, so object 20 is visible; an object 21 that names itself is a
  // cycle and an error.
  for (const OcCase& c : cases) run(c);
}

TEST(OptionalContent, HostileNestingStopsAtItsBound) {
  // A /VE chain 1,000 expressions deep, each step behind a reference.
  FixturePdf pdf;
  // There is no /D, so no group is hidden by configuration and the result depends on the
  // expression alone.
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R] >> >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  pdf.object(10, "<< /Type /OCG >>");
  pdf.object(20, "<< /Type /OCMD /VE 100 0 R >>");
  // Objects 100 to 1099 each negate the next, and 1099 negates group 10. The chain is finite and
  // has no cycle, so only a depth limit can stop it. Each object holds a single flat array, which
  // keeps the nesting within any one object small.
  for (int n = 100; n < 1100; ++n) pdf.object(n, "[/Not " + std::to_string(n + 1 < 1100 ? n + 1 : 10) + " 0 R]");
  Document doc = finish_and_load(pdf);
  OptionalContentResult r = hidden_optional_content(doc);
  // The empty list does not mean that all is visible here; the error is what tells the caller that
  // object 20 was not decided.
  EXPECT_TRUE(r.hidden_items.empty());
  EXPECT_EQ(r.first_error, "visibility expression exceeds maximum depth");

  // The same depth written directly inside one object (only an in-memory
  // document can hold it): the membership search stops at its cap first.
  Object expr = Object(oid(10));
  // Each pass wraps the previous expression in one more /Not array, ending 1,000 arrays deep
  // around the reference to group 10.
  for (int i = 0; i < 1000; ++i) expr = Object(Array{Object::name("Not"), std::move(expr)});
  Dictionary ocmd;
  ocmd.set("Type", Object::name("OCMD"));
  ocmd.set("VE", std::move(expr));
  // Overwrites the object 20 that started the reference chain, so the second call no longer
  // reaches that chain through it.
  doc.set(oid(20), Object(std::move(ocmd)));
  r = hidden_optional_content(doc);
  // The message differs from the first one because the search for membership dictionaries gives up
  // at 32 levels, before any expression is evaluated. It names the object and refuses to rule one
  // out instead of passing over it.
  EXPECT_EQ(r.first_error,
            "object 20 0 nests deeper than the 32-level cap; an optional-content membership dictionary cannot be "
            "ruled out");
}

TEST(OptionalContent, ObjectListsAndSentence) {
  std::vector<ObjectId> ids;
  // Object 2 gets generation 1, so the expected "2 1" proves that the real generation is printed
  // and not a constant 0.
  for (uint32_t n = 1; n <= 20; ++n) ids.push_back(ObjectId{n, static_cast<uint16_t>(n == 2 ? 1 : 0)});
  // At most 16 ids are written out: 20 ids give 16 and "and 4 more". Exactly 16, the next check,
  // must appear without that ending.
  EXPECT_EQ(format_object_list(ids),
            "1 0, 2 1, 3 0, 4 0, 5 0, 6 0, 7 0, 8 0, 9 0, 10 0, 11 0, 12 0, 13 0, 14 0, 15 0, 16 0, and 4 more");
  EXPECT_EQ(format_object_list(std::span(ids).first(16)),
            "1 0, 2 1, 3 0, 4 0, 5 0, 6 0, 7 0, 8 0, 9 0, 10 0, 11 0, 12 0, 13 0, 14 0, 15 0, 16 0");
  EXPECT_EQ(format_object_list(std::span(ids).first(1)), "1 0");

  // The sentence counts both sorts of item together and lists their ids in the order given,
  // without saying which is which.
  const HiddenOptionalContent items[] = {group(11), membership(20)};
  EXPECT_EQ(hidden_optional_content_sentence(items),
            "2 optional-content layer(s) or membership dictionaries hidden by default (objects: 11 0, 20 0)");
}

TEST(OptionalContent, GroupVisibilityRule) {
  OptionalContentConfig config;
  // Object 1 is in both sets, 2 only in the on set and 3 in neither, which covers each branch of
  // the rule: /OFF first, then /ON, then the base state.
  config.off_set = {oid(1)};
  config.on_set = {oid(1), oid(2)};
  EXPECT_FALSE(ocg_visible(config, oid(1)));
  EXPECT_TRUE(ocg_visible(config, oid(2)));
  EXPECT_TRUE(ocg_visible(config, oid(3)));
  // Only the unlisted group 3 changes its answer when the base state flips; group 2 stays visible
  // because the on set names it.
  config.base_state_off = true;
  EXPECT_TRUE(ocg_visible(config, oid(2)));
  EXPECT_FALSE(ocg_visible(config, oid(3)));
}

}  // namespace
}  // namespace veskar
