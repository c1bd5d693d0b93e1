// Semantic-text stripping: the /ActualText, /Alt and /E payloads of
// dictionaries and of marked-content operands.
#include "veskar/engine/hidden.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "hidden_walks.hpp"
#include "veskar/base/digest.hpp"
#include "veskar/content/model.hpp"
#include "veskar/content/page_content_store.hpp"
#include "veskar/content/read.hpp"
#include "veskar/pdf/flate.hpp"
#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"
#include "veskar/pdf/object_walks.hpp"
#include "veskar/pdf/page_list.hpp"

namespace veskar {
namespace {

// Shared by the dictionary pass, the operand rewrite and the raw splice. A marked-content
// operation is edited only when marked_content_semantic_text flags it, so a new key has to be
// known there too.
constexpr std::array<std::string_view, 3> kSemanticKeys = {"E", "Alt", "ActualText"};

// ---- raw mode: a small reader of content bytes ------------------------------------

bool semantic_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_delim(char c) {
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
// A delimiter ends a token without any space before it: in "/Span<</Alt" the name stops at the
// first "<".
bool ends_token(char c) { return semantic_white(c) || is_delim(c); }

// RawReader reads objects of content syntax far enough to know where each
// ends. Every read returns the position just past the object, or none when
// the data ends inside it, it is malformed, or it nests deeper than the
// bound.
class RawReader {
 public:
  // Only a view is kept, so the bytes must outlive the reader.
  explicit RawReader(std::string_view data) : d_(data) {}

  // Comments count as space. The inner loop stops at the line break, which the next turn consumes
  // as white space.
  size_t skip_space(size_t p) const {
    while (p < d_.size()) {
      if (semantic_white(d_[p])) {
        ++p;
      } else if (d_[p] == '%') {
        while (p < d_.size() && d_[p] != '\n' && d_[p] != '\r') ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // Returns |p| itself when a delimiter or white space stands there, so callers have to check for
  // a token of no length.
  size_t token_end(size_t p) const {
    while (p < d_.size() && !ends_token(d_[p])) ++p;
    return p;
  }

  // |depth| is the level of the surrounding container, and only arrays and dictionaries add to it.
  // The first byte decides the kind, and what matches no opening character is read as a plain
  // token such as a number or keyword.
  std::optional<size_t> object(size_t p, size_t depth) const {
    if (p >= d_.size()) return std::nullopt;
    const char c = d_[p];
    if (c == '(') return literal(p);
    // The slash is itself a delimiter, so the search for the end starts one byte later.
    if (c == '/') return token_end(p + 1);
    if (c == '<') {
      if (p + 1 < d_.size() && d_[p + 1] == '<') return dictionary(p, depth + 1);
      const size_t close = d_.find('>', p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
    if (c == '[') return array(p, depth + 1);
    const size_t end = token_end(p);
    if (end == p) return std::nullopt;  // a stray delimiter is no value
    return end;
  }

  // dictionary reads "<< ... >>" starting at |p|; |depth| counts this level.
  std::optional<size_t> dictionary(size_t p, size_t depth) const {
    // A container exactly at the bound is still read; the next level down fails the whole read.
    // This keeps the recursion between object, dictionary and array from exhausting the stack.
    if (depth > kSemanticRawNestingMax) return std::nullopt;
    p += 2;
    for (;;) {
      p = skip_space(p);
      if (p >= d_.size()) return std::nullopt;
      if (d_.compare(p, 2, ">>") == 0) return p + 2;
      if (d_[p] != '/') return std::nullopt;
      p = token_end(p + 1);
      p = skip_space(p);
      // A key without a value, as in "<< /Alt >>", fails here: object meets ">", finds an empty
      // token and returns none.
      auto value = object(p, depth);
      if (!value) return std::nullopt;
      p = *value;
    }
  }

  std::optional<size_t> array(size_t p, size_t depth) const {
    // Arrays and dictionaries share one depth count, so mixing them does not get round the bound.
    if (depth > kSemanticRawNestingMax) return std::nullopt;
    ++p;
    for (;;) {
      p = skip_space(p);
      if (p >= d_.size()) return std::nullopt;
      if (d_[p] == ']') return p + 1;
      auto value = object(p, depth);
      if (!value) return std::nullopt;
      p = *value;
    }
  }

  // Balanced inner parentheses belong to the string and a backslash hides the byte after it. For
  // "(a(b)\)c)" the inner pair takes nesting to 1 and back to 0, the escaped ")" is skipped, and
  // the last one returns position 9.
  std::optional<size_t> literal(size_t p) const {
    size_t nesting = 0;
    for (++p; p < d_.size(); ++p) {
      const char c = d_[p];
      if (c == '\\') {
        ++p;
      } else if (c == '(') {
        ++nesting;
      } else if (c == ')') {
        if (nesting == 0) return p + 1;
        --nesting;
      }
    }
    return std::nullopt;
  }

 private:
  std::string_view d_;
};

// decoded_key returns a name's bytes with "#xx" escapes undone.
std::string decoded_key(std::string_view raw) {
  // "A#6ct" becomes "Alt", so a key spelled with escapes is still recognised. A "#" without two
  // hex digits after it is kept as an ordinary byte.
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '#' && i + 2 < raw.size()) {
      if (auto byte = hex_pair_byte(raw[i + 1], raw[i + 2])) {
        out.push_back(static_cast<char>(*byte));
        i += 2;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return out;
}

// A byte range of the content, with |end| one past the last byte.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// raw_splice cuts each string-valued /ActualText, /Alt and /E out of the
// property dictionaries of BDC and DP in |data|.
OperandStrip raw_splice(std::string_view data) {
  // Any doubt about the bytes ends in this refusal, so the caller never receives a partly spliced
  // stream. The scan does not know inline image data; strip_semantic_operands turns such content
  // away before calling.
  const OperandRefused refused{std::string(kSemanticRawSpliceReason)};
  RawReader reader(data);
  std::vector<Span> targets;
  // The dictionary that was the last thing read. Any other operand or keyword clears it, so only a
  // dictionary standing directly before BDC or DP becomes a target.
  std::optional<Span> pending;
  size_t p = reader.skip_space(0);
  while (p < data.size()) {
    const char c = data[p];
    if (c == '<' && p + 1 < data.size() && data[p + 1] == '<') {
      auto end = reader.dictionary(p, 1);
      if (!end) return refused;
      pending = Span{p, *end};
      p = *end;
    } else if (c == '<' || c == '(' || c == '/' || c == '[') {
      auto end = reader.object(p, 0);
      if (!end) return refused;
      pending.reset();
      p = *end;
    } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      p = reader.token_end(p);
      pending.reset();
    } else {
      size_t end = reader.token_end(p);
      // A stray delimiter gives an empty token, and stepping over one byte keeps the loop moving.
      if (end == p) end = p + 1;
      const std::string_view keyword = data.substr(p, end - p);
      if ((keyword == "BDC" || keyword == "DP") && pending) targets.push_back(*pending);
      pending.reset();
      p = end;
    }
    p = reader.skip_space(p);
  }

  std::vector<Span> spans;
  for (const Span& target : targets) {
    // The second pass reads the keys of each target, starting after its "<<". Only its own keys
    // are examined; a nested dictionary is skipped as one value.
    size_t q = target.begin + 2;
    for (;;) {
      q = reader.skip_space(q);
      if (q >= target.end) return refused;
      if (data.compare(q, 2, ">>") == 0) break;
      if (data[q] != '/') return refused;
      const size_t key_start = q;
      const size_t key_end = reader.token_end(q + 1);
      const std::string key = decoded_key(data.substr(q + 1, key_end - q - 1));
      q = reader.skip_space(key_end);
      auto value_end = reader.object(q, 1);
      if (!value_end) return refused;
      // A string starts with "(" or with a single "<", since "<<" opens a dictionary. Values of
      // other kinds stay even under a semantic key.
      const bool string_value = data[q] == '(' || (data[q] == '<' && (q + 1 >= data.size() || data[q + 1] != '<'));
      if (string_value && std::find(kSemanticKeys.begin(), kSemanticKeys.end(), key) != kSemanticKeys.end()) {
        // The cut runs from the key's slash to the end of its value, so "<< /MCID 3 /Alt (x) >>"
        // keeps /MCID and remains a well-formed dictionary.
        spans.push_back(Span{key_start, *value_end});
      }
      q = *value_end;
    }
  }
  // The parsed operations were flagged as holding semantic text, so finding none here means the
  // two readings disagree. That is refused rather than reported as unchanged.
  if (spans.empty()) return refused;
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // The copy below needs ranges that do not overlap; otherwise span.begin - at would wrap around
  // to a huge length.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) return refused;
  }
  std::string out;
  out.reserve(data.size());
  // |at| is the end of the last cut. With cuts 10-20 and 30-35 in 40 bytes, the pieces 0-10, 20-30
  // and 35-40 are copied, 25 bytes in all.
  size_t at = 0;
  for (const Span& span : spans) {
    out.append(data.substr(at, span.begin - at));
    at = span.end;
  }
  out.append(data.substr(at));
  return OperandRewritten{std::move(out), spans.size()};
}

// has_width_operator returns true when |data| holds a standalone d0 or d1.
bool has_width_operator(std::string_view data) {
  for (size_t p = data.find('d'); p != std::string_view::npos; p = data.find('d', p + 1)) {
    // A "d" also occurs inside other operators and strings, so each hit is checked as an operator
    // of its own, and the search moves on when it is not.
    if (p + 2 <= data.size() && is_type3_width_op_at(data, data.size(), p)) return true;
  }
  return false;
}

// semantic_may_hold_marked_dictionary is false when |content| cannot hold a
// BDC or DP operation with a dictionary operand: it has no "<<", or neither
// "BDC" nor "DP".
bool semantic_may_hold_marked_dictionary(std::string_view content) {
  // A plain byte search that may say yes wrongly, for instance when the letters stand inside a
  // string. That costs one needless parse and changes nothing in the result.
  if (content.find("<<") == std::string_view::npos) return false;
  return content.find("BDC") != std::string_view::npos || content.find("DP") != std::string_view::npos;
}

std::string id_pair_text(ObjectId id) {
  return "(" + std::to_string(id.number) + ", " + std::to_string(id.generation) + ")";
}

}  // namespace

OperandStrip strip_semantic_operands(const std::vector<ContentOp>& ops, std::optional<std::string_view> raw,
                                     std::span<const size_t> keep) {
  // Content with nothing flagged is reported unchanged before any reason to refuse is considered,
  // so an inline image alone produces no warning.
  std::vector<size_t> flagged;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (marked_content_semantic_text(ops[i])) flagged.push_back(i);
  }
  if (flagged.empty()) return OperandUnchanged{};
  // One inline image operator anywhere refuses the whole stream, in raw mode too.
  for (const ContentOp& op : ops) {
    if (op.op == "BI" || op.op == "ID" || op.op == "EI") return OperandRefused{std::string(kSemanticInlineImageReason)};
  }
  // Raw mode cuts the original bytes instead of encoding the operations again, and does not
  // consult |keep|.
  if (raw) return raw_splice(*raw);

  std::vector<ContentOp> edited = ops;
  uint64_t removed = 0;
  for (size_t i : flagged) {
    for (Object& operand : edited[i].operands) {
      Dictionary* dict = operand.as_dict();
      if (dict == nullptr) continue;
      // |keep| holds indexes into |ops| and must be in ascending order for the binary search. The
      // indexes fit the copy as well, because operations are edited but not added or removed.
      const bool kept = std::binary_search(keep.begin(), keep.end(), i);
      for (std::string_view key : kSemanticKeys) {
        // Only /ActualText can be spared; /Alt and /E go from a kept operation too.
        if (kept && key == "ActualText") continue;
        if (dict->remove(key)) ++removed;
      }
    }
  }
  // Reached when the flagged operations held nothing but spared /ActualText, in which case the
  // page is not encoded again.
  if (removed == 0) return OperandUnchanged{};
  auto bytes = encode_content(edited);
  if (!bytes) return OperandRefused{std::string(kSemanticReencodeReason)};
  return OperandRewritten{std::move(bytes).value(), removed};
}

namespace {

// kept_actual_texts returns the operations of |ops| whose /ActualText may
// stay beside the removed text of |removed|.
std::vector<size_t> kept_actual_texts(const std::vector<ContentOp>& ops, LazyNeedleMatcher& removed,
                                      MatchBudget& budget) {
  std::vector<size_t> keep;
  // Only payloads listed as tied are considered, and their order carries over into the result,
  // which strip_semantic_operands needs ascending. Any verdict other than Keep lets the text be
  // removed.
  for (size_t i : marked_semantic_payloads(ops).tied) {
    const std::string* text = marked_actual_text(ops[i]);
    if (text != nullptr && replacement_text_verdict(*text, removed, budget) == ReplacementVerdict::Keep)
      keep.push_back(i);
  }
  return keep;
}

}  // namespace

// Works in three passes over dictionaries, page contents and other content streams, adding to one
// count and one list of places where removal failed. With |removed| null, no /ActualText is
// spared.
SemanticStrip strip_semantic_text(Document& doc, LazyNeedleMatcher* removed) {
  SemanticStrip result;

  // A. Dictionaries.
  const IdSet strings = string_object_ids(doc);
  auto strip_dict = [&](Dictionary& dict) {
    for (std::string_view key : kSemanticKeys) {
      const Object* value = dict.get(key);
      if (value == nullptr) continue;
      const auto ref = value->as_reference();
      // The value must be a string or refer to a string object, because the same key may mean
      // something else in another dictionary. The ids of string objects were collected beforehand,
      // so nothing is looked up during the edit.
      if (value->as_string() != nullptr || (ref && strings.count(*ref) != 0)) {
        dict.remove(key);
        ++result.removed;
      }
    }
  };
  hidden_walks::for_each_document_dict(doc, strip_dict);

  // B. Pages.
  std::optional<ContentStreamUsers> users;
  // One budget serves all pages, so matching on an early page leaves less for later ones.
  MatchBudget budget;
  for (const auto& [number, page] : numbered_pages(doc)) {
    auto contents = doc.page_contents(page);
    if (!contents) continue;
    const DecodedStream joined = concat_page_content(ModelContentStreams{&doc}, std::span<const ObjectId>(*contents));
    // Content that cannot be read is passed over below as well; content
    // that cannot hold a marked-content operator with a dictionary written
    // in it holds nothing to strip, so it is not parsed.
    if (joined.status != DecodeStatus::Complete || !semantic_may_hold_marked_dictionary(joined.data)) continue;
    auto read = joined_content_ops(ModelContentDecoder{}, joined);
    const auto* parsed = std::get_if<ContentParsed<ContentOp>>(&read);
    if (parsed == nullptr) continue;
    std::vector<size_t> keep;
    if (removed != nullptr) keep = kept_actual_texts(parsed->operations, *removed, budget);
    OperandStrip outcome = strip_semantic_operands(parsed->operations, std::nullopt, keep);
    if (auto* rewritten = std::get_if<OperandRewritten>(&outcome)) {
      // Built at the first page that needs rewriting, so a document without such a page does not
      // pay for it, and then reused.
      if (!users) users.emplace(doc);
      // The count grows only once the new content is stored. A failed store is listed for a
      // warning instead.
      if (store_page_content(doc, page, pack_content(std::move(rewritten->bytes)), &*users)) {
        result.removed += rewritten->removed;
      } else {
        result.unremovable.push_back("page " + std::to_string(number));
      }
    } else if (auto* refused = std::get_if<OperandRefused>(&outcome)) {
      result.unremovable.push_back("page " + std::to_string(number) + ": " + refused->reason);
    }
  }

  // C. Content streams outside pages.
  for (ObjectId id : embedded_content_stream_ids(doc)) {
    Object* obj = doc.find_mut(id);
    Stream* stream = obj != nullptr ? obj->as_stream() : nullptr;
    if (stream == nullptr) continue;
    // Decoding is capped, and a stream that does not decode completely within the cap is passed
    // over.
    DecodedStream decoded = decode_stream(doc, *stream, kSemanticStreamCap);
    if (decoded.status != DecodeStatus::Complete) continue;
    auto ops = parse_content(decoded.data);
    if (!ops) continue;
    // Streams with a d0 or d1 operator, which Type3 glyph procedures use, are spliced as raw
    // bytes; the others are encoded again from their operations.
    const bool raw_mode = has_width_operator(decoded.data);
    OperandStrip outcome =
        strip_semantic_operands(ops.value(), raw_mode ? std::optional<std::string_view>(decoded.data) : std::nullopt);
    if (auto* rewritten = std::get_if<OperandRewritten>(&outcome)) {
      // The old filter entries describe the encoded bytes being replaced and would make a reader
      // decode plain content.
      stream->dict.remove("Filter");
      stream->dict.remove("DecodeParms");
      // The size is read before the next line moves the bytes away.
      stream->dict.set("Length", Object::integer(static_cast<int64_t>(rewritten->bytes.size())));
      stream->data = std::move(rewritten->bytes);
      stream->data_offset.reset();
      // Uncompressed content is still correct when compression fails.
      (void)compress_stream(*stream);
      result.removed += rewritten->removed;
    } else if (auto* refused = std::get_if<OperandRefused>(&outcome)) {
      // A refused stream has not been touched, so its semantic text is still there and the reason
      // goes into the warning.
      result.unremovable.push_back("content stream " + id_pair_text(id) +
                                   " (Form XObject, pattern, or Type3 glyph): " + refused->reason);
    }
  }
  return result;
}

// The words a replacement text stood for now read as they are drawn: a
// page printed with small capitals copies and searches in capitals where a
// region touched its words, and the person is told so rather than finding
// out from a reader.
std::string semantic_text_disclosure(uint64_t removed) {
  // The number covers values from all three passes, dictionary entries as well as operands.
  return "removed " + std::to_string(removed) +
         " accessibility/replacement-text value(s) (/ActualText, /Alt, /E) document-wide to stop redacted text "
         "surviving as semantic text — this output is no longer PDF/UA conformant and any alt text it carried is "
         "gone, including on pages you did not redact; replacement text (/ActualText) stays only where it stands "
         "for words no region touched, so other text that had it (words set in small capitals, for one) now "
         "copies and searches as it is drawn";
}

std::vector<EngineWarning> semantic_text_warnings(const SemanticStrip& strip) {
  std::vector<EngineWarning> out;
  for (const std::string& text : strip.unremovable) {
    // Each entry begins a sentence, such as "page 3: " and a reason, which the text below
    // completes. The place is named in that text, so the warning's own page field stays empty.
    out.push_back(EngineWarning{std::nullopt,
                                text + ", so its inline semantic-text payload (/ActualText, /Alt, or /E on a direct "
                                       "BDC/DP operand) could not be safely removed — verify manually",
                                EngineWarningKind::engine_semantic_text_unremovable});
  }
  return out;
}

}  // namespace veskar
