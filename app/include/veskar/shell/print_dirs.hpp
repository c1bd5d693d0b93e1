// The print folders of the per-user temporary directory: the one this run
// may record ("PrintTempDir", removed at exit) and the ones earlier runs left
// behind ("veskar-print-{pid}", removed at start-up once stale).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "veskar/router/guarded.hpp"

namespace veskar {

// print_temp_dir: the folder this run's printing recorded, if any; it lives
// until exit.
Guarded<std::optional<std::string>>& print_temp_dir();

// print_dir_owner returns the process id in a print folder's name:
// "veskar-print-" followed by one or more decimal digits, optionally after
// "+", whose value fits in 32 unsigned bits; nothing for any other name.
std::optional<uint32_t> print_dir_owner(std::string_view name);

// clean_stale_print_dirs removes, from |temp_dir|, the print folders of
// earlier runs whose owner no longer runs, or whose newest direct entry (the
// folder itself when it has none) is more than 86,400 s older than |now|.
// Only real directories (not links) of this user are considered, and they
// are removed through directory descriptors, so a link put in their place
// or inside them is never followed. Every failure is ignored.
void clean_stale_print_dirs(const std::string& temp_dir, std::chrono::system_clock::time_point now);

// clean_stale_print_dirs does the above for the per-user temporary directory
// at the current time.
void clean_stale_print_dirs();

// remove_tree_at removes |name| in the directory |dir_fd| with everything in
// it, never following a link; false when anything remained.
bool remove_tree_at(int dir_fd, const std::string& name);

}  // namespace veskar
