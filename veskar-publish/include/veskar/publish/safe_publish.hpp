// The safe-publish routine: every file the program writes for the user lands
// through it. It never writes into the destination: it writes a private
// staging file ".veskar-{16 hex}.tmp" beside it, syncs it, reads it back and
// runs the caller's post-check on what was read, confirms the staging name
// still names the file it wrote, puts it in place by one rename (or, when an
// existing file must never be replaced, without replacing), re-reads the file
// now at the destination, removes a second name and syncs the folder. Every
// failure is one English sentence saying what happened and what is left on
// disk; no unverified or foreign file is ever left standing as ours.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "veskar/base/result.hpp"
#include "veskar/publish/file_ops.hpp"

namespace veskar::publish {

inline constexpr char kNotRegularFile[] = "refusing to write: existing path is not a regular file";
inline constexpr char kAlreadyExists[] =
    "refusing to publish: a file already exists at the destination and this output never replaces one";
inline constexpr char kStagedFileReplaced[] = "the staged file was replaced by a different file after it was written";
inline constexpr char kRefusingPrefix[] = "refusing to publish the output: ";

// PostCheck examines the bytes read back from the staged file: success, or
// the one sentence that refuses them (reported inside "refusing to publish
// the output: {}").
using PostCheck = std::function<Status(std::span<const uint8_t> read_back)>;

// publish_checked publishes |bytes| at |destination|. With |never_replace|
// an existing file there is never replaced. |check| runs on the staged
// file's bytes as read back, before anything is put in place; the final
// re-read of the destination compares against the bytes that passed it.
// Returns success or one sentence. File calls go through |ops|.
Status publish_checked(const std::string& destination, std::span<const uint8_t> bytes, bool never_replace,
                       const PostCheck& check, const FileOps& ops = system_file_ops());

// publish_checked_value is publish_checked whose post-check answers a value
// (Result<T>) handed back on success.
template <class T, class Check>
Result<T> publish_checked_value(const std::string& destination, std::span<const uint8_t> bytes, bool never_replace,
                                Check&& check, const FileOps& ops = system_file_ops()) {
  std::optional<T> value;
  Status published = publish_checked(
      destination, bytes, never_replace,
      [&](std::span<const uint8_t> read_back) -> Status {
        Result<T> checked = check(read_back);
        if (!checked.ok()) return fail(checked.take_error());
        value.emplace(std::move(checked).value());
        return {};
      },
      ops);
  if (!published.ok()) return fail(published.take_error());
  return std::move(*value);
}

// staging_folder returns the folder a staging file for |destination| goes
// in: its parent, or "." for a bare file name.
std::string staging_folder(const std::string& destination);

}  // namespace veskar::publish
