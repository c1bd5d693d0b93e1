// Form values against what their widgets show. A field's /V is what any
// reader extracts; what a person sees is the appearance of its widgets. A
// value shown by no visible widget (every widget hidden, no appearance, or
// an appearance whose text differs from the value) is text a person cannot
// see on the page.
#pragma once

#include <cstddef>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/inflate.hpp"

namespace veskar {

// count_unshown_field_values counts the fields of the /AcroForm tree that
// hold a text value (text and choice fields) and have a widget on a listed
// page, but whose value no visible widget's normal appearance shows. A
// value whose appearance cannot be read counts as not shown. Fields without
// any widget on a page are untestable_field_values' and are not counted.
size_t count_unshown_field_values(const Document& doc, DecodeBudget& budget);

}  // namespace veskar
