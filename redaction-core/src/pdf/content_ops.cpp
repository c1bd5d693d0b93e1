#include "veskar/pdf/content_ops.hpp"

#include "veskar/base/deadline.hpp"

#include <algorithm>

#include "pdf/lexer.hpp"
#include "veskar/pdf/writer.hpp"

namespace veskar {

using pdf_detail::at_offset;
using pdf_detail::is_delim;
using pdf_detail::is_white;
using pdf_detail::Lexer;
using pdf_detail::ParseMode;
using pdf_detail::Token;
using pdf_detail::TokKind;
using pdf_detail::ValueParser;

namespace {

constexpr size_t kContentOpsGuessMax = 1024;

// is_ei_at returns true when "EI" stands at |p| as its own token preceded by
// white space.
bool is_ei_at(std::string_view d, size_t p) {
  if (p == 0 || p + 2 > d.size()) return false;
  if (!is_white(static_cast<unsigned char>(d[p - 1]))) return false;
  if (d[p] != 'E' || d[p + 1] != 'I') return false;
  if (p + 2 < d.size()) {
    unsigned char after = static_cast<unsigned char>(d[p + 2]);
    if (!is_white(after) && !is_delim(after)) return false;
  }
  return true;
}

// read_inline_image reads from after "BI" through "EI". Returns the error
// sentence on failure.
Result<ContentOp, PdfError> read_inline_image(Lexer& lex, ValueParser& parser, size_t bi_at) {
  Dictionary dict;
  Token t;
  for (;;) {
    lex.next(t);
    if (t.kind == TokKind::Word && t.word == "ID") break;
    if (t.kind != TokKind::Name) {
      return fail(PdfError::parse("inline image dictionary is malformed" + at_offset(t.start)));
    }
    std::string key = std::move(t.text);
    Token tv;
    lex.next(tv);
    if (!parser.push(tv, 1)) return fail(std::move(parser.error()));
    dict.set(key, std::move(parser.stack().back()));
    parser.stack().pop_back();
  }
  std::string_view d = lex.data();
  size_t p = lex.pos();
  // One white-space byte separates "ID" from the data.
  if (p < d.size() && is_white(static_cast<unsigned char>(d[p]))) ++p;
  size_t end = std::string_view::npos;
  size_t ei = std::string_view::npos;
  const Object* len = dict.get("L");
  if (len == nullptr) len = dict.get("Length");
  if (len != nullptr) {
    if (auto n = len->as_integer(); n && *n >= 0 && static_cast<uint64_t>(*n) <= d.size() - p) {
      size_t q = p + static_cast<size_t>(*n);
      size_t k = q;
      while (k < d.size() && is_white(static_cast<unsigned char>(d[k]))) ++k;
      if (k > q && is_ei_at(d, k)) {
        end = q;
        ei = k;
      }
    }
  }
  if (end == std::string_view::npos) {
    for (size_t k = p; k + 2 <= d.size(); ++k) {
      if (d[k] == 'E' && is_ei_at(d, k)) {
        ei = k;
        break;
      }
    }
    if (ei == std::string_view::npos) {
      return fail(PdfError::parse("inline image without EI" + at_offset(bi_at)));
    }
    end = ei - 1;  // the white space before EI is not data
    if (end < p) end = p;
  }
  ContentOp op;
  op.op = "BI";
  op.operands.push_back(Object(std::move(dict)));
  op.operands.push_back(Object::string(d.substr(p, end - p)));
  lex.set_pos(ei + 2);
  return op;
}

// kDeadlineStride: how many operations are read between looks at the clock.
constexpr size_t kDeadlineStride = 4096;

// decode runs the tokenizer; |stopped| receives the first failure. The
// operands wait on the parser's stack, so that each operation's list is
// allocated once, at its size. With |marked_only| only BDC and DP
// operations (and inline images) keep their operands.
std::vector<ContentOp> decode(std::string_view bytes, std::optional<PdfError>& stopped, bool& dangling,
                              bool marked_only) {
  std::vector<ContentOp> ops;
  // Content runs at some ten to seventy bytes an operation: a guess from
  // its size spares most pages any regrowth of the list, and the bound
  // keeps a page of images or long strings from holding much unused room.
  ops.reserve(std::min<size_t>(bytes.size() / 16, kContentOpsGuessMax));
  Lexer lex(bytes);
  ValueParser parser(lex, ParseMode::Content);
  // Content with no BDC or DP anywhere has no operands to keep for a marked
  // reading: its arrays and dictionaries are checked, not built.
  const bool discarding =
      marked_only && bytes.find("BDC") == std::string_view::npos && bytes.find("DP") == std::string_view::npos;
  parser.set_discarding(discarding);
  std::vector<Object>& operands = parser.stack();
  WorkCharge operations(WorkKind::Operations);
  Token t;
  dangling = false;
  for (;;) {
    lex.next(t);
    switch (t.kind) {
      case TokKind::End:
        dangling = !operands.empty();
        return ops;
      case TokKind::Word: {
        // Most words are operators: the first byte rules out the keywords
        // and the inline image before any comparison.
        const unsigned char c0 = static_cast<unsigned char>(t.word[0]);
        if ((c0 == 't' || c0 == 'f' || c0 == 'n') && (t.word == "true" || t.word == "false" || t.word == "null")) {
          parser.push(t, 0);
          break;
        }
        if (c0 == 'B' && t.word == "BI") {
          size_t at = t.start;
          // The image's values go above any operands on the stack.
          parser.set_discarding(false);  // an inline image keeps its dictionary
          auto img = read_inline_image(lex, parser, at);
          parser.set_discarding(discarding);
          if (!img) {
            stopped = img.take_error();
            return ops;
          }
          if (!operands.empty()) {
            stopped = PdfError::parse("operands before an inline image" + at_offset(at));
            return ops;
          }
          if (ops.size() == kMaxContentOperations) {
            stopped = content_operations_error();
            return ops;
          }
          ops.push_back(std::move(img).value());
          break;
        }
        if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.') {
          stopped = PdfError::parse("malformed number" + at_offset(t.start));
          return ops;
        }
        if (ops.size() == kMaxContentOperations) {
          stopped = content_operations_error();
          return ops;
        }
        if (ops.size() % kDeadlineStride == 0 && work_deadline_passed()) {
          stopped = content_deadline_error();
          return ops;
        }
        if (!operations.add()) {
          stopped = content_work_error();
          return ops;
        }
        // Filled in its place in the list: an operation moves only when
        // the list grows.
        ContentOp& op = ops.emplace_back();
        op.op.append(t.word);
        if (operands.empty()) {
          // nothing to take
        } else if (marked_only && t.word != "BDC" && t.word != "DP") {
          operands.clear();
        } else {
          op.operands = parser.pop_array(0);
        }
        break;
      }
      case TokKind::Error:
        stopped = PdfError::parse(t.text);
        return ops;
      case TokKind::ArrayClose:
      case TokKind::DictClose:
        stopped = PdfError::parse("unexpected token" + at_offset(t.start));
        return ops;
      default: {
        if (!parser.push(t, 0)) {
          stopped = std::move(parser.error());
          return ops;
        }
      }
    }
  }
}

// decode_strict accepts |bytes| only when it reads all of them.
Result<std::vector<ContentOp>, PdfError> decode_strict(std::string_view bytes, bool marked_only) {
  std::optional<PdfError> stopped;
  bool dangling = false;
  auto ops = decode(bytes, stopped, dangling, marked_only);
  if (stopped) return fail(std::move(*stopped));
  if (dangling) return fail(PdfError::parse("content ends with operands but no operator"));
  return ops;
}

// ends_reading is true for a failure that no reader may read past: the
// operation cap or the deadline, which hold for every reading alike.
bool ends_reading(const PdfError& e) { return content_reading_bound(e); }

bool valid_operator(std::string_view op) {
  if (op.empty()) return false;
  for (unsigned char c : op) {
    if (is_white(c) || is_delim(c)) return false;
  }
  return true;
}

}  // namespace

PdfError content_deadline_error() { return PdfError::limit("the time allowed for reading content ran out"); }

PdfError content_work_error() { return pdf_detail::work_spent_error(); }

bool content_reading_bound(const PdfError& e) {
  return e == content_operations_error() || e == content_deadline_error() || e == content_work_error();
}

PdfError content_operations_error() {
  return PdfError::limit("content holds more than " + std::to_string(kMaxContentOperations) + " operations");
}

Result<std::vector<ContentOp>, PdfError> decode_content(std::string_view bytes) { return decode_strict(bytes, false); }

Result<std::vector<ContentOp>, PdfError> decode_content_lenient(std::string_view bytes) {
  std::optional<PdfError> stopped;
  bool dangling = false;
  auto ops = decode(bytes, stopped, dangling, false);
  if (stopped && ends_reading(*stopped)) return fail(std::move(*stopped));
  return ops;
}

Result<std::vector<ContentOp>, PdfError> decode_marked_content(std::string_view bytes) {
  return decode_strict(bytes, true);
}

Result<std::vector<ContentOp>, PdfError> decode_marked_content_lenient(std::string_view bytes) {
  std::optional<PdfError> stopped;
  bool dangling = false;
  auto ops = decode(bytes, stopped, dangling, true);
  if (stopped && ends_reading(*stopped)) return fail(std::move(*stopped));
  return ops;
}

Result<std::string, PdfError> encode_content(const std::vector<ContentOp>& ops) {
  std::string out;
  for (const ContentOp& op : ops) {
    if (op.op == "BI") {
      if (op.operands.size() != 2 || op.operands[0].as_dict() == nullptr || op.operands[1].as_string() == nullptr) {
        return fail(PdfError::type("inline image operation needs a dictionary and a data string"));
      }
      out += "BI";
      for (const DictEntry& e : op.operands[0].as_dict()->entries()) {
        out.push_back(' ');
        out += format_name(e.key);
        out.push_back(' ');
        auto st = write_value(out, e.value, false);
        if (!st) return fail(st.take_error());
      }
      out += "\nID ";
      out += op.operands[1].as_string()->bytes;
      out += "\nEI\n";
      continue;
    }
    if (!valid_operator(op.op)) return fail(PdfError::type("invalid content operator '" + op.op + "'"));
    for (const Object& v : op.operands) {
      if (v.kind() == ObjectKind::Stream) return fail(PdfError::type("a stream cannot be a content operand"));
      auto st = write_value(out, v, false);
      if (!st) return fail(st.take_error());
      out.push_back(' ');
    }
    out += op.op;
    out.push_back('\n');
  }
  return out;
}

}  // namespace veskar
