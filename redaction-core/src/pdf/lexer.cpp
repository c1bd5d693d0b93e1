#include "pdf/lexer.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace veskar::pdf_detail {

std::string at_offset(size_t pos) { return " at offset " + std::to_string(pos); }

PdfError work_spent_error() { return PdfError::limit("the work allowed for reading this file ran out"); }

static int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static void set_error(Token& tok, size_t start, std::string sentence) {
  tok.kind = TokKind::Error;
  tok.start = start;
  tok.text = std::move(sentence);
}

// kLexerWhite and kLexerRegular: is_white and is_regular as plain tables,
// for the byte loops below (a std::array's operator[] is a call of its own
// there, and the sanitizer build inlines nothing).
struct LexerByteTable {
  bool is[256];
};
constexpr LexerByteTable kLexerWhite = [] {
  LexerByteTable table{};
  for (int c = 0; c < 256; ++c) table.is[c] = is_white(static_cast<unsigned char>(c));
  return table;
}();
constexpr LexerByteTable kLexerRegular = [] {
  LexerByteTable table{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    table.is[c] = !is_white(b) && b != '(' && b != ')' && b != '<' && b != '>' && b != '[' && b != ']' && b != '{' &&
                  b != '}' && b != '/' && b != '%';
  }
  return table;
}();

// kLexerLiteralSpecial: the bytes a literal string does not simply hold.
constexpr LexerByteTable kLexerLiteralSpecial = [] {
  LexerByteTable table{};
  table.is[static_cast<unsigned char>('\\')] = true;
  table.is[static_cast<unsigned char>('(')] = true;
  table.is[static_cast<unsigned char>(')')] = true;
  table.is[static_cast<unsigned char>('\r')] = true;
  return table;
}();

void Lexer::skip_white_and_comments() {
  // A pointer and a table rather than calls per byte: content can be
  // megabytes of white space (a bomb's zeros), and the sanitizer build
  // inlines nothing.
  if (pos_ >= data_.size()) return;
  const char* const begin = data_.data();
  const char* const end = begin + data_.size();
  const char* p = begin + pos_;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (kLexerWhite.is[c]) {
      ++p;
    } else if (c == '%') {
      while (p < end && *p != '\r' && *p != '\n') ++p;
    } else {
      break;
    }
  }
  pos_ = static_cast<size_t>(p - begin);
}

void Lexer::next(Token& tok) {
  // Tokens are mostly parted by a little white space: that is skipped here,
  // and only a comment needs the full walk.
  if (pos_ < data_.size()) {
    const char* const begin = data_.data();
    const char* const end = begin + data_.size();
    const char* p = begin + pos_;
    while (p < end && kLexerWhite.is[static_cast<unsigned char>(*p)]) ++p;
    pos_ = static_cast<size_t>(p - begin);
    if (p < end && *p == '%') skip_white_and_comments();
  }
  tok.hex = false;
  tok.start = pos_;
  if (pos_ >= data_.size()) {
    tok.kind = TokKind::End;
    return;
  }
  unsigned char c = static_cast<unsigned char>(data_[pos_]);
  switch (c) {
    case '(':
      read_literal(tok);
      return;
    case '/':
      read_name(tok);
      return;
    case '[':
      ++pos_;
      tok.kind = TokKind::ArrayOpen;
      return;
    case ']':
      ++pos_;
      tok.kind = TokKind::ArrayClose;
      return;
    case '<':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
        pos_ += 2;
        tok.kind = TokKind::DictOpen;
        return;
      }
      read_hex(tok);
      return;
    case '>':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
        pos_ += 2;
        tok.kind = TokKind::DictClose;
        return;
      }
      set_error(tok, pos_, "unexpected '>'" + at_offset(pos_));
      return;
    case ')':
    case '{':
    case '}':
      set_error(tok, pos_, std::string("unexpected '") + static_cast<char>(c) + "'" + at_offset(pos_));
      return;
    default:
      read_regular(tok);
      return;
  }
}

void Lexer::read_literal(Token& tok) {
  const size_t start = pos_;
  const size_t n = data_.size();
  std::string& out = tok.text;
  out.clear();
  ++pos_;
  int depth = 1;
  while (pos_ < n) {
    // Bytes that stand for themselves are taken in runs.
    size_t run = pos_;
    while (run < n && !kLexerLiteralSpecial.is[static_cast<unsigned char>(data_[run])]) ++run;
    out.append(data_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) break;
    char c = data_[pos_++];
    if (c == '\\') {
      if (pos_ >= n) break;
      char e = data_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case '\r':
          if (pos_ < n && data_[pos_] == '\n') ++pos_;
          break;
        case '\n':
          break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && pos_ < n && data_[pos_] >= '0' && data_[pos_] <= '7'; ++k) {
              v = v * 8 + (data_[pos_++] - '0');
            }
            out.push_back(static_cast<char>(v & 0xFF));
          } else {
            out.push_back(e);  // \( \) \\ and an unknown escape stand for the byte itself
          }
      }
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        tok.kind = TokKind::String;
        tok.start = start;
        return;
      }
    } else if (c == '\r') {
      // An end of line inside a string reads as one line feed.
      if (pos_ < n && data_[pos_] == '\n') ++pos_;
      c = '\n';
    }
    out.push_back(c);
  }
  set_error(tok, start, "unterminated string" + at_offset(start));
}

void Lexer::read_hex(Token& tok) {
  const size_t start = pos_;
  const size_t n = data_.size();
  std::string& out = tok.text;
  out.clear();
  ++pos_;
  int high = -1;
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(data_[pos_++]);
    if (c == '>') {
      if (high >= 0) out.push_back(static_cast<char>(high << 4));
      tok.kind = TokKind::String;
      tok.hex = true;
      tok.start = start;
      return;
    }
    if (is_white(c)) continue;
    int v = hex_value(c);
    if (v < 0) {
      set_error(tok, start, "invalid character in hexadecimal string" + at_offset(pos_ - 1));
      return;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  set_error(tok, start, "unterminated hexadecimal string" + at_offset(start));
}

void Lexer::read_name(Token& tok) {
  const size_t start = pos_;
  const size_t n = data_.size();
  std::string& out = tok.text;
  out.clear();
  ++pos_;
  while (pos_ < n && kLexerRegular.is[static_cast<unsigned char>(data_[pos_])]) {
    char c = data_[pos_];
    if (c == '#') {
      int h = pos_ + 1 < n ? hex_value(static_cast<unsigned char>(data_[pos_ + 1])) : -1;
      int l = pos_ + 2 < n ? hex_value(static_cast<unsigned char>(data_[pos_ + 2])) : -1;
      if (h < 0 || l < 0) {
        set_error(tok, start, "invalid escape in name" + at_offset(pos_));
        return;
      }
      out.push_back(static_cast<char>((h << 4) | l));
      pos_ += 3;
      continue;
    }
    out.push_back(c);
    ++pos_;
  }
  tok.kind = TokKind::Name;
  tok.start = start;
}

// kLexerPowersOfTen: the powers of ten that a double holds exactly.
constexpr double kLexerPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// LexerNumberScan: what the pass that finds the end of a token starting
// like a number learnt of it: the sign, how many digits and points, the
// digits after the point, and (while there are at most 18 digits) their value.
struct LexerNumberScan {
  bool neg = false;
  size_t digits = 0;
  size_t dots = 0;
  size_t fraction = 0;
  uint64_t mantissa = 0;
};

// lexer_finish_number reads the number token |t| that |scan| classified:
// an optional sign, then digits with at most one decimal point and at least
// one digit. Returns false for anything else, and sets |range_error| when
// the token is a number that does not fit.
static bool lexer_finish_number(std::string_view t, const LexerNumberScan& scan, Token& tok, bool& range_error) {
  range_error = false;
  if (scan.digits == 0 || scan.dots > 1) return false;
  const std::string_view body = t.substr(t[0] == '+' || t[0] == '-' ? 1 : 0);
  const bool neg = scan.neg;
  if (scan.dots == 0) {
    uint64_t mag = 0;
    if (scan.digits <= 18) {
      mag = scan.mantissa;  // below 10^18, so it fits whatever the sign
    } else {
      auto r = std::from_chars(body.data(), body.data() + body.size(), mag);
      if (r.ec != std::errc() || (!neg && mag > static_cast<uint64_t>(INT64_MAX)) ||
          (neg && mag > static_cast<uint64_t>(INT64_MAX) + 1)) {
        range_error = true;
        return true;
      }
    }
    tok.kind = TokKind::Integer;
    tok.integer = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
  }
  double v = 0;
  if (scan.digits <= 15) {
    // Both the digits and the power of ten are exact doubles, so the one
    // division is correctly rounded: the same double as from_chars reads.
    v = static_cast<double>(scan.mantissa) / kLexerPowersOfTen[scan.fraction];
  } else {
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
      v = 0;  // underflow of a long run of zeros after the point reads as zero
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
      // from_chars rejects a lone trailing point only in odd corner cases; read "5." as 5.
      if (!body.empty() && body.back() == '.') {
        std::string_view whole = body.substr(0, body.size() - 1);
        auto r2 = std::from_chars(whole.data(), whole.data() + whole.size(), v, std::chars_format::fixed);
        if (r2.ec != std::errc()) return false;
      } else {
        return false;
      }
    }
    if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) {
      range_error = true;
      return true;
    }
  }
  float f = static_cast<float>(neg ? -v : v);
  tok.kind = TokKind::Real;
  tok.real = f;
  return true;
}

void Lexer::read_regular(Token& tok) {
  const size_t start = pos_;
  const char* const begin = data_.data();
  const char* p = begin + pos_;
  const char* const end = begin + data_.size();
  tok.start = start;
  const auto c0 = static_cast<unsigned char>(*p);
  if ((c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.') {
    // A token that starts like a number is classified, and a short one
    // read, in the pass that finds its end.
    LexerNumberScan scan;
    if (c0 == '+' || c0 == '-') {
      scan.neg = c0 == '-';
      ++p;
    }
    for (; p < end; ++p) {
      const char c = *p;
      if (c >= '0' && c <= '9') {
        ++scan.digits;
        scan.mantissa = scan.mantissa * 10 + static_cast<uint64_t>(c - '0');  // used only while digits <= 18
        if (scan.dots != 0) ++scan.fraction;
      } else if (c == '.') {
        ++scan.dots;
      } else {
        break;
      }
    }
    if (p == end || !kLexerRegular.is[static_cast<unsigned char>(*p)]) {
      pos_ = static_cast<size_t>(p - begin);
      const std::string_view t(begin + start, pos_ - start);
      bool range_error = false;
      if (lexer_finish_number(t, scan, tok, range_error)) {
        if (range_error) set_error(tok, start, "number out of range" + at_offset(start));
        return;
      }
      tok.kind = TokKind::Word;
      tok.word = t;
      return;
    }
    // Another regular byte follows: the token is a word.
  }
  while (p < end && kLexerRegular.is[static_cast<unsigned char>(*p)]) ++p;
  pos_ = static_cast<size_t>(p - begin);
  tok.kind = TokKind::Word;
  tok.word = std::string_view(begin + start, pos_ - start);
}

bool ValueParser::fail_with(PdfError e) {
  error_ = std::move(e);
  return false;
}

bool ValueParser::fail_token(const Token& tok) {
  if (tok.kind == TokKind::Error) return fail_with(PdfError::parse(tok.text));
  if (tok.kind == TokKind::End) return fail_with(PdfError::parse("unexpected end of input" + at_offset(tok.start)));
  return fail_with(PdfError::parse("unexpected token" + at_offset(tok.start)));
}

Array ValueParser::pop_array(size_t base) {
  const auto from = stack_.begin() + static_cast<std::ptrdiff_t>(base);
  Array arr(std::make_move_iterator(from), std::make_move_iterator(stack_.end()));
  stack_.erase(from, stack_.end());
  return arr;
}

bool ValueParser::afford(uint64_t n) {
  if (budget_ == nullptr || budget_->charge(n)) return true;
  return fail_with(PdfError::limit("the values read would take more memory than this read allows"));
}

// Every value read passes through here, and the helpers it runs per value
// (the stack's growth, the variant's reset, the moves of an array's
// elements) were left as calls of their own: flattening takes them in.
[[gnu::flatten]] bool ValueParser::push(Token& tok, size_t depth) {
  if (!values_.add()) return fail_with(work_spent_error());
  if (budget_ != nullptr) {
    const bool text = tok.kind == TokKind::String || tok.kind == TokKind::Name;
    if (!afford(sizeof(Object) + (text ? tok.text.size() : 0))) return false;
  }
  switch (tok.kind) {
    case TokKind::Integer: {
      int64_t v = tok.integer;
      if (mode_ == ParseMode::File && v >= 0 && v <= UINT32_MAX) {
        // Look ahead for "G R".
        size_t save = lex_.pos();
        Token t2;
        lex_.next(t2);
        if (t2.kind == TokKind::Integer && t2.integer >= 0 && t2.integer <= UINT16_MAX) {
          int64_t gen = t2.integer;
          Token t3;
          lex_.next(t3);
          if (t3.kind == TokKind::Word && t3.word == "R") {
            stack_.emplace_back().value_.emplace<ObjectId>(
                ObjectId{static_cast<uint32_t>(v), static_cast<uint16_t>(gen)});
            return true;
          }
        }
        lex_.set_pos(save);
      }
      stack_.emplace_back().value_.emplace<int64_t>(v);
      return true;
    }
    case TokKind::Real:
      stack_.emplace_back().value_.emplace<float>(tok.real);
      return true;
    // The token's bytes are moved, not copied: the lexer refills them.
    case TokKind::String:
      stack_.emplace_back().value_.emplace<PdfString>(PdfString{std::move(tok.text), tok.hex});
      return true;
    case TokKind::Name:
      stack_.emplace_back().value_.emplace<PdfName>(PdfName{std::move(tok.text)});
      return true;
    case TokKind::Word:
      if (tok.word == "true") {
        stack_.emplace_back().value_.emplace<bool>(true);
      } else if (tok.word == "false") {
        stack_.emplace_back().value_.emplace<bool>(false);
      } else if (tok.word == "null") {
        stack_.emplace_back();
      } else {
        return fail_with(
            PdfError::parse("unexpected keyword '" + std::string(tok.word.substr(0, 32)) + "'" + at_offset(tok.start)));
      }
      return true;
    case TokKind::ArrayOpen: {
      if (depth + 1 > kMaxNesting) {
        return fail_with(PdfError::limit("objects nested deeper than " + std::to_string(kMaxNesting) + " levels" +
                                         at_offset(tok.start)));
      }
      const size_t base = stack_.size();
      Token t;
      for (;;) {
        lex_.next(t);
        if (t.kind == TokKind::ArrayClose) break;
        if (t.kind == TokKind::End) {
          stack_.resize(base);
          return fail_with(PdfError::parse("unterminated array" + at_offset(tok.start)));
        }
        if (!push(t, depth + 1)) {
          stack_.resize(base);
          return false;
        }
      }
      if (discarding_) {
        stack_.resize(base);
        stack_.emplace_back();
        return true;
      }
      Array arr = pop_array(base);
      stack_.emplace_back().value_.emplace<Array>(std::move(arr));
      return true;
    }
    case TokKind::DictOpen: {
      if (depth + 1 > kMaxNesting) {
        return fail_with(PdfError::limit("objects nested deeper than " + std::to_string(kMaxNesting) + " levels" +
                                         at_offset(tok.start)));
      }
      Dictionary dict;
      Token t;
      for (;;) {
        lex_.next(t);
        if (t.kind == TokKind::DictClose) break;
        if (t.kind == TokKind::End) {
          return fail_with(PdfError::parse("unterminated dictionary" + at_offset(tok.start)));
        }
        if (t.kind != TokKind::Name) {
          if (t.kind == TokKind::Error) return fail_token(t);
          return fail_with(PdfError::parse("dictionary key is not a name" + at_offset(t.start)));
        }
        if (budget_ != nullptr && !afford(sizeof(std::string) + t.text.size())) return false;
        std::string key = std::move(t.text);
        Token tv;
        lex_.next(tv);
        if (tv.kind == TokKind::DictClose) {
          return fail_with(PdfError::parse("dictionary key without a value" + at_offset(tv.start)));
        }
        if (!push(tv, depth + 1)) return false;
        if (!discarding_) dict.set(key, std::move(stack_.back()));  // a repeated key keeps the later value
        stack_.pop_back();
      }
      if (discarding_) {
        stack_.emplace_back();
      } else {
        stack_.emplace_back().value_.emplace<Dictionary>(std::move(dict));
      }
      return true;
    }
    default:
      return fail_token(tok);
  }
}

Result<Object, PdfError> parse_value_from(Lexer& lex, Token& first, ParseMode mode, size_t depth, BuildBudget* budget) {
  ValueParser parser(lex, mode);
  parser.set_budget(budget);
  if (!parser.push(first, depth)) return fail(std::move(parser.error()));
  return std::move(parser.stack().back());
}

Result<Object, PdfError> parse_value(Lexer& lex, ParseMode mode, BuildBudget* budget) {
  Token tok;
  lex.next(tok);
  return parse_value_from(lex, tok, mode, 0, budget);
}

}  // namespace veskar::pdf_detail
