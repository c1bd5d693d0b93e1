/*
 * Searches content bytes for d0 and d1 operators, folds the read outcomes of several streams into
 * one status, and turns path shapes into point lists. The backward search asks the token test
 * about one position after another, so both follow one rule for what separates tokens. No state is
 * kept between calls, and a trimmed view points into the caller's bytes, so it must not outlive
 * them.
 */
#include "veskar/content/read.hpp"

namespace veskar {

namespace {

// The repairs' byte classes: PDF white space (space, tab, CR, LF, NUL, form
// feed) and the ten delimiters.
bool whitespace_byte(uint8_t c) { return c == 0x20 || c == 0x09 || c == 0x0D || c == 0x0A || c == 0x00 || c == 0x0C; }

bool delimiter_byte(uint8_t c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_type3_width_op_at(std::string_view bytes, size_t length, size_t position) {
  if (position + 2 > bytes.size()) return false;
  if (bytes[position] != 'd' || (bytes[position + 1] != '0' && bytes[position + 1] != '1')) return false;
  auto separates = [](char c) {
    const auto b = static_cast<uint8_t>(c);
    return whitespace_byte(b) || delimiter_byte(b);
  };
  if (position > 0 && !separates(bytes[position - 1])) return false;
  const size_t after = position + 2;
  // The end of the data separates too, be it |length| or the end of the view. In "0 0 d0" the
  // operator at 4 ends at 6 and is accepted; in "d01" a digit follows, so it is refused.
  return after >= length || after >= bytes.size() || separates(bytes[after]);
}

// Complete is neutral and the others rank Encoded, Incomplete, External, so the order of the
// streams does not matter: External with Incomplete gives Incomplete either way round.
DecodeStatus combine_decode_status(DecodeStatus so_far, DecodeStatus stream) {
  if (so_far == DecodeStatus::Complete) return stream;
  if (stream == DecodeStatus::Complete) return so_far;
  if (so_far == DecodeStatus::Encoded || stream == DecodeStatus::Encoded) return DecodeStatus::Encoded;
  if (so_far == DecodeStatus::Incomplete || stream == DecodeStatus::Incomplete) return DecodeStatus::Incomplete;
  return DecodeStatus::External;
}

std::string_view trim_trailing_whitespace(std::string_view bytes) {
  size_t end = bytes.size();
  while (end > 0 && whitespace_byte(static_cast<uint8_t>(bytes[end - 1]))) --end;
  return bytes.substr(0, end);
}

// Positions come back in descending order, the last operator first. For 6 bytes the first position
// tried is 4, the last one with two bytes left.
std::vector<size_t> width_op_repair_positions(std::string_view trimmed) {
  std::vector<size_t> found;
  if (trimmed.size() < 2) return found;
  // Walk backwards so only the last few candidates are ever looked at.
  for (size_t p = trimmed.size() - 2 + 1; p-- > 0 && found.size() < kMaxWidthOpRepairs;) {
    if (is_type3_width_op_at(trimmed, trimmed.size(), p)) found.push_back(p);
  }
  return found;
}

std::string stopped_parsing_error(size_t operations) {
  return "invalid stream: content stream stopped parsing after " + std::to_string(operations) +
         " operation(s) at a malformed token; the rest of the stream was not read";
}

std::vector<PathPoint> transform_to_points(const PathShape& shape, const Matrix& m) {
  std::vector<PathPoint> out;
  auto map = [&](double x, double y) {
    const auto p = m.apply(x, y);
    out.emplace_back(p[0], p[1]);
  };
  if (const auto* points = std::get_if<PathPoints>(&shape)) {
    for (const auto& [x, y] : points->points) map(x, y);
  } else if (const auto* r = std::get_if<PathRectangle>(&shape)) {
    map(r->x, r->y);
    map(r->x + r->width, r->y);
    map(r->x + r->width, r->y + r->height);
    map(r->x, r->y + r->height);
  } else if (const auto* curves = std::get_if<PathCurveList>(&shape)) {
    out = curves->points;
  }
  return out;
}

}  // namespace veskar
