// The program's own help pages: compiled in with the interface, written on
// request into the user's private temporary folder and shown by the user's
// browser. The page names only which page; the core picks the file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/assets/asset_table.hpp"
#include "veskar/base/result.hpp"
#include "veskar/router/command_router.hpp"
#include "veskar/router/guarded.hpp"

namespace veskar {

struct HelpPages {
  const AssetTable* assets = nullptr;
  // The folder the pages are written into; made private (0700) when missing.
  std::function<Result<std::string>()> folder;
  // Shows |uri| in the user's default handler for it.
  std::function<Status(const std::string& uri)> show;
};

// write_help_page writes the compiled-in pages ("help" and "security",
// which link to each other) into |folder| and answers the path of |page|.
// Another name fails with "unknown help page {page}"; a build without one of
// the pages with "this build has no {page} page", writing neither.
Result<std::string> write_help_page(const AssetTable& assets, std::string_view page, const std::string& folder);

// system_help_pages: the embedded interface's pages, the per-user temporary
// folder's "help", and the desktop's default handler.
HelpPages system_help_pages();

// help_pages_dir: the folder this run wrote help pages into, if any; it is
// removed at exit, so no copy of the pages outlives the program.
Guarded<std::optional<std::string>>& help_pages_dir();

// add_help_commands puts open_help_page {page} in |router|; the folder of
// every page it writes is recorded in help_pages_dir.
void add_help_commands(CommandRouter& router, HelpPages pages);

}  // namespace veskar
