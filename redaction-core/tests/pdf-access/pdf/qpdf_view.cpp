// The libqpdf side of the differential test. Compiled as C++17 on its own
// (redaction-core/CMakeLists.txt): libqpdf's headers define a class holding
// a std::vector of itself while still incomplete, which clang refuses as
// C++20 with the libstdc++ of this system (its vector destructor is
// constexpr there).
#include "qpdf_view.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace veskar::testing {
namespace {

// Loads PDF bytes with libqpdf and copies what it holds into the plain structs of the header.
// view_of turns one handle into a QpdfValue and recurses into arrays, dictionaries and stream
// dictionaries. Only the handle passed with top set is opened when it is indirect; an indirect
// handle below it becomes a Reference, so loops such as /Parent and /Kids end there.
// read_with_qpdf runs it over the object list, then adds the warning flag, the page ids and the
// root.
QpdfValue view_of(QPDFObjectHandle oh, bool top, int depth = 0) {
  QpdfValue v;
  if (!top && oh.isIndirect()) {
    v.kind = QpdfValue::Kind::Reference;
    v.number = static_cast<uint32_t>(oh.getObjectID());
    v.generation = static_cast<uint16_t>(oh.getGeneration());
    return v;
  }
  // Direct values nested deeper than 200 come back as Null, which bounds the recursion.
  if (depth > 200 || oh.isNull()) return v;
  auto take_entries = [&](QPDFObjectHandle d) {
    for (auto& entry : d.getDictAsMap()) {
      // One key is pushed for each item, so keys[i] names items[i].
      v.keys.push_back(entry.first.substr(1));
      v.items.push_back(view_of(entry.second, false, depth + 1));
    }
  };
  if (oh.isBool()) {
    v.kind = QpdfValue::Kind::Bool;
    v.boolean = oh.getBoolValue();
  } else if (oh.isInteger()) {
    v.kind = QpdfValue::Kind::Integer;
    v.integer = oh.getIntValue();
  } else if (oh.isReal()) {
    v.kind = QpdfValue::Kind::Real;
    v.text = oh.getRealValue();
  } else if (oh.isName()) {
    v.kind = QpdfValue::Kind::Name;
    v.text = oh.getName().substr(1);
  } else if (oh.isString()) {
    v.kind = QpdfValue::Kind::String;
    v.text = oh.getStringValue();
  } else if (oh.isArray()) {
    v.kind = QpdfValue::Kind::Array;
    for (auto& e : oh.getArrayAsVector()) v.items.push_back(view_of(e, false, depth + 1));
  } else if (oh.isDictionary()) {
    v.kind = QpdfValue::Kind::Dictionary;
    take_entries(oh);
  } else if (oh.isStream()) {
    v.kind = QpdfValue::Kind::Stream;
    take_entries(oh.getDict());
    auto buf = oh.getRawStreamData();
    // The explicit size keeps NUL bytes in binary stream data.
    v.data.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  }
  return v;
}

}  // namespace

QpdfView read_with_qpdf(const std::string& label, const std::string& bytes) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile(label.c_str(), bytes.data(), bytes.size());
  QpdfView view;
  for (auto& oh : q.getAllObjects()) {
    view.objects.push_back(QpdfObject{static_cast<uint32_t>(oh.getObjectID()),
                                      static_cast<uint16_t>(oh.getGeneration()), view_of(oh, true)});
  }
  // Read before the page walk, so the flag covers loading and copying the objects only.
  view.warnings = q.anyWarnings();
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    QPDFObjGen og = page.getObjectHandle().getObjGen();
    view.pages.emplace_back(static_cast<uint32_t>(og.getObj()), static_cast<uint16_t>(og.getGen()));
  }
  // With top false an indirect /Root gives just its number and generation.
  view.root = view_of(q.getTrailer().getKey("/Root"), false);
  return view;
}

}  // namespace veskar::testing
