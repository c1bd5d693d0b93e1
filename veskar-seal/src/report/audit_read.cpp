/*
 * Reads the parts of an audit entry that the v1 and v2 report readers share. read_entry takes an
 * entry's members by their index in a field table and hands the box to read_bbox and the outcome
 * to read_verification. The strict flag, false from v1 and true from v2, goes down to the box;
 * read_verification has no such flag and skips unknown members for both. An error at one level
 * ends the read and passes up to the caller.
 */
#include "veskar/report/audit_read.hpp"

#include <optional>

namespace veskar::audit_read {

using json_record::expected_list;
using json_record::Field;
using json_record::take;

Read<Verification> read_verification(Reader& rd) {
  JsonCursor& cursor = rd.cursor();
  auto token = cursor.peek();
  if (!token) return fail(token.take_error());
  if (*token != JsonToken::Object) return rd.invalid_type("internally tagged enum Verification");
  if (auto r = cursor.begin_object(); !r) return fail(r.take_error());
  // The result may come last, so the detail is held until the object closes.
  std::optional<std::string> result;
  // Positions are kept beside the values because errors about them are raised once the cursor has
  // moved on to the end of the object.
  size_t result_at = 0;
  std::optional<Json> detail;
  size_t detail_at = 0;
  for (;;) {
    auto key = cursor.next_key();
    if (!key) return fail(key.take_error());
    if (!*key) break;
    if (**key == "result" || **key == "detail") {
      const bool is_result = **key == "result";
      if (is_result ? result.has_value() : detail.has_value()) {
        JsonError e = cursor.error_at(JsonErrorKind::DuplicateKey, cursor.key_last());
        e.key = **key;
        return fail(std::move(e));
      }
      if (is_result) {
        auto t = rd.text();
        if (!t) return fail(t.take_error());
        result = std::move(*t);
        result_at = cursor.last();
      } else {
        auto v = cursor.value();
        if (!v) return fail(v.take_error());
        detail = std::move(*v);
        detail_at = cursor.last();
      }
      continue;
    }
    if (auto r = cursor.skip(); !r) return fail(r.take_error());
  }
  if (!result) return rd.invalid(cursor.last(), "missing field `result`");
  // A pass returns before the detail is looked at, so a detail given with it is dropped, whatever
  // its type.
  if (*result == "pass") return Verification{StepResult::Pass, {}};
  if (*result != "fail") {
    return rd.invalid(result_at, "unknown variant `" + *result + "`, expected " + expected_list(kStepResultNames));
  }
  if (!detail) return rd.invalid(cursor.last(), "missing field `detail`");
  if (!detail->is_string())
    return rd.invalid(detail_at, "invalid type: " + Reader::describe(*detail) + ", expected a string");
  // The two tests above must come first: there has to be a value to refer to, and get_ref throws
  // when that value is not a string.
  return Verification{StepResult::Fail, std::move(detail->get_ref<std::string&>())};
}

Read<BBox> read_bbox(Reader& rd, bool strict) {
  static constexpr Field kFields[] = {{"x", true}, {"y", true}, {"width", true}, {"height", true}};
  BBox b;
  auto r = rd.record({"struct BBox", kFields, strict}, [&](size_t i) -> Read<void> {
    // The slots stand in the order of kFields, so index 2 is width in both; reorder the two
    // together.
    double* const slot[] = {&b.x, &b.y, &b.width, &b.height};
    return take(rd.number(), *slot[i]);
  });
  if (!r) return fail(r.take_error());
  return b;
}

Read<Entry> read_entry(Reader& rd, bool strict) {
  static constexpr Field kFields[] = {
      {"page", true}, {"bbox", true}, {"timestamp", true}, {"reason_code", true}, {"verification", true},
  };
  Entry e;
  auto r = rd.record({strict ? "struct Entry" : "struct AuditEntry", kFields, strict}, [&](size_t i) -> Read<void> {
    switch (i) {
      case 0:
        return take(rd.count(), e.page);
      case 1:
        return take(read_bbox(rd, strict), e.bbox);
      case 2:
        return take(rd.text(), e.timestamp);
      case 3:
        return take(rd.text(), e.reason_code);
      default:
        return take(read_verification(rd), e.verification);
    }
  });
  if (!r) return fail(r.take_error());
  return e;
}

}  // namespace veskar::audit_read
