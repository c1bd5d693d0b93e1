// The audit report's own members read through the strict record reader:
// the region box, the region entry of either version and the tagged region
// verification, at the positions and in the sentences of the reader.
#pragma once

#include "veskar/base/json_record.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar::audit_read {

using json_record::Read;
using json_record::Reader;

// read_verification reads the internally tagged verification of a region:
// {"result": "pass"} or {"result": "fail", "detail": text}, other keys
// skipped.
Read<Verification> read_verification(Reader& rd);

// read_bbox reads a region box of either version: version 2 refuses keys it
// does not have (|strict|), version 1 skips them.
Read<BBox> read_bbox(Reader& rd, bool strict);

// read_entry reads one region entry of either version, strict as above.
Read<Entry> read_entry(Reader& rd, bool strict);

}  // namespace veskar::audit_read
