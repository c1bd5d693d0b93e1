// What libqpdf reads in a PDF, in plain standard types: the differential test
// compares it with our loader's objects. This header and qpdf_view.cpp are
// C++17 (see qpdf_view.cpp), so nothing of our own model appears here.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veskar::testing {

// QpdfValue: one value as qpdf holds it. Dictionaries keep their keys
// without the leading slash; a reference is an indirect object met below the
// top level of another.
struct QpdfValue {
  enum class Kind { Null, Bool, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };
  Kind kind = Kind::Null;
  bool boolean = false;
  long long integer = 0;
  std::string text;  // a real's text, a name without its slash, a string's bytes
  uint32_t number = 0;
  uint16_t generation = 0;
  std::vector<QpdfValue> items;   // an array's items, a dictionary's (or a stream's dictionary's) values
  std::vector<std::string> keys;  // a dictionary's keys, one for each of the items
  std::string data;               // a stream's raw (still encoded) data
};

struct QpdfObject {
  uint32_t number = 0;
  uint16_t generation = 0;
  QpdfValue value;
};

struct QpdfView {
  std::vector<QpdfObject> objects;  // every object qpdf lists
  std::vector<std::pair<uint32_t, uint16_t>> pages;
  QpdfValue root;         // the trailer's /Root, as a reference
  bool warnings = false;  // qpdf had to repair the file
};

// read_with_qpdf reads |bytes| with libqpdf, its warnings suppressed.
QpdfView read_with_qpdf(const std::string& label, const std::string& bytes);

}  // namespace veskar::testing
