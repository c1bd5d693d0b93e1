// Reads an HTML page the way a browser's tokenizer would, through python3's
// html.parser (not through anything of ours): every element with its
// attributes, its parent and the text it holds once character references are
// decoded, plus what does not belong in a page (declarations other than the
// document type, comments, processing instructions, end tags that close
// nothing open).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskar::audit_html_testing {

struct HtmlElement {
  std::string tag;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
  std::string text;  // decoded text of the element and everything inside it
  long parent = -1;  // index into HtmlPage::elements
  std::optional<std::string> attr(std::string_view name) const;
  std::string cls() const { return attr("class").value_or(""); }
};

struct HtmlPage {
  std::vector<HtmlElement> elements;
  std::vector<std::string> declarations;
  std::vector<std::string> comments;
  std::vector<std::string> instructions;
  std::vector<std::string> stray_end_tags;  // end tags with no open element to close
  std::vector<std::string> unclosed;        // elements still open at the end

  // all: the indices of the elements with |tag| (and, when given, exactly the
  // class attribute |cls|), in document order.
  std::vector<size_t> all(std::string_view tag, std::optional<std::string_view> cls = std::nullopt) const;
  // one: the text of the only such element; fails the test unless there is
  // exactly one.
  std::string one(std::string_view tag, std::optional<std::string_view> cls = std::nullopt) const;
  // children: the indices of the direct children of |parent| with |tag|.
  std::vector<size_t> children(size_t parent, std::string_view tag) const;
  // meta_rows: the (header cell, data cell) texts of the "Document" table's
  // rows; a row has one pair per header cell, joined with the data cell that
  // follows it.
  std::vector<std::pair<std::string, std::string>> meta_rows() const;
  // meta_value: the data cell of the one row whose header is |label|.
  std::optional<std::string> meta_value(std::string_view label) const;
  // meta_cell_class: the class of that data cell.
  std::optional<std::string> meta_cell_class(std::string_view label) const;
  // section_headings: the texts of every second-level heading.
  std::vector<std::string> section_headings() const;
  // section_items: the list items of the section headed |heading|.
  std::vector<std::string> section_items(std::string_view heading) const;
  // section_rows: the cells' texts of the rows of the section headed
  // |heading|, head row first.
  std::vector<std::vector<std::string>> section_rows(std::string_view heading) const;
};

// read_html_pages parses each of |htmls| with python3's html.parser, all in
// one run of python3 (its start is the dear part); a failure of the run
// fails the test.
std::vector<HtmlPage> read_html_pages(const std::vector<std::string>& htmls);

// expect_self_contained_page checks what every audit page must be: only the
// page's own elements and attributes, no script, frame, image, link or
// object, no event or address attribute, a style sheet that loads nothing,
// no address in the markup but |allowed_address| (escaped, as text), every
// element closed, one document type and nothing else.
void expect_self_contained_page(std::string_view html, const HtmlPage& page, std::string_view allowed_address);

}  // namespace veskar::audit_html_testing
