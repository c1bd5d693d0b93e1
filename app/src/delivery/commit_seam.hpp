// The one seam of the commit, for its tests: a hook that runs on the
// delivery right after it was taken from the store. Nothing in the program
// can change pending bytes, so the integrity refusal is shown through here.
#pragma once

#include <functional>

#include "veskar/delivery/commit.hpp"

namespace veskar::commit_seam {

using AfterTake = std::function<void(PendingDelivery&)>;

Result<RedactionSummary> commit_delivery_with(const CommitServices& services, std::string_view delivery_id,
                                              std::span<const GateOutcome> gates, bool refuse_if_exists,
                                              const AfterTake& after_take);

}  // namespace veskar::commit_seam
