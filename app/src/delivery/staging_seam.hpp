// The one seam of delivery staging, for its tests: the verdict handed to
// the self-verification as the built one. No report the builder makes can
// verify as other than what it was built with, so the refusal of such a
// file is shown through here.
#pragma once

#include <functional>

#include "veskar/delivery/staging.hpp"
#include "veskar/outputs/written_output.hpp"

namespace veskar::staging_seam {

// BuiltOverall receives the built verdict and returns the one to compare.
using BuiltOverall = std::function<Overall(Overall)>;

// stage_and_seal_v2_with is stage_and_seal_v2 with the built verdict passed
// through |built_overall|; it answers the refusal with its kind.
Result<PendingDelivery, DeliveryError> stage_and_seal_v2_with(const DeliveryContext& context, RedactionOutcome& outcome,
                                                              const QpdfConfig& qpdf, const SealKeys& keys,
                                                              bool one_time, StagingProfile* profile,
                                                              const BuiltOverall& built_overall);

}  // namespace veskar::staging_seam
