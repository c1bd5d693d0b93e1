/*
 * Finds the earlier states of an incrementally updated PDF and hands each to a visitor as a loaded
 * document, or as an empty entry where a state cannot be rebuilt. The first pass loads the bytes
 * up to each "%%EOF" before the last; the second follows the cross-reference links back from the
 * final startxref and loads the sections the first did not cover. The startxref offsets recorded
 * by the first pass let the second skip what was already reported, apart from hybrid sections.
 * Section offsets count from the "%PDF-" header, so they go through absolute() before they index
 * the bytes.
 */
#include "veskar/sign/earlier_revisions.hpp"

#include <set>
#include <string>

#include "veskar/pdf/raw_lexer.hpp"

namespace veskar {
namespace {

bool revision_is_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_token(std::string_view b, size_t p) {
  return p >= b.size() || is_pdf_white(uint8_t(b[p])) || is_pdf_delimiter(uint8_t(b[p]));
}

// parse_unsigned_decimal reads |text| (optional "+", then digits) into at
// most |max|; none for a lone sign, another character or overflow.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text, uint64_t max) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (!revision_is_digit(c)) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying so that v * 10 + d cannot pass max. With max 65535, "65536" reaches
    // v = 6553 and d = 6; (65535 - 6) / 10 is 6552, so it is refused, while a last digit of 5
    // gives 6553 and passes.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}
std::optional<uint32_t> parse_u32_decimal(std::string_view t) {
  auto v = parse_unsigned_decimal(t, UINT32_MAX);
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}
std::optional<uint16_t> parse_u16_decimal(std::string_view t) {
  auto v = parse_unsigned_decimal(t, UINT16_MAX);
  return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
}

// Returns p itself when no bare token starts there, which callers test for.
size_t bare_token_end(std::string_view b, size_t p) {
  while (!ends_token(b, p)) ++p;
  return p;
}

// ValueOrReference: the outcome of scan_value_or_reference.
struct ValueOrReference {
  enum class Kind { Value, Reference, Malformed };
  Kind kind = Kind::Malformed;
  // Half-open range in the scanned view; for a reference it runs through the R.
  size_t start = 0;
  size_t end = 0;
  uint32_t number = 0;
  uint16_t generation = 0;
};

// Tries "number generation R" first, because skip_raw_value would take the 12 of "12 0 R" as a
// complete value and leave "0 R" behind. Whatever fails the three-token test is scanned again from
// start as an ordinary value.
ValueOrReference scan_value_or_reference(std::string_view b, size_t pos) {
  const size_t start = skip_ws_comments(b, pos);
  const size_t n_end = bare_token_end(b, start);
  if (n_end > start) {
    auto number = parse_u32_decimal(b.substr(start, n_end - start));
    const size_t g = skip_ws_comments(b, n_end);
    const size_t g_end = bare_token_end(b, g);
    if (number && g_end > g) {
      auto generation = parse_u16_decimal(b.substr(g, g_end - g));
      const size_t r = skip_ws_comments(b, g_end);
      // R must be a whole token: "12 0 R/Next" is a reference, but "12 0 Rx" falls back to the
      // plain value 12.
      if (generation && r < b.size() && b[r] == 'R' && ends_token(b, r + 1)) {
        return {ValueOrReference::Kind::Reference, start, r + 1, *number, *generation};
      }
    }
  }
  const RawSkip skip = skip_raw_value(b, start);
  if (skip.kind != RawSkip::Kind::Complete) return {};
  return {ValueOrReference::Kind::Value, start, skip.end};
}

// DictEntryScan: one key of a raw dictionary and where its value lies.
struct RawEntry {
  std::string key;
  ValueOrReference value;
};

// scan_raw_dict reads the entries of the dictionary whose "<<" is at |pos|;
// none when it is malformed or cut off. |end| is set after ">>".
std::optional<std::vector<RawEntry>> scan_raw_dict(std::string_view b, size_t pos, size_t& end) {
  size_t p = skip_ws_comments(b, pos);
  if (!starts_at(b, p, "<<")) return std::nullopt;
  p += 2;
  std::vector<RawEntry> entries;
  for (;;) {
    p = skip_ws_comments(b, p);
    if (starts_at(b, p, ">>")) {
      end = p + 2;
      return entries;
    }
    auto name = scan_name_token(b, p);
    if (!name) return std::nullopt;
    auto key = unescape_name(name->raw);
    if (!key) return std::nullopt;
    ValueOrReference value = scan_value_or_reference(b, name->end);
    if (value.kind == ValueOrReference::Kind::Malformed) return std::nullopt;
    entries.push_back({std::move(*key), value});
    p = value.end;
  }
}

// Uses the last "startxref" in the text, so a file cut at an earlier "%%EOF" yields the offset of
// that revision. A keyword with no digits after it gives none.
std::optional<uint64_t> final_startxref(std::string_view bytes) {
  const size_t sx = bytes.rfind("startxref");
  if (sx == std::string_view::npos) return std::nullopt;
  const size_t p = skip_ws_comments(bytes, sx + 9);
  size_t q = p;
  while (q < bytes.size() && revision_is_digit(bytes[q])) ++q;
  return parse_unsigned_decimal(bytes.substr(p, q - p), UINT64_MAX);
}

std::optional<Document> load(std::string_view bytes) {
  auto doc = Document::load(bytes);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

const Object* lookup_object(const Document& doc, uint32_t number, uint16_t generation) {
  return doc.find(ObjectId{number, generation});
}

// The subtraction keeps header + offset from wrapping. The result may equal size: with header 10
// and size 500, offset 490 gives 500 and 491 gives none.
std::optional<size_t> absolute(size_t header, uint64_t offset, size_t size) {
  if (offset > SIZE_MAX - header || header + offset > size) return std::nullopt;
  return header + static_cast<size_t>(offset);
}

// Section: one cross-reference section of the chain.
struct Section {
  uint64_t offset = 0;
  bool linked = false;
  // Index in the chain of the section whose link first reached this one; it has a meaning only
  // when linked is true.
  size_t linked_from = 0;
};

// Unlike build_chain, treats an unreadable section as one without links.
XrefLinks section_links(std::string_view bytes, size_t header, uint64_t offset) {
  auto at = absolute(header, offset, bytes.size());
  if (!at) return {};
  return read_xref_links(bytes, *at).value_or(XrefLinks{});
}

// build_chain walks the /Prev and /XRefStm links breadth-first from the final
// startxref; none when a section is malformed or the chain grows past its
// bound.
std::optional<std::vector<Section>> build_chain(std::string_view bytes, size_t header, uint64_t start) {
  std::vector<Section> chain{{start, false, 0}};
  // Offsets already queued. A section reached twice is added once, so a /Prev loop cannot keep the
  // walk going.
  std::set<uint64_t> seen{start};
  // The vector grows inside the loop and may reallocate, so it is indexed afresh each time.
  // Section 900 with /Prev 400 and /XRefStm 700 gives 900, 400, 700, the last two with linked_from
  // 0.
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain.size() > kMaxSectionChain) return std::nullopt;
    auto at = absolute(header, chain[i].offset, bytes.size());
    if (!at) return std::nullopt;
    auto links = read_xref_links(bytes, *at);
    if (!links) return std::nullopt;
    for (const auto& link : {links->prev, links->xref_stm}) {
      if (link && seen.insert(*link).second) chain.push_back({*link, true, i});
    }
  }
  return chain;
}

// Lazily computed linearization answer shared by both halves.
class LinearizedFlag {
 public:
  // Keeps the pointer, the view and the reference, not copies, so what they refer to must outlive
  // this object.
  LinearizedFlag(const Document* final_doc, std::string_view bytes, const EofSections& eofs)
      : doc_(final_doc), bytes_(bytes), eofs_(eofs) {}
  bool get() {
    if (!known_) {
      value_ = is_linearized_file(doc_, bytes_, eofs_);
      known_ = true;
    }
    return value_;
  }

 private:
  const Document* doc_;
  std::string_view bytes_;
  const EofSections& eofs_;
  // Two plain flags, not an optional: GCC's -O2 flow analysis takes an
  // optional<bool> read after this branch for an uninitialised one.
  bool known_ = false;
  bool value_ = false;
};

// stream_length_reaches reads the dictionary at |dict_start| of a stream and
// tells whether the stream data, starting after "stream" at |keyword|, runs
// to or past the end of |prefix|.
bool stream_reaches_end(std::string_view prefix, size_t dict_start, size_t keyword, const Document& final_doc) {
  size_t dict_end = 0;
  auto entries = scan_raw_dict(prefix, dict_start, dict_end);
  if (!entries) return false;
  const RawEntry* length = nullptr;
  for (const RawEntry& e : *entries) {
    if (e.key != "Length") continue;
    // Two /Length entries leave the length undecided, so the answer is no.
    if (length != nullptr) return false;
    length = &e;
  }
  if (length == nullptr) return false;
  uint64_t n = 0;
  if (length->value.kind == ValueOrReference::Kind::Reference) {
    // An indirect length is looked up in the final document, because its object may lie beyond the
    // end of the prefix.
    const Object* obj = lookup_object(final_doc, length->value.number, length->value.generation);
    if (obj == nullptr || !obj->as_integer() || *obj->as_integer() < 0) return false;
    n = static_cast<uint64_t>(*obj->as_integer());
  } else {
    auto v =
        parse_unsigned_decimal(prefix.substr(length->value.start, length->value.end - length->value.start), UINT64_MAX);
    if (!v) return false;
    n = *v;
  }
  // Data begins after the six letters of "stream" and an optional CR, LF or CR LF. With data at
  // 900 in a prefix of 1000 bytes, a length of 100 or more reaches the end.
  size_t data = keyword + 6;
  if (data < prefix.size() && prefix[data] == '\r') ++data;
  if (data < prefix.size() && prefix[data] == '\n') ++data;
  return n >= prefix.size() - data;
}

// marker_straddles_object tells whether the "%%EOF" that ends |prefix| lies
// inside an object the final document's cross-reference table confirms.
bool marker_straddles_object(std::string_view prefix, size_t header, const Document& final_doc) {
  std::vector<ObjHeader> kept;
  for (const ObjHeader& h : find_obj_headers(prefix)) {
    if (h.offset < header) continue;
    const auto entry = final_doc.xref().find(h.number);
    if (entry == final_doc.xref().end() || entry->second.kind != XrefEntry::Kind::InUse) continue;
    // Text that merely looks like an object header, for instance in stream data, is dropped unless
    // the final table has that number in use with the same generation and offset. Table offsets
    // count from the header, hence the subtraction.
    if (entry->second.generation != h.generation || entry->second.offset != h.offset - header) continue;
    kept.push_back(h);
  }
  if (kept.empty()) return false;
  const ObjHeader last = kept.back();
  auto parsed = parse_obj_header(prefix.substr(last.offset));
  if (!parsed) return false;
  const size_t value_start = last.offset + parsed->end;
  const RawSkip value = skip_raw_value(prefix, value_start);
  bool straddles = false;
  // The prefix ends inside the value, as in "7 0 obj << /A 1 %%EOF".
  if (value.kind == RawSkip::Kind::Incomplete) {
    straddles = true;
  } else if (value.kind == RawSkip::Kind::Complete) {
    const size_t after = skip_ws_comments(prefix, value.end);
    // The lexer skips "%%EOF" as a comment, so nothing left after a complete value means that the
    // marker came before any endobj or stream keyword.
    if (after >= prefix.size()) {
      straddles = true;
    } else {
      size_t k = value.end;
      while (k < prefix.size() && is_pdf_white(uint8_t(prefix[k]))) ++k;
      if (starts_at(prefix, k, "stream")) straddles = stream_reaches_end(prefix, value_start, k, final_doc);
    }
  }
  if (!straddles) return false;
  // The last kept object holds the marker; the bytes before it must still pass is_plain_structure
  // against the confirmed headers.
  return is_plain_structure(prefix.substr(0, last.offset), kept);
}

bool is_trailer_key(std::string_view k) {
  static const char* keys[] = {"Size", "Prev", "Root",  "Info",   "ID",          "Encrypt",
                               "Type", "W",    "Index", "Filter", "DecodeParms", "Length"};
  for (const char* key : keys) {
    if (k == key) return true;
  }
  return false;
}
bool is_decode_parms_key(std::string_view k) {
  return k == "Predictor" || k == "Columns" || k == "Colors" || k == "BitsPerComponent" || k == "EarlyChange";
}

// plain_linearization_section tells whether the section at |at| is a plain
// trailer or cross-reference stream dictionary of the kind a linearized
// file's main section has.
bool plain_linearization_section(std::string_view b, size_t at) {
  size_t p = skip_ws_comments(b, at);
  if (starts_at(b, p, "xref")) {
    const XrefTableSkip table = skip_xref_table(b, p + 4);
    if (!table.ok) return false;
    p = skip_ws_comments(b, table.end);
    if (!starts_at(b, p, "trailer")) return false;
    p += 7;
  } else {
    // The clamp matters because substr throws when its start lies past the end.
    auto h = parse_obj_header(b.substr(std::min(p, b.size())));
    if (!h) return false;
    p += h->end;
  }
  size_t end = 0;
  auto entries = scan_raw_dict(b, p, end);
  if (!entries) return false;
  for (const RawEntry& e : *entries) {
    // Works as an allow-list: one other key, such as /XRefStm, makes the section not plain.
    if (!is_trailer_key(e.key)) return false;
    const std::string_view text = b.substr(e.value.start, e.value.end - e.value.start);
    if (e.key != "DecodeParms") {
      // A nested dictionary could carry keys this loop never sees, so "<<" in the raw text refuses
      // the section. /Encrypt passes as a reference but not inline.
      if (text.find("<<") != std::string_view::npos) return false;
      continue;
    }
    size_t parms_end = 0;
    // Must be one direct dictionary; an array or a reference does not start with "<<" and fails
    // here.
    auto parms = scan_raw_dict(b, e.value.start, parms_end);
    if (!parms) return false;
    for (const RawEntry& pe : *parms) {
      if (!is_decode_parms_key(pe.key) || pe.value.kind != ValueOrReference::Kind::Value) return false;
      const std::string_view digits = b.substr(pe.value.start, pe.value.end - pe.value.start);
      if (digits.empty()) return false;
      for (char c : digits) {
        if (!revision_is_digit(c)) return false;
      }
    }
  }
  return true;
}

// declared_numbers returns the object numbers the cross-reference stream at
// |at| declares through /Index (or /Size); none when that cannot be read
// within the bounds.
std::optional<std::vector<uint32_t>> declared_numbers(std::string_view b, size_t at) {
  const size_t p = skip_ws_comments(b, at);
  auto h = parse_obj_header(b.substr(std::min(p, b.size())));
  if (!h) return std::nullopt;
  size_t end = 0;
  auto entries = scan_raw_dict(b, p + h->end, end);
  if (!entries) return std::nullopt;
  const RawEntry* index = nullptr;
  const RawEntry* size = nullptr;
  for (const RawEntry& e : *entries) {
    if (e.key == "Index") index = &e;
    if (e.key == "Size") size = &e;
  }
  // Holds first number and count in turn. An /Index of "[0 3 10 2]" leads to the numbers 0, 1, 2,
  // 10, 11; without /Index, a /Size of 5 gives the pair 0 and 5.
  std::vector<uint64_t> pairs;
  if (index != nullptr) {
    std::string_view text = b.substr(index->value.start, index->value.end - index->value.start);
    size_t q = 0;
    for (;;) {
      q = skip_ws_comments(text, q);
      if (q >= text.size()) break;
      if (text[q] == '[' || text[q] == ']') {
        ++q;
        continue;
      }
      const size_t e = bare_token_end(text, q);
      if (e == q) return std::nullopt;
      // An indirect /Index such as "5 0 R" ends here, as R is not a number.
      auto v = parse_unsigned_decimal(text.substr(q, e - q), UINT64_MAX);
      if (!v) return std::nullopt;
      pairs.push_back(*v);
      q = e;
    }
    if (pairs.size() % 2 != 0) return std::nullopt;
  } else if (size != nullptr) {
    auto v = parse_unsigned_decimal(b.substr(size->value.start, size->value.end - size->value.start), UINT64_MAX);
    if (!v) return std::nullopt;
    pairs = {0, *v};
  } else {
    return std::nullopt;
  }
  std::vector<uint32_t> numbers;
  uint64_t total = 0;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const uint64_t first = pairs[i], count = pairs[i + 1];
    // Both limits are tested before the range is expanded, so a huge count in the file cannot
    // force a huge allocation.
    if (count > kMaxXrefStreamRange) return std::nullopt;
    total += count;
    if (total > kMaxXrefStreamDeclared) return std::nullopt;
    // Tests the last number, first + count - 1, without overflow: first 4294967295 is accepted
    // with count 1 and refused with count 2.
    if (count > 0 && (first > UINT32_MAX || count - 1 > UINT32_MAX - first)) return std::nullopt;
    for (uint64_t k = 0; k < count; ++k) numbers.push_back(static_cast<uint32_t>(first + k));
  }
  return numbers;
}

bool same_entry(const Document& a, const Document& b, uint32_t number) {
  const auto ea = a.xref().find(number);
  const auto eb = b.xref().find(number);
  const bool has_a = ea != a.xref().end(), has_b = eb != b.xref().end();
  // A number missing from both tables agrees; a number in only one does not.
  if (!has_a || !has_b) return has_a == has_b;
  const XrefEntry& x = ea->second;
  const XrefEntry& y = eb->second;
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case XrefEntry::Kind::Free:
      return true;
    case XrefEntry::Kind::InUse:
      return x.offset == y.offset && x.generation == y.generation;
    case XrefEntry::Kind::Compressed:
      return x.container == y.container && x.index == y.index;
  }
  return false;
}

// Loading starts from the last startxref, so the appended one selects the given section while all
// earlier bytes keep their offsets. The offset is written as counted from the header.
std::string with_fresh_startxref(std::string_view bytes, uint64_t offset) {
  std::string out(bytes);
  out += "\nstartxref\n" + std::to_string(offset) + "\n%%EOF\n";
  return out;
}

// RevisionFeed hands each revision to the visitor as soon as it is made, so
// that no more than one is held at a time, and remembers a visitor that
// asked to stop.
class RevisionFeed {
 public:
  explicit RevisionFeed(const RevisionVisitor& visit) : visit_(visit) {}
  // Entries pushed after a stop are dropped, so callers may test stopped() when it suits them. The
  // visitor gets the local entry by reference and may move from it.
  void push_back(RevisionEntry entry) {
    if (!stopped_ && !visit_(entry)) stopped_ = true;
  }
  bool stopped() const { return stopped_; }

 private:
  const RevisionVisitor& visit_;
  bool stopped_ = false;
};

void reconstruct_section_revisions(std::string_view bytes, const Document* final_doc,
                                   const std::optional<std::vector<Section>>& chain,
                                   const std::set<uint64_t>& represented, size_t header, const EofSections& eofs,
                                   LinearizedFlag& linearized, RevisionFeed& out) {
  if (final_doc == nullptr) return;
  // The final document loads but its chain could not be followed; one empty entry stands for
  // whatever the chain would have shown.
  if (!chain) {
    out.push_back({});
    return;
  }
  // Link targets are gathered over the entire chain first, so that the loop can tell a stream that
  // only supplements a hybrid table from a section that is a revision in its own right.
  std::set<uint64_t> prev_set, stm_set;
  for (const Section& s : *chain) {
    const XrefLinks links = section_links(bytes, header, s.offset);
    if (links.prev) prev_set.insert(*links.prev);
    if (links.xref_stm) stm_set.insert(*links.xref_stm);
  }
  size_t appended = 0;
  // Index 0 is the section of the final startxref, the current state, so it is not an earlier
  // revision.
  for (size_t i = 1; i < chain->size() && !out.stopped(); ++i) {
    const Section& s = (*chain)[i];
    if (stm_set.count(s.offset) != 0 && prev_set.count(s.offset) == 0) continue;
    const XrefLinks links = section_links(bytes, header, s.offset);
    const bool is_represented = represented.count(s.offset) != 0;
    // A hybrid section goes on even if the first pass loaded it, since its table and stream still
    // have to be compared.
    if (is_represented && !links.xref_stm) continue;
    // In a linearized file the first-page section near the front links to the main section; both
    // belong to one revision, so the target is skipped. linearized.get() stands last so that it
    // runs only when the other tests hold.
    if (s.linked && !eofs.ends.empty() && !links.xref_stm) {
      const uint64_t linker = (*chain)[s.linked_from].offset;
      auto linker_at = absolute(header, linker, bytes.size());
      auto at = absolute(header, s.offset, bytes.size());
      if (linker_at && at && *linker_at < eofs.ends.front() && plain_linearization_section(bytes, *at) &&
          linearized.get()) {
        continue;
      }
    }
    // At the cap one empty entry stands for the remaining sections. The test runs once per
    // section, and a hybrid one can count twice.
    if (appended >= kMaxSectionRevisions) {
      out.push_back({});
      return;
    }
    if (!links.xref_stm) {
      out.push_back({load(with_fresh_startxref(bytes, s.offset))});
      ++appended;
      continue;
    }
    if (!is_represented) {
      out.push_back({load(with_fresh_startxref(bytes, s.offset))});
      ++appended;
    }
    // A hybrid section: its classic table read together with its
    // cross-reference stream must say what the stream alone says for every
    // object the stream declares.
    std::string a(bytes);
    a += "\n";
    // Position of the "xref" appended next, past the newline: 1001 for 1000 bytes and header 0.
    // The new table lists only free object 0, so the objects come from the sections its /Prev and
    // /XRefStm name.
    const uint64_t xref_at = a.size() >= header ? a.size() - header : 0;
    a += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Prev " + std::to_string(s.offset) + " /XRefStm " +
         std::to_string(*links.xref_stm) + " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    const std::string b = with_fresh_startxref(bytes, *links.xref_stm);
    std::optional<std::vector<uint32_t>> declared;
    if (auto stm_at = absolute(header, *links.xref_stm, bytes.size()); stm_at) {
      declared = declared_numbers(bytes, *stm_at);
    }
    std::optional<Document> doc_a = load(a);
    std::optional<Document> doc_b = load(b);
    ++appended;
    if (!doc_a || !doc_b || !declared) {
      out.push_back({});
      continue;
    }
    bool agree = true;
    for (uint32_t n : *declared) {
      if (!same_entry(*doc_a, *doc_b, n)) {
        agree = false;
        break;
      }
    }
    if (agree)
      out.push_back({std::move(doc_a)});
    else
      out.push_back({});
  }
}

}  // namespace

// Walks tokens with an explicit stack instead of recursion, so deep nesting does not use up the
// call stack. It checks that brackets balance, not that dictionary keys pair with values. The
// value is complete once the stack is empty after a token.
RawSkip skip_raw_value(std::string_view b, size_t pos) {
  using K = RawSkip::Kind;
  std::vector<char> stack;  // '<' for a dictionary, '[' for an array
  size_t p = pos;
  for (;;) {
    p = skip_ws_comments(b, p);
    if (p >= b.size()) return {K::Incomplete};
    const char c = b[p];
    if (c == '(') {
      size_t depth = 1;
      ++p;
      while (p < b.size() && depth > 0) {
        if (b[p] == '\\') {
          // Steps over the escaped character, so "\)" does not close the string. p may pass the
          // end here; the loop then stops with depth above 0 and the result is Incomplete.
          p += 2;
          continue;
        }
        if (b[p] == '(')
          ++depth;
        else if (b[p] == ')')
          --depth;
        ++p;
      }
      if (depth > 0) return {K::Incomplete};
    } else if (c == '<' && starts_at(b, p, "<<")) {
      stack.push_back('<');
      p += 2;
      continue;
    } else if (c == '<') {
      const size_t close = b.find('>', p + 1);
      if (close == std::string_view::npos) return {K::Incomplete};
      p = close + 1;
    } else if (c == '>') {
      if (!starts_at(b, p, ">>") || stack.empty() || stack.back() != '<') {
        // A single ">" as the last byte inside a dictionary may be half of a cut ">>", so it
        // counts as Incomplete.
        return p + 1 >= b.size() && !stack.empty() && stack.back() == '<' ? RawSkip{K::Incomplete} : RawSkip{};
      }
      stack.pop_back();
      p += 2;
    } else if (c == '[') {
      stack.push_back('[');
      ++p;
      continue;
    } else if (c == ']') {
      if (stack.empty() || stack.back() != '[') return {};
      stack.pop_back();
      ++p;
    } else if (c == '{' || c == '}' || c == ')') {
      return {};
    } else {
      const size_t start = p;
      if (c == '/') ++p;
      p = bare_token_end(b, p);
      // A bare token touching the end may have been cut, so "12" is Incomplete while "12 " is
      // Complete. A name is accepted as it stands.
      if (p >= b.size() && stack.empty() && c != '/') return {K::Incomplete};
      if (p == start) return {};
    }
    if (stack.empty()) return {K::Complete, p};
  }
}

void visit_earlier_revisions(std::string_view bytes, const RevisionVisitor& visit) {
  RevisionFeed out(visit);
  const EofSections eofs = find_eof_markers(bytes);
  const std::optional<Document> final_doc = load(bytes);
  const size_t header_at = bytes.find("%PDF-");
  const bool has_header = header_at != std::string_view::npos;
  const size_t header = has_header ? header_at : 0;

  std::optional<std::vector<Section>> chain;
  if (has_header && final_doc) {
    // The chain stays unset without a header, a loadable final document or a usable startxref. The
    // second pass then reports one empty entry or, with no final document, nothing.
    if (auto start = final_startxref(bytes); start) chain = build_chain(bytes, header, *start);
  }
  LinearizedFlag linearized(final_doc ? &*final_doc : nullptr, bytes, eofs);

  std::set<uint64_t> represented;
  // The last marker closes the current file, so three markers give two prefixes to try.
  const size_t markers = eofs.ends.empty() ? 0 : eofs.ends.size() - 1;
  for (size_t i = 0; i < markers && i < kMaxPrefixRevisions && !out.stopped(); ++i) {
    const std::string_view prefix = bytes.substr(0, eofs.ends[i]);
    if (auto doc = load(prefix); doc) {
      // Only prefixes that load are recorded, so a section whose prefix failed is still tried by
      // the second pass.
      if (auto sx = final_startxref(prefix); sx) represented.insert(*sx);
      out.push_back({std::move(doc)});
      continue;
    }
    // The first "%%EOF" of a linearized file ends its first-page part, which need not load alone
    // and is not a revision.
    if (i == 0 && linearized.get()) continue;
    if (chain && final_doc && has_header && marker_straddles_object(prefix, header, *final_doc)) continue;
    out.push_back({});
  }
  // One empty entry stands for all markers beyond the limit.
  if (markers > kMaxPrefixRevisions) out.push_back({});
  if (out.stopped()) return;

  reconstruct_section_revisions(bytes, final_doc ? &*final_doc : nullptr, chain, represented, header, eofs, linearized,
                                out);
}

// Holds all loaded revisions at once, unlike the visitor form, so memory grows with their number.
std::vector<RevisionEntry> list_earlier_revisions(std::string_view bytes) {
  std::vector<RevisionEntry> out;
  visit_earlier_revisions(bytes, [&](RevisionEntry& entry) {
    out.push_back(std::move(entry));
    return true;
  });
  return out;
}

}  // namespace veskar
