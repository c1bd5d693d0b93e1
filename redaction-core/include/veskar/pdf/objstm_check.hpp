// Object-stream checks: while the object model loads a document for the
// provenance check, every object stream is captured as the file stores it;
// afterwards each is decoded a second time on its own, its member list read
// by us and by the object model, and the declared count, the member offsets
// and every member the model loaded compared. What cannot be checked is
// reported, never passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "veskar/pdf/document.hpp"
#include "veskar/pdf/object.hpp"

namespace veskar {

struct FindingList;

// Bounds of the second decodes of one document.
inline constexpr uint64_t kObjStmCheckBudget = 536'870'912;     // all object streams together
inline constexpr uint64_t kObjStmCheckDecodeCap = 134'217'728;  // one object stream

// CaptureRecord: an object stream as the file stores it: its raw (still
// encoded) data and copies of its /Filter and /DecodeParms when present.
struct CaptureRecord {
  std::string data;
  std::optional<Object> filter;
  std::optional<Object> decode_parms;
};

// CapturedObjectStreams: the records of one load by object id.
using CapturedObjectStreams = std::map<ObjectId, CaptureRecord>;

// begin_capture drops any records left from before and starts capturing.
void begin_capture();

// capture_object_streams is the load hook of the provenance check's first
// load. It keeps every object unchanged; for a stream whose /Type is /ObjStm
// it stores a record under the object's id while capturing is active (a later
// record for the same id replaces the earlier). Safe to call from any thread.
void capture_object_streams(ObjectId id, Object& object);

// end_capture stops capturing and returns the records taken since
// begin_capture (empty when capturing was not active). The caller owns them.
CapturedObjectStreams end_capture();

// ObjStmReport: the object streams that could not be checked, and the member
// object numbers read from each checked stream's header, in header order.
struct ObjStmReport {
  std::set<uint32_t> unchecked;
  std::map<uint32_t, std::vector<uint32_t>> members;
};

// check_object_streams checks every object stream of |doc| against its
// capture in |captured|. |encrypted| marks a file whose streams cannot be
// decoded again; |xref| is the object model's own cross-reference table.
// Findings go to |findings|; nothing here fails.
ObjStmReport check_object_streams(const Document& doc, const CapturedObjectStreams& captured, bool encrypted,
                                  const std::map<uint32_t, XrefEntry>& xref, FindingList& findings);

}  // namespace veskar
