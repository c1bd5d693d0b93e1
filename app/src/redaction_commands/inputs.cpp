/*
 * Turns the JSON arguments of the redaction commands into typed records and refuses bad input
 * before the engine starts its run. A read function finds its argument through ArgReader, writes
 * it back as compact JSON and gives that text to the matching parse function, which drives a
 * Reader over it. Regions, labels and text layers then pass through bind_replacement_labels,
 * text_layer_spec and check_engine_inputs on their way to the engine. Page indexes count from zero
 * throughout, and only messages show them counted from one. State lives in local variables alone,
 * so nothing carries over from one request to the next.
 */
#include "veskar/redaction_commands/inputs.hpp"

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "veskar/base/engine_error.hpp"
#include "veskar/base/json.hpp"
#include "veskar/base/json_record.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/page_list.hpp"
#include "veskar/qpdf/expansion.hpp"

namespace veskar {
namespace {

using json_record::Field;
using json_record::Read;
using json_record::Reader;
using json_record::take;
using json_record::take_list;

// Records nested in command arguments skip keys they do not know: the
// interface may send more than the core reads.
constexpr bool kInputsStrict = false;

Read<double> inputs_read_box_number(Reader& rd) { return rd.number(); }

// The callback receives a field's position in kFields, so the table and the switch must keep the
// same order. The default case stands for the last field: a field appended to the table without a
// case of its own would be read into reason_code.
Read<RegionInput> inputs_read_region(Reader& rd) {
  static constexpr Field kFields[] = {{"page", true},  {"x", true},      {"y", true},
                                      {"width", true}, {"height", true}, {"reason_code", true}};
  RegionInput r;
  auto given = rd.record({"struct RegionInput", kFields, kInputsStrict}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), r.page);
      case 1:
        return take(inputs_read_box_number(rd), r.x);
      case 2:
        return take(inputs_read_box_number(rd), r.y);
      case 3:
        return take(inputs_read_box_number(rd), r.width);
      case 4:
        return take(inputs_read_box_number(rd), r.height);
      default:
        return take(rd.text(), r.reason_code);
    }
  });
  if (!given) return fail(given.take_error());
  return r;
}

// Only fit may be left out. Its word is not judged here; bind_replacement_labels accepts or
// refuses it.
Read<LabelInput> inputs_read_label(Reader& rd) {
  static constexpr Field kFields[] = {{"page", true},   {"x", true},    {"y", true},   {"width", true},
                                      {"height", true}, {"text", true}, {"fit", false}};
  LabelInput l;
  auto given = rd.record({"struct LabelInput", kFields, kInputsStrict}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), l.page);
      case 1:
        return take(inputs_read_box_number(rd), l.x);
      case 2:
        return take(inputs_read_box_number(rd), l.y);
      case 3:
        return take(inputs_read_box_number(rd), l.width);
      case 4:
        return take(inputs_read_box_number(rd), l.height);
      case 5:
        return take(rd.text(), l.text);
      default:
        return take(rd.optional_text(), l.fit);
    }
  });
  if (!given) return fail(given.take_error());
  return l;
}

// The bound is tested on the parsed number, so nothing is cut down to eight bits unnoticed. 255 is
// returned; 256 and -1 are integers out of range and fail as an invalid value; 12.5 fails as an
// invalid type.
Read<uint8_t> inputs_read_u8(Reader& rd) {
  auto token = rd.cursor().peek();
  if (!token) return fail(token.take_error());
  // Looking at the token first lets a string or a list be refused by its type before any value is
  // read.
  if (*token != JsonToken::Number) return rd.invalid_type("u8");
  auto value = rd.cursor().value();
  if (!value) return fail(value.take_error());
  // The unsigned test has to come first, since a negative number read as uint64_t would wrap to a
  // huge one.
  if (value->is_number_unsigned() && value->get<uint64_t>() <= 255) return uint8_t(value->get<uint64_t>());
  if (value->is_number_integer())
    return rd.invalid(rd.cursor().last(), "invalid value: " + Reader::describe(*value) + ", expected u8");
  return rd.invalid(rd.cursor().last(), "invalid type: " + Reader::describe(*value) + ", expected u8");
}

// The digest is taken as plain text. Whether it names the candidate's bytes is decided in
// finalize_candidate, which also brings it to lower case.
Read<OcrAssertionInput> inputs_read_assertion(Reader& rd) {
  static constexpr Field kFields[] = {{"engine", true},         {"version", true},      {"lang", true},
                                      {"min_confidence", true}, {"render_scale", true}, {"candidate_sha256", true}};
  OcrAssertionInput a;
  auto given = rd.record({"struct OcrAssertionInput", kFields, kInputsStrict}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.text(), a.engine);
      case 1:
        return take(rd.text(), a.version);
      case 2:
        return take(rd.text(), a.lang);
      case 3:
        return take(inputs_read_u8(rd), a.min_confidence);
      case 4:
        return take(rd.number(), a.render_scale);
      default:
        return take(rd.text(), a.candidate_sha256);
    }
  });
  if (!given) return fail(given.take_error());
  return a;
}

// Every field is required, so one word without a coordinate fails the page that holds it and with
// it the whole layer.
Read<OcrLayerWordInput> inputs_read_word(Reader& rd) {
  static constexpr Field kFields[] = {{"x", true}, {"y", true}, {"width", true}, {"height", true}, {"text", true}};
  OcrLayerWordInput w;
  auto given = rd.record({"struct OcrLayerWordInput", kFields, kInputsStrict}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.number(), w.x);
      case 1:
        return take(rd.number(), w.y);
      case 2:
        return take(rd.number(), w.width);
      case 3:
        return take(rd.number(), w.height);
      default:
        return take(rd.text(), w.text);
    }
  });
  if (!given) return fail(given.take_error());
  return w;
}

// Words, reason and low_coverage may each be missing here, and any mix of them parses.
// text_layer_spec decides afterwards which mixes make sense.
Read<OcrLayerPageInput> inputs_read_layer_page(Reader& rd) {
  static constexpr Field kFields[] = {
      {"page", true}, {"examined", true}, {"words", false}, {"reason", false}, {"low_coverage", false}};
  OcrLayerPageInput p;
  auto given = rd.record({"struct OcrLayerPageInput", kFields, kInputsStrict}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), p.page);
      case 1:
        return take(rd.flag(), p.examined);
      case 2: {
        // Null means no words were sent, which is not the same as an empty list. An empty list
        // leaves words set but holding nothing, and text_layer_spec accepts that for an examined
        // page on which no text was found.
        auto null = rd.null();
        if (!null) return fail(null.take_error());
        if (*null) {
          p.words.reset();
          return {};
        }
        std::vector<OcrLayerWordInput> words;
        // The list is built in a local vector, so p.words is set only once every word has been
        // read.
        if (auto r = take_list(rd, words, inputs_read_word); !r) return r;
        p.words = std::move(words);
        return {};
      }
      case 3: {
        auto null = rd.null();
        if (!null) return fail(null.take_error());
        if (*null) {
          p.reason.reset();
          return {};
        }
        // The index found in kOcrPageReasonNames is cast straight to the enum, so the names must
        // stand in the order of the enumerators.
        auto index = rd.variant(kOcrPageReasonNames, "OcrPageReason");
        if (!index) return fail(index.take_error());
        p.reason = static_cast<OcrPageReason>(*index);
        return {};
      }
      default:
        return take(rd.flag(), p.low_coverage);
    }
  });
  if (!given) return fail(given.take_error());
  return p;
}

Read<OcrLayerInput> inputs_read_layer(Reader& rd) {
  static constexpr Field kFields[] = {{"asserted", true}, {"pages", true}};
  OcrLayerInput layer;
  auto given = rd.record({"struct OcrLayerInput", kFields, kInputsStrict}, [&](size_t i) -> Read<void> {
    if (i == 0) return take(inputs_read_assertion(rd), layer.asserted);
    layer.pages.clear();
    return take_list(rd, layer.pages, inputs_read_layer_page);
  });
  if (!given) return fail(given.take_error());
  return layer;
}

// inputs_parse reads one whole document with |read|; the sentence leaves out
// the position, which would point into the core's own copy of the value.
template <class T, class F>
Result<T> inputs_parse(std::string_view json, F read) {
  Reader rd(json);
  auto value = read(rd);
  if (!value) return fail(json_error_description(value.error()));
  // The value is handed out only when finish agrees as well, so a good beginning does not carry
  // the rest of the text through.
  if (auto end = rd.finish(); !end) return fail(json_error_description(end.error()));
  return std::move(value).value();
}

// The argument is already parsed inside args, but the parsers read text, so it is serialised
// again. That costs time and memory in proportion to its size, which is why the list limits are
// checked before this is called. A parse error is tied to the argument's key through args.invalid,
// while a failed lookup is passed on as it is.
template <class T, class F>
Result<T> inputs_read_argument(const ArgReader& args, std::string_view key, F parse) {
  Result<const Json*> value = args.present(key);
  if (!value) return fail(value.take_error());
  auto parsed = parse(write_json_compact(**value));
  if (!parsed) return fail(args.invalid(key, parsed.error()));
  return std::move(parsed).value();
}

// inputs_is_given: absent and null both mean the argument was not given.
bool inputs_is_given(const ArgReader& args, std::string_view key) {
  Result<const Json*> value = args.present(key);
  // The ok test must stay on the left, because a failed lookup has no pointer to follow.
  return value.ok() && !(*value)->is_null();
}

}  // namespace

// Unlike parse_label_inputs, this gives null no special meaning. An empty list parses, and the
// commands refuse it themselves; the limits on number belong to read_region_inputs.
Result<std::vector<RegionInput>> parse_region_inputs(std::string_view json) {
  return inputs_parse<std::vector<RegionInput>>(json, [](Reader& rd) -> Read<std::vector<RegionInput>> {
    std::vector<RegionInput> out;
    if (auto r = take_list(rd, out, inputs_read_region); !r) return fail(r.take_error());
    return out;
  });
}

// Null gives an empty list, so a caller that passes the text directly gets the same answer as
// read_label_inputs gives for a null argument.
Result<std::vector<LabelInput>> parse_label_inputs(std::string_view json) {
  return inputs_parse<std::vector<LabelInput>>(json, [](Reader& rd) -> Read<std::vector<LabelInput>> {
    std::vector<LabelInput> out;
    auto null = rd.null();
    if (!null) return fail(null.take_error());
    if (*null) return out;
    if (auto r = take_list(rd, out, inputs_read_label); !r) return fail(r.take_error());
    return out;
  });
}

Result<OcrLayerInput> parse_ocr_layer_input(std::string_view json) {
  return inputs_parse<OcrLayerInput>(json, inputs_read_layer);
}

namespace {

// inputs_too_many refuses a list argument of more than |most| elements
// before any is read.
Status inputs_too_many(const ArgReader& args, std::string_view key, std::string_view what) {
  Result<const Json*> value = args.present(key);
  // A missing argument or one that is not a list passes, so that the reader called next can report
  // it in its own words. A list of exactly kMaxRegionsPerRequest elements passes too.
  if (!value || !(*value)->is_array() || (*value)->size() <= kMaxRegionsPerRequest) return {};
  return fail(args.invalid(key, "the request holds " + std::to_string((*value)->size()) + " " + std::string(what) +
                                    ", more than the " + std::to_string(kMaxRegionsPerRequest) +
                                    " one request may hold; nothing was redacted"));
}

}  // namespace

// The total is checked on the parsed argument, before it is serialised and read into records. The
// count for each page has to wait until the page numbers have been read.
Result<std::vector<RegionInput>> read_region_inputs(const ArgReader& args, std::string_view key) {
  if (Status bounded = inputs_too_many(args, key, "regions"); !bounded) return fail(bounded.take_error());
  auto regions = inputs_read_argument<std::vector<RegionInput>>(args, key, parse_region_inputs);
  if (!regions) return regions;
  std::unordered_map<uint64_t, size_t> per_page;
  for (const RegionInput& r : *regions) {
    // The count already includes the current region, so a page may hold exactly kMaxRegionsPerPage
    // and the next one fails. The page named is the first to go over in the order of the request.
    if (++per_page[r.page] <= kMaxRegionsPerPage) continue;
    return fail(args.invalid(key, "page " + user_page_number(r.page) + " has more than " +
                                      std::to_string(kMaxRegionsPerPage) +
                                      " regions, the most one page may hold; nothing was redacted"));
  }
  return regions;
}

// Labels are optional, so an argument that was not given becomes an empty list and not an error.
// The same limit applies as for regions, since each label needs a region of its own.
Result<std::vector<LabelInput>> read_label_inputs(const ArgReader& args, std::string_view key) {
  if (!inputs_is_given(args, key)) return std::vector<LabelInput>();
  if (Status bounded = inputs_too_many(args, key, "labels"); !bounded) return fail(bounded.take_error());
  return inputs_read_argument<std::vector<LabelInput>>(args, key, parse_label_inputs);
}

// The layer is required: a missing argument is an error, and null goes to the record reader and is
// not taken as an empty layer.
Result<OcrLayerInput> read_ocr_layer_input(const ArgReader& args, std::string_view key) {
  return inputs_read_argument<OcrLayerInput>(args, key, parse_ocr_layer_input);
}

// Keeps three answers apart: true, false and not given. A value that is given but is not a boolean
// still fails.
Result<std::optional<bool>> read_optional_boolean(const ArgReader& args, std::string_view key) {
  if (!inputs_is_given(args, key)) return std::optional<bool>();
  auto flag = args.boolean(key);
  if (!flag) return fail(flag.take_error());
  return std::optional<bool>(*flag);
}

namespace {

// A page and a box compared as == compares them: -0 and 0 are one key (the
// ordering finds neither less); NaN is kept out by the caller.
using InputsBoxKey = std::tuple<uint64_t, double, double, double, double>;

// Regions and labels must both build their keys here, so that the numbers stand in the same places
// when the two are compared.
InputsBoxKey inputs_box_key(uint64_t page, double x, double y, double width, double height) {
  return {page, x, y, width, height};
}

}  // namespace

// Returns one LabelSpec for each label, in label order, holding the index of its region. Identical
// boxes are handed out in turn: if regions 0 and 1 share a box, the first label with that box gets
// 0, the second gets 1, and a third fails because none is left. A region without a label is no
// error here. The indexes hold only for this regions list in this order.
Result<std::vector<LabelSpec>> bind_replacement_labels(const std::vector<RegionSpec>& regions,
                                                       const std::vector<LabelInput>& labels) {
  // The regions of each exact page and box, in order, so that each label
  // finds its region without a walk over all of them. A box with a NaN
  // equals nothing, its own numbers included, and is never listed.
  std::map<InputsBoxKey, std::deque<size_t>> free_regions;
  // Walking upwards puts the lowest index at the front of each queue, which is what gives the
  // first label the first region.
  for (size_t i = 0; i < regions.size(); ++i) {
    const RegionSpec& r = regions[i];
    if (std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.width) || std::isnan(r.height)) continue;
    free_regions[inputs_box_key(r.page, r.x, r.y, r.width, r.height)].push_back(i);
  }
  std::vector<LabelSpec> out;
  out.reserve(labels.size());
  for (const LabelInput& label : labels) {
    bool fit = false;
    // No fit leaves the flag false. The match is exact, so "Shrink" is refused, and one unknown
    // word fails the whole call.
    if (label.fit) {
      if (*label.fit != "shrink") return fail("unknown replacement label fit " + *label.fit);
      fit = true;
    }
    // Exact equality: the interface echoes the region's own numbers, and a
    // tolerance could put a label over a neighbouring region.
    size_t found = regions.size();
    // A NaN is neither less nor greater than any number, so the map would take it as equal to
    // whatever stands in that place and could return another box's region. Such a label skips the
    // lookup and ends as one that matches no region.
    const bool comparable =
        !std::isnan(label.x) && !std::isnan(label.y) && !std::isnan(label.width) && !std::isnan(label.height);
    if (auto queue = comparable
                         ? free_regions.find(inputs_box_key(label.page, label.x, label.y, label.width, label.height))
                         : free_regions.end();
        queue != free_regions.end() && !queue->second.empty()) {
      found = queue->second.front();
      // Taking the index out keeps two labels from sharing a region. The emptied queue stays in
      // the map, which is why the lookup also tests for an empty one.
      queue->second.pop_front();
    }
    // regions.size() is no valid index, so it can stand for nothing found.
    if (found == regions.size()) return fail(std::string(kLabelMatchesNoRegion));
    out.push_back(LabelSpec{label.text, found, fit});
  }
  return out;
}

// A choice that was not given counts as false, as it does where prepare_candidate stores it.
EngineOptions engine_options(bool draw_box, bool preserve_metadata, std::optional<bool> remove_labels) {
  return EngineOptions{draw_box, preserve_metadata, remove_labels.value_or(false)};
}

// Accepts two shapes of page: examined, with words and no reason; or unexamined, with a reason, no
// words and low_coverage false. One page of another shape fails the whole layer, so a page never
// claims to be both read and skipped. Positions and page numbers are not checked here but in
// check_engine_inputs.
Result<TextLayerSpec> text_layer_spec(const OcrLayerInput& layer) {
  TextLayerSpec spec;
  const OcrAssertionInput& a = layer.asserted;
  spec.assertion = OcrAssertion{a.engine, a.version, a.lang, a.candidate_sha256, a.render_scale, a.min_confidence};
  spec.pages.reserve(layer.pages.size());
  for (const OcrLayerPageInput& p : layer.pages) {
    OcrPageSpec page;
    page.page = p.page;
    if (p.examined && p.words && !p.reason) {
      std::vector<OcrWord> words;
      words.reserve(p.words->size());
      for (const OcrLayerWordInput& w : *p.words) words.push_back(OcrWord{w.x, w.y, w.width, w.height, w.text});
      page.words = std::move(words);
      page.low_coverage = p.low_coverage;
    } else if (!p.examined && !p.words && p.reason && !p.low_coverage) {
      // Turns the enum back into its name, the reverse of the cast in inputs_read_layer_page, and
      // relies on the same order of the table.
      page.reason = std::string(kOcrPageReasonNames[static_cast<size_t>(*p.reason)]);
    } else {
      return fail("text-layer page " + user_page_number(p.page) + " mixes examined and unexamined fields");
    }
    spec.pages.push_back(std::move(page));
  }
  return spec;
}

namespace {

// Both numbers are shown counted from one: index 0 on page 2 reads "redaction region 1 (on page
// 3)".
std::string inputs_region_name(size_t index, const RegionSpec& r) {
  return "redaction region " + std::to_string(index + 1) + " (on page " + user_page_number(r.page) + ")";
}

}  // namespace

// Adding one to the largest index would wrap to zero, and the message would name page 0.
std::string user_page_number(uint64_t index) {
  // The last index has no 64-bit successor; its number is written out.
  return index == std::numeric_limits<uint64_t>::max() ? "18446744073709551616" : std::to_string(index + 1);
}

// Success means that no reason to refuse was found, not that the engine will accept the input.
// Several returns below give up without an error where this reader cannot see enough of the file,
// and leave the decision to the engine. The checks on the regions' numbers come first because they
// need nothing from the file.
Status check_engine_inputs(std::span<const uint8_t> input, const std::vector<RegionSpec>& regions,
                           const TextLayerSpec* layer) {
  for (size_t i = 0; i < regions.size(); ++i) {
    const RegionSpec& r = regions[i];
    // The far edges are tested as well, since two finite numbers can add up to infinity: 1e308
    // plus 1e308 does.
    const double numbers[] = {r.x, r.y, r.width, r.height, r.x + r.width, r.y + r.height};
    for (double v : numbers)
      if (!std::isfinite(v))
        return fail(inputs_region_name(i, r) +
                    " has a position or size that is not a finite number, so the area it covers is unknown; nothing "
                    "was redacted");
    // The engine would refuse such a box only after its whole run.
    if (!(r.width > 0) || !(r.height > 0))
      return fail(inputs_region_name(i, r) + " has no width or height, so it covers nothing; nothing was redacted");
  }
  // The engine reads qpdf's rewrite of the file; the core's reader, which
  // reads the file as given, decides only when it sees the whole page tree.
  // It reads the file only once the file's streams are known to expand
  // within bounds, as the engine itself does.
  if (auto measured = check_stream_expansion(input); !measured) return fail(engine_error_text(measured.error()));
  auto doc = Document::load(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  // A file this reader cannot load is not refused, because qpdf may still repair it for the
  // engine.
  if (!doc) return {};
  const PageList pages = page_list(*doc);
  // A partial list would give too low a count and refuse regions on pages that do exist.
  if (pages.incomplete) return {};
  const size_t count = pages.pages.size();
  for (size_t i = 0; i < regions.size(); ++i) {
    // With three pages, index 2 passes and index 3 is refused as page 4.
    if (regions[i].page < count) continue;
    return fail(inputs_region_name(i, regions[i]) + " lies on a page the document does not have: it has " +
                std::to_string(count) + (count == 1 ? " page" : " pages") + "; nothing was redacted");
  }
  if (layer == nullptr) return {};
  // One entry for each page in page order, so that a page index also finds its geometry.
  std::vector<std::optional<PageGeometry>> geometry;
  geometry.reserve(count);
  for (ObjectId page : pages.pages) {
    geometry.push_back(page_box_and_rotation(*doc, page));
    if (!geometry.back()) return {};  // the engine's reading may still see it
  }
  // The plan is made only to learn whether it fails, and its result is dropped. The error is
  // wrapped as an engine error so that it reads like one from the run itself.
  auto planned = plan_text_layer(*layer, regions, geometry, count);
  if (!planned) return fail(engine_error_text(EngineError::pdf(text_layer_error_text(planned.error()))));
  return {};
}

}  // namespace veskar
