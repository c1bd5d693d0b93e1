// Report trees and the records they must read back as, shared by the audit
// report tests. The golden files under tests/data/audit are these trees as
// write_report_json writes them.
#pragma once

#include <string>

#include "veskar/base/json.hpp"
#include "veskar/report/audit_v1.hpp"
#include "veskar/report/audit_v2.hpp"

namespace veskar::audit_fixtures {

struct Golden {
  const char* file;  // under tests/data/audit
  bool compact;      // written as the Check keeps its presented reports
  Json tree;
  AuditV2 record;
};

// A release report with every optional member.
Golden release_report();
// A presented report of the Check of any PDF.
Golden presented_report();
// A report whose reason codes order by their bytes: "B", "a", "ab", "b", "é".
Golden reasons_report();

// A version-1 report with a signature block and a failed region.
AuditReport v1_report();

std::string read_data(const std::string& name);

// python_rewrite answers what python3's json module writes for the data file
// |name| after json.loads, given json.dumps's arguments besides the value.
std::string python_rewrite(const std::string& name, const std::string& dumps_arguments);

}  // namespace veskar::audit_fixtures
