#include "veskar/verify/geom_verify.hpp"

#include "veskar/content_ops.hpp"

namespace veskar {

std::string GeometryFailure::message() const { return "malformed geometry (" + text + ")"; }

GeometryResult verify_page_geometry(const Document&, ObjectId, std::vector<ObjectId>) {
  return fail(GeometryFailure{GeometryFailureKind::MalformedGeometry, "not implemented", {}});
}

}  // namespace veskar
