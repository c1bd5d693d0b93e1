/*
 * Runs an embedded Python script over a batch of HTML pages and rebuilds its JSON output as flat
 * element lists for tests to query. read_html_pages returns one HtmlPage per input, in input
 * order, and the query methods walk a page's elements by index. No child list is kept: relations
 * are found by comparing parent indices, so the elements must stay in the order in which they were
 * read. expect_self_contained_page then holds both the parsed page and the raw markup to fixed
 * lists of what may appear.
 */
#include "html_page_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "run_tool.hpp"
#include "veskar/certificate/audit_html.hpp"

namespace veskar::audit_html_testing {
namespace {

// The stack holds indices of open elements, and its top is the parent of the next one; -1 marks a
// root. Void elements are recorded but not pushed, since no end tag would pop them. Text is
// appended to each open element, which is why an ancestor's text includes that of its descendants.
// An end tag pops until its own tag is found: for <div><p></div> the p is reported as "(unclosed)
// p" among the stray end tags and the div closes normally. An end tag that matches nothing open
// leaves the stack untouched.
constexpr const char* kHtmlReaderScript = R"PY(
import json, sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements = []
        self.stack = []
        self.out = {"declarations": [], "comments": [], "instructions": [], "stray_end_tags": []}

    def handle_starttag(self, tag, attrs):
        parent = self.stack[-1] if self.stack else -1
        self.elements.append({"tag": tag, "attrs": [[k, v] for k, v in attrs], "text": "", "parent": parent})
        if tag not in VOID:
            self.stack.append(len(self.elements) - 1)

    def handle_startendtag(self, tag, attrs):
        parent = self.stack[-1] if self.stack else -1
        self.elements.append({"tag": tag, "attrs": [[k, v] for k, v in attrs], "text": "", "parent": parent})

    def handle_endtag(self, tag):
        open_tags = [self.elements[i]["tag"] for i in self.stack]
        if tag not in open_tags:
            self.out["stray_end_tags"].append(tag)
            return
        while True:
            closed = self.stack.pop()
            if self.elements[closed]["tag"] == tag:
                break
            self.out["stray_end_tags"].append("(unclosed) " + self.elements[closed]["tag"])

    def handle_data(self, data):
        for i in self.stack:
            self.elements[i]["text"] += data

    def handle_decl(self, decl):
        self.out["declarations"].append(decl)

    def unknown_decl(self, data):
        self.out["declarations"].append(data)

    def handle_comment(self, data):
        self.out["comments"].append(data)

    def handle_pi(self, data):
        self.out["instructions"].append(data)

def read(text):
    reader = Reader()
    reader.feed(text)
    reader.close()
    reader.out["elements"] = reader.elements
    reader.out["unclosed"] = [reader.elements[i]["tag"] for i in reader.stack]
    return reader.out

with open(sys.argv[1], encoding="utf-8") as f:
    pages = json.load(f)
print(json.dumps([read(page) for page in pages]))
)PY";

std::vector<std::string> audit_html_strings(const nlohmann::json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

// Keeps two cases apart: an attribute written without a value gives "", an absent one gives
// nullopt. With duplicates the first in source order wins.
std::optional<std::string> HtmlElement::attr(std::string_view name) const {
  for (const auto& [key, value] : attrs) {
    if (key == name) return value.value_or("");
  }
  return std::nullopt;
}

std::vector<size_t> HtmlPage::all(std::string_view tag, std::optional<std::string_view> cls) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < elements.size(); ++i) {
    // The class is compared as one whole string, so "meta wide" does not match "meta". An element
    // without a class attribute yields nullopt and matches no |cls|, not even "".
    if (elements[i].tag == tag && (!cls || elements[i].attr("class") == *cls)) out.push_back(i);
  }
  return out;
}

std::string HtmlPage::one(std::string_view tag, std::optional<std::string_view> cls) const {
  const std::vector<size_t> found = all(tag, cls);
  if (found.size() != 1) {
    // This failure is not fatal, so the caller goes on with an empty string, whether zero or
    // several elements matched.
    ADD_FAILURE() << found.size() << " elements " << tag << " of class " << cls.value_or("(any)");
    return {};
  }
  return elements[found[0]].text;
}

std::vector<size_t> HtmlPage::children(size_t parent, std::string_view tag) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Parents are signed because a root has -1, hence the cast of the index. Only the immediate
    // parent counts; deeper descendants are left out.
    if (elements[i].parent == static_cast<long>(parent) && elements[i].tag == tag) out.push_back(i);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> HtmlPage::meta_rows() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t table : all("table", "meta")) {
    // Rows must sit directly under the table. html.parser adds no implied tbody, and a row inside
    // a written one has the tbody as its parent and is not found here.
    for (size_t row : children(table, "tr")) {
      const std::vector<size_t> heads = children(row, "th");
      const std::vector<size_t> cells = children(row, "td");
      // Cells pair by position among their own kind: th, td, th, td gives two pairs, while two th
      // and one td give one. Surplus cells are dropped.
      for (size_t k = 0; k < heads.size() && k < cells.size(); ++k) {
        out.emplace_back(elements[heads[k]].text, elements[cells[k]].text);
      }
    }
  }
  return out;
}

std::optional<std::string> HtmlPage::meta_value(std::string_view label) const {
  std::optional<std::string> found;
  for (const auto& [head, value] : meta_rows()) {
    if (head != label) continue;
    // The scan goes on after a match so that a repeated label fails the test; the last value is
    // then returned. A label that is not found gives nullopt without a failure.
    EXPECT_FALSE(found) << "two rows " << label;
    found = value;
  }
  return found;
}

std::optional<std::string> HtmlPage::meta_cell_class(std::string_view label) const {
  for (size_t table : all("table", "meta")) {
    for (size_t row : children(table, "tr")) {
      const std::vector<size_t> heads = children(row, "th");
      const std::vector<size_t> cells = children(row, "td");
      for (size_t k = 0; k < heads.size() && k < cells.size(); ++k) {
        // The first match wins here, with no check for duplicates. A cell without a class gives
        // "", which differs from the nullopt of a missing row.
        if (elements[heads[k]].text == label) return elements[cells[k]].cls();
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> HtmlPage::section_headings() const {
  std::vector<std::string> out;
  for (size_t heading : all("h2")) out.push_back(elements[heading].text);
  return out;
}

std::vector<std::string> HtmlPage::section_items(std::string_view heading) const {
  std::vector<std::string> out;
  for (size_t h : all("h2")) {
    if (elements[h].text != heading) continue;
    // The section is whatever element directly holds the heading. Lists must be its direct
    // children, and items of a nested list appear only within the text of their outer item.
    const size_t section = static_cast<size_t>(elements[h].parent);
    for (size_t list : children(section, "ul")) {
      for (size_t item : children(list, "li")) out.push_back(elements[item].text);
    }
  }
  return out;
}

std::vector<std::vector<std::string>> HtmlPage::section_rows(std::string_view heading) const {
  std::vector<std::vector<std::string>> out;
  for (size_t h : all("h2")) {
    if (elements[h].text != heading) continue;
    const long section = elements[h].parent;
    for (size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].tag != "tr") continue;
      // A row belongs to the section when the section is among its ancestors.
      long up = elements[i].parent;
      while (up >= 0 && up != section) up = elements[static_cast<size_t>(up)].parent;
      if (up != section) continue;
      std::vector<std::string> cells;
      // The script appends a parent before its children, so the search can start after the row.
      // The tag is not tested, which lets th and td cells count alike.
      for (size_t j = i + 1; j < elements.size(); ++j) {
        if (elements[j].parent == static_cast<long>(i)) cells.push_back(elements[j].text);
      }
      out.push_back(std::move(cells));
    }
  }
  return out;
}

std::vector<HtmlPage> read_html_pages(const std::vector<std::string>& htmls) {
  const std::string out = veskar::testing::python_output(kHtmlReaderScript, nlohmann::json(htmls).dump());
  std::vector<HtmlPage> pages;
  // Without output, one empty page per input keeps indexing by input position valid for the
  // caller.
  if (out.empty()) return std::vector<HtmlPage>(htmls.size());
  for (const auto& read : nlohmann::json::parse(out)) {
    HtmlPage page;
    for (const auto& item : read["elements"]) {
      HtmlElement element;
      element.tag = item["tag"].get<std::string>();
      for (const auto& attr : item["attrs"]) {
        // Python writes None for an attribute without a value, which arrives as JSON null and is
        // kept as nullopt.
        element.attrs.emplace_back(attr[0].get<std::string>(),
                                   attr[1].is_null() ? std::nullopt : std::optional(attr[1].get<std::string>()));
      }
      element.text = item["text"].get<std::string>();
      element.parent = item["parent"].get<long>();
      page.elements.push_back(std::move(element));
    }
    page.declarations = audit_html_strings(read["declarations"]);
    page.comments = audit_html_strings(read["comments"]);
    page.instructions = audit_html_strings(read["instructions"]);
    page.stray_end_tags = audit_html_strings(read["stray_end_tags"]);
    page.unclosed = audit_html_strings(read["unclosed"]);
    pages.push_back(std::move(page));
  }
  EXPECT_EQ(pages.size(), htmls.size());
  // The check above does not stop the test, so the size is forced to match the inputs whatever was
  // read.
  pages.resize(htmls.size());
  return pages;
}

void expect_self_contained_page(std::string_view html, const HtmlPage& page, std::string_view allowed_address) {
  static const std::set<std::string, std::less<>> kPageTags = {
      "html", "head",    "meta",  "title", "style", "body", "h1", "h2", "p",  "div", "span",  "b",
      "br",   "section", "table", "thead", "tbody", "tr",   "th", "td", "ul", "li",  "footer"};
  static const std::set<std::string, std::less<>> kPageAttributes = {
      "lang", "charset", "name", "content", "class", "colspan", "data-verdict", "data-decided-by", "data-reliance"};
  ASSERT_FALSE(page.elements.empty());
  for (const HtmlElement& element : page.elements) {
    EXPECT_TRUE(kPageTags.count(element.tag)) << "element " << element.tag;
    for (const auto& [name, value] : element.attrs) {
      EXPECT_TRUE(kPageAttributes.count(name)) << "attribute " << name << " on " << element.tag;
      // rfind with position 0 is a prefix test: "onclick" gives 0 and fails, "content" gives npos
      // and passes.
      EXPECT_NE(name.rfind("on", 0), 0u) << name;
      EXPECT_NE(name, "src");
      EXPECT_NE(name, "href");
    }
  }
  for (std::string_view banned : {"script", "iframe", "img", "link", "object", "embed", "frame", "base"}) {
    EXPECT_TRUE(page.all(banned).empty()) << banned;
  }
  // Exactly one declaration with this exact spelling is accepted; a lower-case "doctype html"
  // fails.
  EXPECT_EQ(page.declarations, std::vector<std::string>{"DOCTYPE html"});
  EXPECT_TRUE(page.comments.empty());
  EXPECT_TRUE(page.instructions.empty());
  EXPECT_TRUE(page.stray_end_tags.empty()) << ::testing::PrintToString(page.stray_end_tags);
  EXPECT_TRUE(page.unclosed.empty()) << ::testing::PrintToString(page.unclosed);
  EXPECT_EQ(page.all("html").size(), 1u);
  EXPECT_EQ(page.all("title").size(), 1u);

  const std::string style = page.one("style");
  EXPECT_EQ(style.find("url("), std::string::npos);
  EXPECT_EQ(style.find("@import"), std::string::npos);

  // No address anywhere in the markup once the allowed one is taken out.
  std::string rest(html);
  // An empty needle would be found at position 0 forever, with nothing erased, so the loop must
  // not run for it.
  if (!allowed_address.empty()) {
    const std::string escaped = escape_html(allowed_address);
    // After an erase the following text has moved up to |at|, so the search resumes there and not
    // past it.
    for (size_t at = rest.find(escaped); at != std::string::npos; at = rest.find(escaped, at))
      rest.erase(at, escaped.size());
  }
  // This searches the raw markup, visible text included: a label reading "Metadata:" contains
  // "data:" and would fail.
  for (std::string_view address : {"://", "www.", "url(", "@import", "data:", "javascript:"}) {
    EXPECT_EQ(rest.find(address), std::string::npos) << address;
  }
}

}  // namespace veskar::audit_html_testing
