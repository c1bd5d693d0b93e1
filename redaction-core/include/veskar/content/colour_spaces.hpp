// Colour spaces evaluated to a colour a person would see: what the
// hidden-text judge needs to prove that text differs from what it stands
// on. Device spaces convert naively; ICC-based and calibrated spaces are
// read as the device space of their component count; Lab converts through
// its white point; Indexed looks its base colour up; Separation and DeviceN
// evaluate their tint transform when it is an exponential or stitching
// function. Everything else (patterns, sampled and calculator functions,
// malformed definitions) reads as a space that cannot be evaluated.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskar/content/paint_record.hpp"
#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

// CalcItem: one item of a PostScript calculator program: a number, an
// operator, or a braced block (for if and ifelse).
struct CalcItem {
  bool is_number = false;
  double number = 0;
  std::string word;
  std::shared_ptr<const std::vector<CalcItem>> block;
};

// TintFunction: an exponential (type 2), stitching (type 3) or calculator
// (type 4) function.
struct TintFunction {
  int type = 2;
  std::vector<CalcItem> program;  // type 4
  std::vector<double> range;      // type 4: output bounds, two per output
  std::vector<double> domain;     // two numbers
  std::vector<double> c0, c1;     // type 2
  double exponent = 1;
  std::vector<std::shared_ptr<const TintFunction>> parts;  // type 3
  std::vector<double> bounds, encode;
  size_t outputs = 0;
};

// evaluate_tint returns the outputs of |f| at |x|, or none.
std::optional<std::vector<double>> evaluate_tint(const TintFunction& f, double x);

struct ColourSpaceEval {
  enum class Kind { Gray, Rgb, Cmyk, Lab, Indexed, Tint };
  Kind kind = Kind::Gray;
  size_t components = 1;
  // The space paints nothing: Separation /None, or DeviceN whose colorants
  // are all /None.
  bool paints_nothing = false;
  std::array<double, 3> white{0.9505, 1.0, 1.089};    // Lab
  std::array<double, 4> range{-100, 100, -100, 100};  // Lab a* and b*
  std::shared_ptr<const ColourSpaceEval> base;        // Indexed base, Tint alternate
  std::string lookup;                                 // Indexed
  int hival = 0;
  // Tint: one function of all components, or one per component (outputs
  // concatenated).
  std::vector<std::shared_ptr<const TintFunction>> tint;
};

// read_colour_space reads the colour space |value| (a name or an array,
// references resolved in |doc|), or none when it cannot be evaluated.
std::shared_ptr<const ColourSpaceEval> read_colour_space(const Document& doc, const Object* value);

// device_colour_space returns the evaluation of DeviceGray, DeviceRGB or
// DeviceCMYK (by full or abbreviated name), or none for any other name.
std::shared_ptr<const ColourSpaceEval> device_colour_space(std::string_view name);

// evaluate_colour returns what |components| in |space| look like, or none
// when the count is wrong or a value cannot be evaluated.
std::optional<Rgb> evaluate_colour(const ColourSpaceEval& space, std::span<const double> components);

// initial_components returns the colour a space starts with after cs/CS.
std::vector<double> initial_components(const ColourSpaceEval& space);

// ColourRange: the smallest and then the largest of each RGB part over
// everything a paint shows.
using ColourRange = std::array<double, 6>;

// shading_colour_range returns the range of the colours an axial shading
// |value| extended at both ends paints, sampled along its function; none
// for other shadings or what cannot be evaluated.
std::optional<ColourRange> shading_colour_range(const Document& doc, const Object* value);

}  // namespace veskar
