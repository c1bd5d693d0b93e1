// Reading a certificate back as a reader would: the lines its content stream
// draws (decoded again), the lines pdftotext reads, qpdf --check and the
// page's margins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veskar::certificate_testing {

// DrawnLine: one text object of the page: its string, font, size and place.
struct DrawnLine {
  std::string text;
  bool bold = false;
  float size = 0;
  float x = 0;
  float y = 0;
};

// drawn_lines decodes the page's content stream and returns its text
// objects in order; a text object of any other shape fails the test.
std::vector<DrawnLine> drawn_lines(std::string_view pdf);

// texts_of returns the strings of |lines|.
std::vector<std::string> texts_of(const std::vector<DrawnLine>& lines);

// reader_lines returns pdftotext's words of the page joined by single spaces
// into their lines, top to bottom.
std::vector<std::string> reader_lines(std::string_view pdf);

// expect_readable_page checks that qpdf --check finds the file clean and
// that it has one page.
void expect_readable_page(std::string_view pdf);

// expect_words_within_margins checks that every word pdftotext finds lies
// between x = 72 and x = 540 and above the page's foot.
void expect_words_within_margins(std::string_view pdf);

}  // namespace veskar::certificate_testing
