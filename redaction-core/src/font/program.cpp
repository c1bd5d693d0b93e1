#include "veskar/font_program.hpp"

#include "veskar/inflate.hpp"
#include "veskar/object_helpers.hpp"

namespace veskar {
namespace {

uint32_t be16(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 8) | static_cast<uint8_t>(d[at + 1]);
}

uint32_t be32(std::string_view d, size_t at) {
  return (be16(d, at) << 16) | be16(d, at + 2);
}

bool ps_whitespace(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool ps_delimiter(char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

}  // namespace

const Object* font_file_stream(const Document& doc, const Dictionary& font, std::string_view key) {
  const Dictionary* descriptor = resolve_dict(doc, font.get("FontDescriptor"));
  if (descriptor == nullptr) return nullptr;
  const Object* program = resolve_object(doc, descriptor->get(key));
  if (program == nullptr || program->as_stream() == nullptr) return nullptr;
  return program;
}

std::optional<std::string> decode_font_program(const Document& doc, const Object& stream) {
  const Stream* s = stream.as_stream();
  if (s == nullptr) return std::nullopt;
  DecodedStream decoded = decode_stream(doc, *s, kFontProgramCap);
  if (decoded.status != DecodeStatus::Complete) return std::nullopt;
  return std::move(decoded.data);
}

std::optional<std::pair<size_t, size_t>> sfnt_table(std::string_view program, std::string_view tag) {
  if (program.size() < 12 || tag.size() != 4) return std::nullopt;
  if (program.substr(0, 4) != std::string_view("\x00\x01\x00\x00", 4) && program.substr(0, 4) != "true") {
    return std::nullopt;
  }
  const uint32_t tables = be16(program, 4);
  if (tables < 1 || tables > kMaxSfntTables || program.size() < 12 + 16 * static_cast<size_t>(tables)) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * static_cast<size_t>(i);
    if (program.substr(record, 4) != tag) continue;
    const uint64_t offset = be32(program, record + 8);
    const uint64_t length = be32(program, record + 12);
    if (offset + length > program.size()) return std::nullopt;
    return std::make_pair(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> type1_clear_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (ps_whitespace(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '(') {
      size_t depth = 1;
      ++i;
      while (i < n && depth > 0) {
        if (text[i] == '\\') {
          i += 2;
          continue;
        }
        if (text[i] == '(') ++depth;
        if (text[i] == ')') --depth;
        ++i;
      }
      if (depth > 0) return std::nullopt;
      tokens.emplace_back("()");
    } else if (c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
      tokens.emplace_back(1, c);
      ++i;
    } else {
      const size_t start = i;
      ++i;  // a leading "/" belongs to the token
      while (i < n && !ps_whitespace(text[i]) && !ps_delimiter(text[i])) ++i;
      std::string_view token = text.substr(start, i - start);
      if (token == "eexec") return tokens;
      tokens.emplace_back(token);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> postscript_integer(std::string_view token) {
  auto digits_value = [](std::string_view digits, int base) -> std::optional<int64_t> {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'z') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'Z') {
        d = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      if (d >= base) return std::nullopt;
      if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, d, &value)) {
        return std::nullopt;
      }
    }
    return value;
  };
  if (const size_t hash = token.find('#'); hash != std::string_view::npos) {
    const auto base = digits_value(token.substr(0, hash), 10);
    if (!base || *base < 2 || *base > 36) return std::nullopt;
    return digits_value(token.substr(hash + 1), static_cast<int>(*base));
  }
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  return digits_value(token, 10);
}

std::optional<std::vector<std::string>> ModelFontProgramReaders::type1_clear_tokens(std::string_view clear_text) const {
  return veskar::type1_clear_tokens(clear_text);
}

std::optional<int64_t> ModelFontProgramReaders::postscript_integer(std::string_view token) const {
  return veskar::postscript_integer(token);
}

std::optional<std::pair<size_t, size_t>> ModelFontProgramReaders::sfnt_table(std::string_view program,
                                                                              std::string_view tag) const {
  return veskar::sfnt_table(program, tag);
}

}  // namespace veskar
