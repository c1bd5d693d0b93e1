#include "veskar/content/text_interpreter.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "veskar/content/read.hpp"
#include "veskar/pdf/object_helpers.hpp"

namespace veskar {
namespace {

double operand(const ContentOp& op, size_t i) {
  return operand_f32(std::span<const Object>(op.operands), i);
}

Matrix matrix_operands(const ContentOp& op) {
  return Matrix{operand(op, 0), operand(op, 1), operand(op, 2), operand(op, 3), operand(op, 4), operand(op, 5)};
}

const std::shared_ptr<const FontInfo>& shared_default_font() {
  static const std::shared_ptr<const FontInfo> font = std::make_shared<const FontInfo>(default_font_info());
  return font;
}

void copy_params(TextParams& into, const TextParams& from) {
  into.font = from.font;
  into.font_size = from.font_size;
  into.char_spacing = from.char_spacing;
  into.word_spacing = from.word_spacing;
  into.horizontal_scale = from.horizontal_scale;
  into.leading = from.leading;
  into.rise = from.rise;
  into.invisible = from.invisible;
}

// show_string appends the glyphs of |bytes| to |out|, running pen and
// uncertainty on.
void show_string(const TextState& state, const Matrix& ctm, std::string_view bytes, ShowResult& out) {
  const FontInfo& font = text_font(state);
  std::vector<ShownCode> codes = split_codes(font, bytes, state.font_size, state.char_spacing, state.word_spacing,
                                             state.horizontal_scale);
  out.items.reserve(out.items.size() + codes.size());
  for (ShownCode& shown : codes) {
    PlacedGlyph glyph;
    const auto [x0, x1] = glyph_extent(state, shown.code, out.advance, shown.displacement);
    glyph.box = glyph_box(state, ctm, x0, x1);
    if (const std::string* text = code_text(font, shown.code)) glyph.text = *text;
    glyph.unmappable = code_unmappable(font, shown.code, !state.invisible);
    if (!state.invisible) glyph.coverage_note = code_coverage_note(font, shown.code);
    if (shown.code.size() == 1 && !font.composite && !font.tounicode_unusable && font.simple_encoding) {
      glyph.encoded_char = (*font.simple_encoding)[static_cast<uint8_t>(shown.code[0])];
    }
    glyph.advance = shown.displacement;
    glyph.position_uncertainty = out.position_uncertainty;
    out.advance += shown.displacement;
    out.position_uncertainty += guessed_width_allowance(state, shown.code);
    glyph.code = std::move(shown.code);
    out.items.emplace_back(std::move(glyph));
  }
}

}  // namespace

FontInfo default_font_info() {
  FontInfo font;
  font.default_width = 600;
  font.units_per_em = 1000;
  font.default_width_estimated = true;
  return font;
}

const FontInfo& text_font(const TextParams& params) {
  return params.font != nullptr ? *params.font : *shared_default_font();
}

TextParams new_text_extractor() {
  TextParams params;
  params.font = shared_default_font();
  return params;
}

TextState init_text_state() {
  TextState state;
  state.font = shared_default_font();
  return state;
}

void next_text_line(TextState& state) {
  state.line_matrix = matrix_concat(Matrix::translation(0, -state.leading), state.line_matrix);
  state.text_matrix = state.line_matrix;
  state.position_uncertainty = 0;
}

TextParams snapshot_text_params(const TextState& state) {
  TextParams params;
  copy_params(params, state);
  return params;
}

std::pair<double, double> glyph_extent(const TextState& state, std::string_view code, double pen, double advance) {
  const FontInfo& font = text_font(state);
  if (auto it = font.ink_extents.find(code_value(code)); it != font.ink_extents.end()) {
    const double scale = state.font_size * state.horizontal_scale / font.units_per_em;
    const double left = it->second.first * scale;
    const double right = it->second.second * scale;
    double far = advance < right ? right : advance;
    if (std::isnan(far)) far = advance;
    return {pen + std::min(left, 0.0), pen + far};
  }
  return {pen, pen + advance};
}

Rect glyph_box(const TextState& state, const Matrix& ctm, double x0, double x1) {
  const double y0 = state.rise - kGlyphDescent * state.font_size;
  const double y1 = state.rise + kGlyphAscent * state.font_size;
  const Matrix m = matrix_concat(state.text_matrix, ctm);
  PointBounds b;
  b.add(m.apply(x0, y0));
  b.add(m.apply(x1, y0));
  b.add(m.apply(x1, y1));
  b.add(m.apply(x0, y1));
  return b.box;
}

double guessed_width_allowance(const TextState& state, std::string_view code) {
  const FontInfo& font = text_font(state);
  if (font.default_width_estimated && font.widths.count(code_value(code)) == 0) {
    return state.font_size * state.horizontal_scale;
  }
  return 0;
}

ShowResult show_text(const TextState& state, const Matrix& ctm, std::string_view bytes) {
  ShowResult out;
  out.position_uncertainty = state.position_uncertainty;
  show_string(state, ctm, bytes, out);
  return out;
}

ShowResult show_text_array(const TextState& state, const Matrix& ctm, std::span<const Object> elements) {
  ShowResult out;
  out.position_uncertainty = state.position_uncertainty;
  for (const Object& element : elements) {
    if (const PdfString* s = element.as_string()) {
      show_string(state, ctm, s->bytes, out);
    } else if (element.is_number()) {
      const double n = operand_f32(elements, static_cast<size_t>(&element - elements.data()));
      const double d = (n / -1000) * state.font_size * state.horizontal_scale;
      out.items.emplace_back(ShownAdjustment{d});
      out.advance += d;
    }
  }
  return out;
}

void finish_show(std::vector<ShownText>& shown, TextState& state, size_t op_index, std::string_view op,
                 ShowResult result) {
  bool any_glyph = false;
  for (const ShownItem& item : result.items) {
    if (std::holds_alternative<PlacedGlyph>(item)) {
      any_glyph = true;
      break;
    }
  }
  if (any_glyph) {
    ShownText text;
    text.op = std::string(op);
    text.items = std::move(result.items);
    text.op_index = op_index;
    text.font_size = state.font_size;
    text.horizontal_scale = state.horizontal_scale;
    shown.push_back(std::move(text));
  }
  state.text_matrix = matrix_concat(Matrix::translation(result.advance, 0), state.text_matrix);
  state.position_uncertainty = result.position_uncertainty;
}

InterpretedText interpret_text(std::span<const ContentOp> ops, const FontMap& fonts, const Matrix& initial_ctm,
                               const TextParams& params) {
  InterpretedText out;
  TextState state = init_text_state();
  copy_params(state, params);
  Matrix ctm = initial_ctm;
  std::vector<Matrix> ctm_stack;
  std::vector<TextParams> params_stack;

  auto set_line = [&](const Matrix& line) {
    state.line_matrix = line;
    state.text_matrix = line;
    state.position_uncertainty = 0;
  };
  auto show_operand = [&](size_t index, const ContentOp& op, size_t operand_index) {
    if (operand_index >= op.operands.size()) return;
    const PdfString* s = op.operands[operand_index].as_string();
    if (s == nullptr) return;
    finish_show(out.shown, state, index, op.op, show_text(state, ctm, s->bytes));
  };

  for (size_t index = 0; index < ops.size(); ++index) {
    const ContentOp& op = ops[index];
    const std::string& name = op.op;
    if (name.empty() || name.size() > 2) continue;
    if (name == "q") {
      ctm_stack.push_back(ctm);
      params_stack.push_back(snapshot_text_params(state));
    } else if (name == "Q") {
      if (!ctm_stack.empty()) {
        ctm = ctm_stack.back();
        ctm_stack.pop_back();
      }
      if (!params_stack.empty()) {
        copy_params(state, params_stack.back());
        params_stack.pop_back();
      }
    } else if (name == "cm") {
      ctm = matrix_concat(matrix_operands(op), ctm);
    } else if (name == "BT") {
      state.text_matrix = Matrix::identity();
      state.line_matrix = Matrix::identity();
      state.position_uncertainty = 0;
    } else if (name == "Tf") {
      if (auto font = operand_name(op.operands.empty() ? nullptr : &op.operands[0])) {
        auto it = fonts.find(*font);
        state.font = it != fonts.end() ? it->second : shared_default_font();
      }
      state.font_size = operand(op, 1);
    } else if (name == "Td") {
      set_line(matrix_concat(Matrix::translation(operand(op, 0), operand(op, 1)), state.line_matrix));
    } else if (name == "TD") {
      state.leading = -operand(op, 1);
      set_line(matrix_concat(Matrix::translation(operand(op, 0), operand(op, 1)), state.line_matrix));
    } else if (name == "Tm") {
      set_line(matrix_operands(op));
    } else if (name == "T*") {
      next_text_line(state);
    } else if (name == "TL") {
      state.leading = operand(op, 0);
    } else if (name == "Tc") {
      state.char_spacing = operand(op, 0);
    } else if (name == "Tw") {
      state.word_spacing = operand(op, 0);
    } else if (name == "Tz") {
      state.horizontal_scale = operand(op, 0) / 100;
    } else if (name == "Ts") {
      state.rise = operand(op, 0);
    } else if (name == "Tr") {
      state.invisible = op.operands.size() == 1 && op.operands[0].as_integer() == std::optional<int64_t>(3);
    } else if (name == "Tj") {
      show_operand(index, op, 0);
    } else if (name == "TJ") {
      const Array* array = op.operands.empty() ? nullptr : op.operands[0].as_array();
      if (array != nullptr) {
        finish_show(out.shown, state, index, "TJ", show_text_array(state, ctm, std::span<const Object>(*array)));
      }
    } else if (name == "'") {
      next_text_line(state);
      show_operand(index, op, 0);
    } else if (name == "\"") {
      state.word_spacing = operand(op, 0);
      state.char_spacing = operand(op, 1);
      next_text_line(state);
      if (op.operands.size() >= 3) show_operand(index, op, 2);
    } else if (name == "Do") {
      if (auto xobject = operand_name(op.operands.empty() ? nullptr : &op.operands[0])) {
        FormPlacement placement;
        placement.name = std::move(*xobject);
        placement.op_index = index;
        PointBounds b;
        b.add(ctm.apply(0, 0));
        b.add(ctm.apply(1, 0));
        b.add(ctm.apply(1, 1));
        b.add(ctm.apply(0, 1));
        placement.box = b.box;
        placement.ctm = ctm;
        out.forms.push_back(std::move(placement));
        out.form_states.push_back(snapshot_text_params(state));
      }
    }
  }
  return out;
}

ExtractedText extract_page_text(std::span<const ContentOp> ops, const FontMap& fonts) {
  InterpretedText full = interpret_text(ops, fonts, Matrix::identity(), new_text_extractor());
  return ExtractedText{std::move(full.shown), std::move(full.forms)};
}

}  // namespace veskar
