// The table built from tests/data/web, the same way as the program's own.
#pragma once

#include "veskar/assets/asset_table.hpp"

namespace veskar::testing {

const AssetTable& test_web_assets();

}  // namespace veskar::testing
