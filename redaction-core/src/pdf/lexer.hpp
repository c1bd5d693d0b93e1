// Tokenizer and direct-object parser shared by the loader, the object-stream
// reader and the content decoder. Internal to the object model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veskar/base/result.hpp"
#include "veskar/base/work_meter.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar::pdf_detail {

constexpr bool is_white(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool is_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
inline bool is_regular(unsigned char c) { return !is_white(c) && !is_delim(c); }

enum class TokKind {
  End,
  Integer,
  Real,
  String,
  Name,
  ArrayOpen,
  ArrayClose,
  DictOpen,
  DictClose,
  Word,  // any other regular token: keywords and content operators
  Error,
};

struct Token {
  TokKind kind = TokKind::End;
  size_t start = 0;  // offset of the token's first byte
  int64_t integer = 0;
  float real = 0;
  std::string text;       // string bytes, name bytes, or the error sentence
  std::string_view word;  // the token's bytes for Word
  bool hex = false;
};

// Lexer: reads tokens from |data| starting at |pos|. It never reads past the
// end; malformed input gives an Error token whose text says what and where.
class Lexer {
 public:
  explicit Lexer(std::string_view data, size_t pos = 0) : data_(data), pos_(pos) {}

  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  std::string_view data() const { return data_; }

  void skip_white_and_comments();
  // next reads one token (after white space and comments).
  void next(Token& tok);

 private:
  void read_literal(Token& tok);
  void read_hex(Token& tok);
  void read_name(Token& tok);
  void read_regular(Token& tok);

  std::string_view data_;
  size_t pos_;
};

// ParseMode: objects of files may hold references; content operands may not.
enum class ParseMode { File, Content };

// BuildBudget: the bytes of values a reader may still build, charged as
// each value is parsed (the value itself, and the bytes of a string, name
// or dictionary key), before it is held. Spent once a charge does not fit.
struct BuildBudget {
  uint64_t left = 0;
  bool spent = false;
  bool charge(uint64_t n) {
    if (spent || n > left) {
      spent = true;
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
};

// ValueParser reads values from one lexer onto a stack of its own. The
// elements of an array wait on that stack until the array closes, so that
// each array is allocated once, at its final size, however long it is; a
// parser kept for many values (a content stream's operands) reuses the
// stack's storage throughout.
class ValueParser {
 public:
  ValueParser(Lexer& lex, ParseMode mode) : lex_(lex), mode_(mode) {}

  // push reads one value whose first token is |first| (already read by the
  // lexer) and pushes it onto the stack. In File mode "N G R" becomes a
  // reference. Depth counts enclosing arrays and dictionaries (0 for a
  // top-level value). On failure it returns false, error() says why, and
  // the stack is as it was.
  bool push(Token& first, size_t depth);

  // While discarding, arrays and dictionaries are read and checked as ever
  // but pushed as null: for a reader that drops the values it reads.
  void set_discarding(bool discarding) { discarding_ = discarding; }
  // With a budget, every value read is charged to it, and a value that does
  // not fit fails with a Limit error.
  void set_budget(BuildBudget* budget) { budget_ = budget; }

  std::vector<Object>& stack() { return stack_; }
  PdfError& error() { return error_; }
  // pop_array moves the values above |base| into an array of their own and
  // pops them.
  Array pop_array(size_t base);

 private:
  bool fail_with(PdfError e);
  bool fail_token(const Token& tok);
  // afford charges |n| bytes to the budget, if any; false (with the error
  // set) when they do not fit.
  bool afford(uint64_t n);

  Lexer& lex_;
  ParseMode mode_;
  std::vector<Object> stack_;
  PdfError error_;
  bool discarding_ = false;
  BuildBudget* budget_ = nullptr;
  // Every value read is charged to the calling thread's work meter.
  WorkCharge values_{WorkKind::Values};
};

// work_spent_error returns the Limit error of a reading the calling thread's
// work meter ended.
PdfError work_spent_error();

// parse_value_from reads one value whose first token is |first| (already read
// by |lex|); see ValueParser::push.
Result<Object, PdfError> parse_value_from(Lexer& lex, Token& first, ParseMode mode, size_t depth,
                                          BuildBudget* budget = nullptr);

// parse_value reads the next value from |lex|, charging |budget| when given.
Result<Object, PdfError> parse_value(Lexer& lex, ParseMode mode, BuildBudget* budget = nullptr);

// at_offset_text returns " at offset N" for messages.
std::string at_offset(size_t pos);

}  // namespace veskar::pdf_detail
