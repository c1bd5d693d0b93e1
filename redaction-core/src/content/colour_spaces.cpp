/*
 * Reads PDF colour spaces, tint functions and axial shadings out of a document and turns colour
 * components into RGB values from 0 to 1. Reading comes first: read_space and read_tint_function
 * build trees of ColourSpaceEval and TintFunction and check their sizes and nesting.
 * evaluate_colour and evaluate_tint rely on those checks when they index into the trees. A
 * definition that is malformed or not supported gives a null pointer or an empty optional, which
 * callers must take as "colour unknown". shading_colour_range joins both halves by sampling a
 * shading along its axis.
 */
#include "veskar/content/colour_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "veskar/pdf/inflate.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {

namespace {

// Definitions reach each other (Indexed over Separation over ICCBased, a
// stitching function of stitching functions); this bounds how deep.
constexpr int kMaxColourDepth = 8;
// This comes to 4096 bytes. A full table of 256 entries over a four-component base needs 1024.
constexpr size_t kMaxIndexedLookup = 256 * 4 * 4;
constexpr size_t kMaxTintParts = 64;

// All or nothing: one element that is no finite number discards the whole array, so callers can
// compute with the result without testing for NaN. min_size is only a lower bound; callers that
// need an exact count test it themselves.
std::optional<std::vector<double>> colour_numbers(const Document& doc, const Object* value, size_t min_size = 0) {
  const Array* a = resolve_array(doc, value);
  if (a == nullptr || a->size() < min_size || a->size() > 64) return std::nullopt;
  std::vector<double> out;
  for (const Object& element : *a) {
    const std::optional<double> n = resolve_number(doc, &element);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::shared_ptr<const ColourSpaceEval> made_space(ColourSpaceEval::Kind kind, size_t components) {
  auto space = std::make_shared<ColourSpaceEval>();
  space->kind = kind;
  space->components = components;
  return space;
}

// Calculator programs are run within these bounds; beyond them the
// function is not evaluated.
constexpr size_t kMaxCalcStack = 100;
// Counted over the whole run, nested blocks included, because they run on the same CalcRun.
constexpr size_t kMaxCalcSteps = 10000;
constexpr int kMaxCalcNesting = 32;
constexpr size_t kMaxCalcBytes = 65536;

bool calc_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// parse_calc_block reads items up to the brace that closes the block (the
// end of the text for the outermost one); none when malformed.
std::optional<std::vector<CalcItem>> parse_calc_block(std::string_view text, size_t& at, int depth) {
  std::vector<CalcItem> items;
  while (at < text.size()) {
    const char c = text[at];
    if (calc_space(c)) {
      ++at;
    } else if (c == '{') {
      ++at;
      // Each open brace costs one level of recursion, so this limit bounds the call stack for
      // deeply nested text.
      if (depth >= kMaxCalcNesting) return std::nullopt;
      std::optional<std::vector<CalcItem>> inner = parse_calc_block(text, at, depth + 1);
      if (!inner) return std::nullopt;
      CalcItem block;
      block.block = std::make_shared<const std::vector<CalcItem>>(std::move(*inner));
      items.push_back(std::move(block));
    } else if (c == '}') {
      ++at;
      // At depth 0 no brace is open for this one to close.
      if (depth == 0) return std::nullopt;
      return items;
    } else {
      const size_t start = at;
      while (at < text.size() && !calc_space(text[at]) && text[at] != '{' && text[at] != '}') ++at;
      CalcItem item;
      item.word = std::string(text.substr(start, at - start));
      char* stop = nullptr;
      const double n = std::strtod(item.word.c_str(), &stop);
      // The whole word must convert, so "2x" stays an operator name and fails when run. A word
      // holds no zero byte, since calc_space splits on it, so c_str() shows all of it. Infinities
      // and NaN that strtod accepts are not taken as numbers.
      if (stop != nullptr && *stop == '\0' && std::isfinite(n)) {
        item.is_number = true;
        item.number = n;
      }
      items.push_back(std::move(item));
    }
  }
  if (depth != 0) return std::nullopt;
  return items;
}

// CalcRun: the stack of one calculator run; a boolean is kept as 1 or 0
// with its flag.
struct CalcRun {
  std::vector<std::pair<double, bool>> stack;
  size_t steps = 0;

  bool push(double v, bool boolean = false) {
    // The one place where results are tested for being finite: the root of a negative number, the
    // logarithm of zero or an overflowing product all end the run here, and what is on the stack
    // is finite.
    if (stack.size() >= kMaxCalcStack || !std::isfinite(v)) return false;
    stack.emplace_back(v, boolean);
    return true;
  }
  std::optional<std::pair<double, bool>> pop() {
    if (stack.empty()) return std::nullopt;
    const auto top = stack.back();
    stack.pop_back();
    return top;
  }

  // Runs the items in order on the shared stack and returns false at the first failure. The stack
  // is then left as it was at that point, so it must not be read for a result.
  bool run(const std::vector<CalcItem>& items) {
    for (size_t k = 0; k < items.size(); ++k) {
      if (++steps > kMaxCalcSteps) return false;
      const CalcItem& item = items[k];
      if (item.is_number) {
        if (!push(item.number)) return false;
        continue;
      }
      if (item.block) {
        // A block runs only through the if or ifelse after it.
        const bool two = k + 2 < items.size() && items[k + 1].block && items[k + 2].word == "ifelse";
        const bool one = k + 1 < items.size() && items[k + 1].word == "if";
        if (!two && !one) return false;
        // The program pushes the condition before the blocks, so it is on top of the stack here.
        // It must carry the boolean flag; a plain number 1 is refused.
        const auto condition = pop();
        if (!condition || !condition->second) return false;
        const std::vector<CalcItem>* chosen = nullptr;
        if (two) {
          chosen = condition->first != 0 ? item.block.get() : items[k + 1].block.get();
          // Moves to the ifelse itself, and the loop's ++k then steps past it. With the first
          // block at 3, k becomes 5 and the next item read is 6.
          k += 2;
        } else {
          chosen = condition->first != 0 ? item.block.get() : nullptr;
          k += 1;
        }
        if (chosen != nullptr && !run(*chosen)) return false;
        continue;
      }
      if (!operate(item.word)) return false;
    }
    return true;
  }

  // Carries out one named operator. Too few operands, a wrong type or an unknown name gives false;
  // operands already popped are not put back, since the caller abandons the run.
  bool operate(const std::string& w) {
    if (w == "true" || w == "false") return push(w == "true" ? 1 : 0, true);
    if (w == "pop") return pop().has_value();
    if (w == "dup") return !stack.empty() && push(stack.back().first, stack.back().second);
    if (w == "exch") {
      if (stack.size() < 2) return false;
      std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
      return true;
    }
    if (w == "copy" || w == "index") {
      const auto n = pop();
      // A count must be a whole number of zero or more before it is cast to an unsigned size; a
      // negative one would otherwise turn into a huge index.
      if (!n || n->second || n->first < 0 || n->first != std::floor(n->first)) return false;
      const auto count = static_cast<size_t>(n->first);
      if (w == "copy") {
        if (count > stack.size()) return false;
        // Fixed before the pushes, which change the stack's size. With a, b, c on the stack and a
        // count of 2, from is 1, and b and c are pushed again.
        const size_t from = stack.size() - count;
        for (size_t i = 0; i < count; ++i) {
          if (!push(stack[from + i].first, stack[from + i].second)) return false;
        }
        return true;
      }
      if (count >= stack.size()) return false;
      // Counts down from the top, so index 0 picks the top value, just as dup does.
      const auto picked = stack[stack.size() - 1 - count];
      return push(picked.first, picked.second);
    }
    if (w == "roll") {
      // The shift j lies on top of the count n, so the order of these two pops matters.
      const auto j = pop(), n = pop();
      if (!j || !n || n->first < 0 || n->first > static_cast<double>(stack.size()) ||
          n->first != std::floor(n->first) || j->first != std::floor(j->first))
        return false;
      const auto count = static_cast<int64_t>(n->first);
      if (count == 0) return true;
      // Brings the shift into 0 to count - 1, also when it is negative. For 1 2 3 with count 3, a
      // shift of 1 gives 3 1 2; a shift of -1 becomes 2 and gives 2 3 1.
      const int64_t shift = ((static_cast<int64_t>(j->first) % count) + count) % count;
      std::rotate(stack.end() - count, stack.end() - shift, stack.end());
      return true;
    }
    static constexpr std::string_view kUnary[] = {"abs", "neg", "ceiling", "floor", "round", "truncate", "sqrt",
                                                  "sin", "cos", "ln",      "log",   "cvi",   "cvr",      "not"};
    if (std::find(std::begin(kUnary), std::end(kUnary), w) != std::end(kUnary)) {
      const auto a = pop();
      if (!a) return false;
      const double x = a->first;
      // A boolean flips between 1 and 0, while a number gets its bits inverted, so 5 becomes -6.
      // The flag stays as it was.
      if (w == "not") return push(a->second ? 1 - x : static_cast<double>(~static_cast<int64_t>(x)), a->second);
      if (a->second) return false;
      constexpr double kDegree = 3.14159265358979323846 / 180;
      // Adding 0.5 before floor sends halves upward: -6.5 rounds to -6, where std::round would
      // give -7. Angles are in degrees, hence the factor for sin and cos. The final branch is cvr,
      // which leaves the value alone because numbers are kept as doubles here anyway.
      const double r = w == "abs"                      ? std::fabs(x)
                       : w == "neg"                    ? -x
                       : w == "ceiling"                ? std::ceil(x)
                       : w == "floor"                  ? std::floor(x)
                       : w == "round"                  ? std::floor(x + 0.5)
                       : w == "truncate" || w == "cvi" ? std::trunc(x)
                       : w == "sqrt"                   ? std::sqrt(x)
                       : w == "sin"                    ? std::sin(x * kDegree)
                       : w == "cos"                    ? std::cos(x * kDegree)
                       : w == "ln"                     ? std::log(x)
                       : w == "log"                    ? std::log10(x)
                                                       : x;
      return push(r);
    }
    // The top of the stack is the right-hand operand, so "7 2 sub" gives 5. Names not handled
    // above reach this point too and need two operands even to be turned down as unknown.
    const auto b = pop(), a = pop();
    if (!a || !b) return false;
    const double x = a->first, y = b->first;
    if (w == "eq") return push(x == y, true);
    if (w == "ne") return push(x != y, true);
    if (w == "gt") return push(x > y, true);
    if (w == "ge") return push(x >= y, true);
    if (w == "lt") return push(x < y, true);
    if (w == "le") return push(x <= y, true);
    if (w == "and" || w == "or" || w == "xor") {
      // Both operands must be booleans or both numbers. For booleans the bitwise result of 1s and
      // 0s is again 1 or 0, so one formula serves both.
      if (a->second != b->second) return false;
      const auto i = static_cast<int64_t>(x), j = static_cast<int64_t>(y);
      const int64_t r = w == "and" ? (i & j) : w == "or" ? (i | j) : (i ^ j);
      return push(static_cast<double>(r), a->second);
    }
    if (a->second || b->second) return false;
    if (w == "add") return push(x + y);
    if (w == "sub") return push(x - y);
    if (w == "mul") return push(x * y);
    if (w == "div") return y != 0 && push(x / y);
    if (w == "idiv" || w == "mod") {
      const auto i = static_cast<int64_t>(x), j = static_cast<int64_t>(y);
      // Tested after the cast, because a divisor such as 0.5 is not zero until it is truncated.
      // Division also cuts towards zero: -7 and 2 give -3 with a remainder of -1.
      if (j == 0) return false;
      return push(static_cast<double>(w == "idiv" ? i / j : i % j));
    }
    if (w == "atan") {
      double angle = std::atan2(x, y) * 180 / 3.14159265358979323846;
      // atan2 answers between -180 and 180 degrees, and this moves the negative half up: for "-1 0
      // atan" the -90 becomes 270.
      if (angle < 0) angle += 360;
      return push(angle);
    }
    if (w == "exp") return push(std::pow(x, y));
    if (w == "bitshift") {
      const auto i = static_cast<int64_t>(x), s = static_cast<int64_t>(y);
      // Keeps the shift count below the 64 bits of the type; a larger one is undefined in C++. A
      // negative count shifts right, so 8 with -2 gives 2.
      if (s > 62 || s < -62) return false;
      return push(static_cast<double>(s >= 0 ? i << s : i >> -s));
    }
    return false;
  }
};

// Builds a function of one input, of type 2, 3 or 4, or returns null. Outside callers pass depth
// 0; the count grows with each stitching function, so one that contains itself ends at the limit
// instead of recursing without end.
std::shared_ptr<const TintFunction> read_tint_function(const Document& doc, const Object* value, int depth) {
  if (depth > kMaxColourDepth) return nullptr;
  const Object* resolved = resolve_object(doc, value);
  if (resolved == nullptr) return nullptr;
  const Dictionary* dict = resolved->dict_of();
  if (dict == nullptr) return nullptr;
  const std::optional<double> type = resolve_number(doc, dict->get("FunctionType"));
  auto f = std::make_shared<TintFunction>();
  const std::optional<std::vector<double>> domain = colour_numbers(doc, dict->get("Domain"));
  // One pair means one input. The pair must be in order because evaluate_tint passes it to
  // std::clamp, which requires low <= high.
  if (!domain || domain->size() != 2 || !((*domain)[0] <= (*domain)[1])) return nullptr;
  f->domain = *domain;
  if (type == 2.0) {
    f->type = 2;
    f->c0 = colour_numbers(doc, dict->get("C0")).value_or(std::vector<double>{0});
    f->c1 = colour_numbers(doc, dict->get("C1")).value_or(std::vector<double>{1});
    // The defaults above are meant for missing entries alone. An entry that is present but
    // unreadable would get them as well, so it is caught here.
    if (dict->has("C0") && !colour_numbers(doc, dict->get("C0"))) return nullptr;
    if (dict->has("C1") && !colour_numbers(doc, dict->get("C1"))) return nullptr;
    const std::optional<double> n = resolve_number(doc, dict->get("N"));
    if (!n || !std::isfinite(*n) || f->c0.size() != f->c1.size() || f->c0.empty()) return nullptr;
    f->exponent = *n;
    f->outputs = f->c0.size();
    return f;
  }
  if (type == 3.0) {
    f->type = 3;
    const Array* parts = resolve_array(doc, dict->get("Functions"));
    if (parts == nullptr || parts->empty() || parts->size() > kMaxTintParts) return nullptr;
    for (const Object& part : *parts) {
      std::shared_ptr<const TintFunction> inner = read_tint_function(doc, &part, depth + 1);
      if (!inner) return nullptr;
      // The pieces must agree on their outputs, since the number of results may not depend on
      // which piece an input falls into.
      if (!f->parts.empty() && inner->outputs != f->parts.front()->outputs) return nullptr;
      f->parts.push_back(std::move(inner));
    }
    const std::optional<std::vector<double>> bounds = colour_numbers(doc, dict->get("Bounds"));
    const std::optional<std::vector<double>> encode = colour_numbers(doc, dict->get("Encode"));
    // Three pieces need 2 bounds and 6 encode values. evaluate_tint indexes both lists by piece
    // without testing their length.
    if (!bounds || !encode || bounds->size() + 1 != f->parts.size() || encode->size() != 2 * f->parts.size())
      return nullptr;
    f->bounds = *bounds;
    f->encode = *encode;
    f->outputs = f->parts.front()->outputs;
    return f;
  }
  if (type == 4.0) {
    f->type = 4;
    const Stream* stream = resolved->as_stream();
    const std::optional<std::vector<double>> range = colour_numbers(doc, dict->get("Range"));
    if (stream == nullptr || !range || range->empty() || range->size() % 2 != 0) return nullptr;
    DecodedStream code = decode_stream(doc, *stream, kMaxCalcBytes);
    // A program that was cut short must not run, as it could still parse and give other colours.
    if (code.status != DecodeStatus::Complete) return nullptr;
    size_t at = 0;
    std::string_view text = code.data;
    while (at < text.size() && calc_space(text[at])) ++at;
    if (at >= text.size() || text[at] != '{') return nullptr;
    ++at;
    // Depth 1 stands for the brace just skipped, so parsing ends right after the brace that
    // matches it.
    std::optional<std::vector<CalcItem>> program = parse_calc_block(text, at, 1);
    while (at < text.size() && calc_space(text[at])) ++at;
    // Nothing but white space may follow the program: "{ pop } x" is refused.
    if (!program || at != text.size()) return nullptr;
    f->program = std::move(*program);
    f->range = *range;
    // Range holds one low and high pair for each output, so 6 numbers mean 3 outputs.
    f->outputs = range->size() / 2;
    return f;
  }
  return nullptr;  // sampled functions are not evaluated
}

// Declared ahead because this function and read_space_array call each other for base and alternate
// spaces.
std::shared_ptr<const ColourSpaceEval> read_space(const Document& doc, const Object* value, int depth);

std::shared_ptr<const ColourSpaceEval> read_space_array(const Document& doc, const Array& a, int depth) {
  const std::optional<std::string> family = resolve_name(doc, a.empty() ? nullptr : &a[0]);
  if (!family) return nullptr;
  // An array such as [/DeviceRGB] reads like the bare name. Returning here also guarantees that
  // a[1] exists for the families below.
  if (a.size() == 1) return device_colour_space(*family);
  if (*family == "ICCBased") {
    // The profile itself is not evaluated: its component count names the
    // device space it stands closest to.
    const Object* stream = resolve_object(doc, &a[1]);
    const Dictionary* dict = stream != nullptr ? stream->dict_of() : nullptr;
    const std::optional<double> n = dict != nullptr ? resolve_number(doc, dict->get("N")) : std::nullopt;
    if (n == 1.0) return made_space(ColourSpaceEval::Kind::Gray, 1);
    if (n == 3.0) return made_space(ColourSpaceEval::Kind::Rgb, 3);
    if (n == 4.0) return made_space(ColourSpaceEval::Kind::Cmyk, 4);
    return nullptr;
  }
  // The calibrated spaces are treated as their device counterparts; their dictionaries are not
  // read.
  if (*family == "CalGray") return made_space(ColourSpaceEval::Kind::Gray, 1);
  if (*family == "CalRGB") return made_space(ColourSpaceEval::Kind::Rgb, 3);
  if (*family == "Lab") {
    const Dictionary* dict = resolve_dict(doc, &a[1]);
    if (dict == nullptr) return nullptr;
    auto space = std::make_shared<ColourSpaceEval>();
    space->kind = ColourSpaceEval::Kind::Lab;
    space->components = 3;
    const std::optional<std::vector<double>> white = colour_numbers(doc, dict->get("WhitePoint"));
    if (!white || white->size() != 3 || !((*white)[0] > 0) || !((*white)[2] > 0)) return nullptr;
    space->white = {(*white)[0], (*white)[1], (*white)[2]};
    // Without a Range entry the space keeps the range that ColourSpaceEval starts with.
    if (dict->has("Range")) {
      const std::optional<std::vector<double>> range = colour_numbers(doc, dict->get("Range"));
      if (!range || range->size() != 4) return nullptr;
      space->range = {(*range)[0], (*range)[1], (*range)[2], (*range)[3]};
    }
    return space;
  }
  if (*family == "Indexed" || *family == "I") {
    if (a.size() != 4) return nullptr;
    auto space = std::make_shared<ColourSpaceEval>();
    space->kind = ColourSpaceEval::Kind::Indexed;
    // The base may lead back to this same array; the rising depth ends such a loop in read_space.
    space->base = read_space(doc, &a[1], depth + 1);
    if (!space->base || space->base->kind == ColourSpaceEval::Kind::Indexed) return nullptr;
    const std::optional<double> hival = resolve_number(doc, &a[2]);
    if (!hival || !(*hival >= 0) || *hival > 255) return nullptr;
    space->hival = static_cast<int>(*hival);
    const Object* lookup = resolve_object(doc, &a[3]);
    if (lookup == nullptr) return nullptr;
    if (const PdfString* s = lookup->as_string()) {
      // The table's length is not compared with hival here. evaluate_colour refuses an index whose
      // entry runs past the end.
      space->lookup = s->bytes;
    } else if (const Stream* stream = lookup->as_stream()) {
      DecodedStream decoded = decode_stream(doc, *stream, kMaxIndexedLookup);
      if (decoded.status != DecodeStatus::Complete) return nullptr;
      space->lookup = std::move(decoded.data);
    } else {
      return nullptr;
    }
    return space;
  }
  if (*family == "Separation" || *family == "DeviceN") {
    if (a.size() < 4) return nullptr;
    auto space = std::make_shared<ColourSpaceEval>();
    space->kind = ColourSpaceEval::Kind::Tint;
    if (*family == "Separation") {
      const std::optional<std::string> colorant = resolve_name(doc, &a[1]);
      if (!colorant) return nullptr;
      space->components = 1;
      space->paints_nothing = *colorant == "None";
    } else {
      const Array* names = resolve_array(doc, &a[1]);
      if (names == nullptr || names->empty() || names->size() > 32) return nullptr;
      space->components = names->size();
      // Starts true and stays so only while each name is None: two Nones paint nothing, but one
      // other name among them is enough to paint.
      space->paints_nothing = true;
      for (const Object& n : *names) {
        const std::optional<std::string> colorant = resolve_name(doc, &n);
        if (!colorant) return nullptr;
        space->paints_nothing = space->paints_nothing && *colorant == "None";
      }
    }
    // Returns with base and tint unset, so code that uses the space must test paints_nothing
    // before touching them, as evaluate_colour does.
    if (space->paints_nothing) return space;
    space->base = read_space(doc, &a[2], depth + 1);
    if (!space->base || space->base->kind == ColourSpaceEval::Kind::Indexed ||
        space->base->kind == ColourSpaceEval::Kind::Tint)
      return nullptr;
    const Object* tint = resolve_object(doc, &a[3]);
    if (tint != nullptr && tint->as_array() != nullptr) {
      for (const Object& f : *tint->as_array()) {
        std::shared_ptr<const TintFunction> one = read_tint_function(doc, &f, 0);
        // In the array form each function supplies one component of the alternate space, in order;
        // an RGB alternate takes three of them.
        if (!one || one->outputs != 1) return nullptr;
        space->tint.push_back(std::move(one));
      }
    } else if (std::shared_ptr<const TintFunction> one = read_tint_function(doc, &a[3], 0)) {
      space->tint.push_back(std::move(one));
    }
    size_t outputs = 0;
    for (const auto& f : space->tint) outputs += f->outputs;
    // evaluate_colour hands the joined outputs straight to the base space, which rejects a wrong
    // count. Testing here turns the space down once, at reading time.
    if (space->tint.empty() || outputs != space->base->components) return nullptr;
    // A function of one input stands for the whole of a Separation; DeviceN
    // with several inputs needs functions this reader does not evaluate.
    if (space->components != 1) return nullptr;
    return space;
  }
  return nullptr;
}

std::shared_ptr<const ColourSpaceEval> read_space(const Document& doc, const Object* value, int depth) {
  if (depth > kMaxColourDepth) return nullptr;
  const Object* resolved = resolve_object(doc, value);
  if (resolved == nullptr) return nullptr;
  if (const std::string* name = resolved->as_name()) return device_colour_space(*name);
  if (const Array* a = resolved->as_array()) return read_space_array(doc, *a, depth);
  return nullptr;
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// lab_rgb converts CIE L*a*b* under |white| to sRGB components 0 to 1.
Rgb lab_rgb(const ColourSpaceEval& space, double l, double a, double b) {
  a = std::clamp(a, space.range[0], space.range[1]);
  b = std::clamp(b, space.range[2], space.range[3]);
  l = std::clamp(l, 0.0, 100.0);
  // Undoes the CIE lightness curve: a cube above 6/29 and a straight line below it. Both give
  // 216/24389, about 0.0089, where they meet, so there is no step.
  auto g = [](double x) { return x >= 6.0 / 29 ? x * x * x : (108.0 / 841) * (x - 4.0 / 29); };
  const double m = (l + 16) / 116;
  // Scales by the white point: for l = 100 and a = b = 0, m is 1 and the result is the white point
  // itself.
  const double x = space.white[0] * g(m + a / 500), y = space.white[1] * g(m), z = space.white[2] * g(m - b / 200);
  // Turns XYZ into linear sRGB. Colours outside sRGB give values below 0 or above 1, which the
  // loop clamps before pow sees them.
  const double lin[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                         0.0557 * x - 0.2040 * y + 1.0570 * z};
  Rgb out{};
  for (size_t k = 0; k < 3; ++k) {
    const double c = clamp01(lin[k]);
    // Applies the sRGB transfer curve, with its straight part for dark values. A linear 0.5 comes
    // out at about 0.735.
    out[k] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  }
  return out;
}

}  // namespace

// Evaluates the function at one input, first clamped to the domain. Types 4 and 2 return from
// their own branches, and what follows them is the stitching case, type 3.
std::optional<std::vector<double>> evaluate_tint(const TintFunction& f, double x) {
  if (!std::isfinite(x)) return std::nullopt;
  x = std::clamp(x, f.domain[0], f.domain[1]);
  if (f.type == 4) {
    CalcRun run;
    if (!run.push(x) || !run.run(f.program) || run.stack.size() < f.outputs) return std::nullopt;
    std::vector<double> out(f.outputs);
    // The results are the topmost values, and anything below them is ignored: with 5 values on the
    // stack and 3 outputs, reading starts at 2.
    const size_t first = run.stack.size() - f.outputs;
    for (size_t k = 0; k < f.outputs; ++k) {
      // A boolean left where a colour value belongs makes the whole result unusable.
      if (run.stack[first + k].second) return std::nullopt;
      out[k] = std::clamp(run.stack[first + k].first, f.range[2 * k], f.range[2 * k + 1]);
    }
    return out;
  }
  if (f.type == 2) {
    const double p = std::pow(x, f.exponent);
    // Zero raised to a negative exponent is infinite, for example.
    if (!std::isfinite(p)) return std::nullopt;
    std::vector<double> out(f.outputs);
    for (size_t k = 0; k < f.outputs; ++k) out[k] = f.c0[k] + p * (f.c1[k] - f.c0[k]);
    return out;
  }
  // Finds the piece for x; an input equal to a bound belongs to the piece on its right. With
  // domain 0 to 1, one bound at 0.5 and encode 0 1 1 0, x = 0.75 falls in piece 1, and t = 1 +
  // 0.25 * (0 - 1) / 0.5 = 0.5.
  size_t part = 0;
  while (part < f.bounds.size() && x >= f.bounds[part]) ++part;
  const double low = part == 0 ? f.domain[0] : f.bounds[part - 1];
  const double high = part == f.bounds.size() ? f.domain[1] : f.bounds[part];
  const double e0 = f.encode[2 * part], e1 = f.encode[2 * part + 1];
  // A piece of no width would divide by zero, so it takes its first encode value.
  const double t = high > low ? e0 + (x - low) * (e1 - e0) / (high - low) : e0;
  return evaluate_tint(*f.parts[part], t);
}

std::shared_ptr<const ColourSpaceEval> device_colour_space(std::string_view name) {
  // The three device spaces are built once, on first use, and then shared as const objects. C++
  // makes this initialisation thread-safe.
  static const std::shared_ptr<const ColourSpaceEval> gray = made_space(ColourSpaceEval::Kind::Gray, 1);
  static const std::shared_ptr<const ColourSpaceEval> rgb = made_space(ColourSpaceEval::Kind::Rgb, 3);
  static const std::shared_ptr<const ColourSpaceEval> cmyk = made_space(ColourSpaceEval::Kind::Cmyk, 4);
  if (name == "G" || name == "DeviceGray") return gray;
  if (name == "RGB" || name == "DeviceRGB") return rgb;
  if (name == "CMYK" || name == "DeviceCMYK") return cmyk;
  return nullptr;
}

std::shared_ptr<const ColourSpaceEval> read_colour_space(const Document& doc, const Object* value) {
  return read_space(doc, value, 0);
}

// Turns components into RGB, calling itself on the base space for Indexed and Tint. The result is
// empty when the count is wrong, a value is not finite, a lookup entry is missing, a tint function
// fails or the space paints nothing.
std::optional<Rgb> evaluate_colour(const ColourSpaceEval& space, std::span<const double> c) {
  if (c.size() != space.components) return std::nullopt;
  for (double v : c) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  switch (space.kind) {
    case ColourSpaceEval::Kind::Gray:
      return Rgb{clamp01(c[0]), clamp01(c[0]), clamp01(c[0])};
    case ColourSpaceEval::Kind::Rgb:
      return Rgb{clamp01(c[0]), clamp01(c[1]), clamp01(c[2])};
    case ColourSpaceEval::Kind::Cmyk: {
      const double k = clamp01(c[3]);
      // Each ink takes away its share of light and black dims what is left: 0, 0.5, 1 with black
      // at 0.2 gives 0.8, 0.4, 0.
      return Rgb{(1 - clamp01(c[0])) * (1 - k), (1 - clamp01(c[1])) * (1 - k), (1 - clamp01(c[2])) * (1 - k)};
    }
    case ColourSpaceEval::Kind::Lab:
      return lab_rgb(space, c[0], c[1], c[2]);
    case ColourSpaceEval::Kind::Indexed: {
      // Rounds first and then clamps, so 3.6 picks entry 4 and an index above hival picks the last
      // entry.
      const double index = std::clamp(std::round(c[0]), 0.0, static_cast<double>(space.hival));
      const size_t n = space.base->components;
      const size_t at = static_cast<size_t>(index) * n;
      // Entry 2 over an RGB base covers bytes 6 to 8, so the table must hold at least 9.
      if (at + n > space.lookup.size()) return std::nullopt;
      std::vector<double> base(n);
      // Plain char may be signed, and without the cast bytes from 128 up would come out negative.
      for (size_t k = 0; k < n; ++k) base[k] = static_cast<uint8_t>(space.lookup[at + k]) / 255.0;
      if (space.base->kind == ColourSpaceEval::Kind::Lab) {
        // Lab lookups spread each byte over its component's range.
        base[0] = base[0] * 100;
        // With a range of -100 to 100, byte 51 is 0.2 of the way and gives -60.
        base[1] = space.base->range[0] + base[1] * (space.base->range[1] - space.base->range[0]);
        base[2] = space.base->range[2] + base[2] * (space.base->range[3] - space.base->range[2]);
      }
      return evaluate_colour(*space.base, base);
    }
    case ColourSpaceEval::Kind::Tint: {
      if (space.paints_nothing) return std::nullopt;
      std::vector<double> base;
      for (const auto& f : space.tint) {
        // One input is enough, because read_space_array accepts a painting Tint space only with a
        // single component.
        const std::optional<std::vector<double>> out = evaluate_tint(*f, c[0]);
        if (!out) return std::nullopt;
        base.insert(base.end(), out->begin(), out->end());
      }
      return evaluate_colour(*space.base, base);
    }
  }
  return std::nullopt;
}

// Returns the lowest red, green and blue in places 0 to 2 and the highest in 3 to 5. The result is
// empty whenever the colours cannot all be worked out, so it must not be read as "paints nothing".
std::optional<ColourRange> shading_colour_range(const Document& doc, const Object* value) {
  const Object* resolved = resolve_object(doc, value);
  const Dictionary* dict = resolved != nullptr ? resolved->dict_of() : nullptr;
  if (dict == nullptr) return std::nullopt;
  // Only an axial shading extended at both ends paints all of its clip;
  // any other leaves parts unpainted, whose colour it does not tell.
  const std::optional<double> type = resolve_number(doc, dict->get("ShadingType"));
  const Array* extend = resolve_array(doc, dict->get("Extend"));
  if (type != 2.0 || extend == nullptr || extend->size() != 2) return std::nullopt;
  for (const Object& end : *extend) {
    const Object* flag = resolve_object(doc, &end);
    if (flag == nullptr || !flag->as_bool().value_or(false)) return std::nullopt;
  }
  const std::shared_ptr<const ColourSpaceEval> space = read_colour_space(doc, dict->get("ColorSpace"));
  // A shading blends its colours, and blending between table indexes has no meaning. A space that
  // paints nothing has no base to evaluate.
  if (!space || space->kind == ColourSpaceEval::Kind::Indexed || space->paints_nothing) return std::nullopt;
  std::vector<std::shared_ptr<const TintFunction>> functions;
  const Object* function = resolve_object(doc, dict->get("Function"));
  if (function != nullptr && function->as_array() != nullptr) {
    for (const Object& f : *function->as_array()) functions.push_back(read_tint_function(doc, &f, 0));
  } else {
    functions.push_back(read_tint_function(doc, dict->get("Function"), 0));
  }
  size_t outputs = 0;
  for (const auto& f : functions) {
    // Functions that could not be read were added to the list as null pointers and are caught
    // here, before they are used.
    if (!f) return std::nullopt;
    outputs += f->outputs;
  }
  if (outputs != space->components) return std::nullopt;
  double t0 = 0, t1 = 1;
  if (dict->has("Domain")) {
    const std::optional<std::vector<double>> domain = colour_numbers(doc, dict->get("Domain"));
    if (!domain || domain->size() != 2) return std::nullopt;
    // The order of the two ends does not matter: a reversed pair samples the same points
    // backwards.
    t0 = (*domain)[0], t1 = (*domain)[1];
  }
  // Exponential pieces change monotonically, so their ends and the samples
  // between hold every colour the shading paints closely enough.
  constexpr int kSamples = 64;
  // The lows start at 1 and the highs at 0, so the first sample replaces both. This relies on
  // evaluate_colour keeping its results between 0 and 1.
  ColourRange range{1, 1, 1, 0, 0, 0};
  // Both ends are included, which makes 65 samples; over a domain of 0 to 1 they lie 1/64 apart.
  for (int k = 0; k <= kSamples; ++k) {
    const double t = t0 + (t1 - t0) * k / kSamples;
    std::vector<double> components;
    for (const auto& f : functions) {
      const std::optional<std::vector<double>> out = evaluate_tint(*f, t);
      // One failed sample drops the whole range, since a range without it could leave out a colour
      // that is painted.
      if (!out) return std::nullopt;
      components.insert(components.end(), out->begin(), out->end());
    }
    const std::optional<Rgb> colour = evaluate_colour(*space, components);
    if (!colour) return std::nullopt;
    for (size_t c = 0; c < 3; ++c) {
      range[c] = std::min(range[c], (*colour)[c]);
      range[c + 3] = std::max(range[c + 3], (*colour)[c]);
    }
  }
  return range;
}

// Gives the colour a space starts with before content sets one. CMYK needs black at 1 to be black,
// and a tint starts at full strength.
std::vector<double> initial_components(const ColourSpaceEval& space) {
  switch (space.kind) {
    case ColourSpaceEval::Kind::Cmyk:
      return {0, 0, 0, 1};
    case ColourSpaceEval::Kind::Lab:
      // Zero may lie outside the range of a or b; with a range of 10 to 100 the component starts
      // at 10.
      return {0, std::clamp(0.0, space.range[0], space.range[1]), std::clamp(0.0, space.range[2], space.range[3])};
    case ColourSpaceEval::Kind::Tint:
      return std::vector<double>(space.components, 1.0);
    default:
      return std::vector<double>(space.components, 0.0);
  }
}

}  // namespace veskar
