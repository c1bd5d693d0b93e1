// Runs the router's redaction commands for the interface's browser tests,
// registered as the program registers them, so that the window's own code
// can hand its regions and its recognised words to the real engine and an
// outside reader can judge what the engine wrote. Only the delivery is
// different: nothing is committed, and the seal is a one-time key (as when
// the keyring cannot be reached), since a test has no keyring.
// Usage: veskar_redaction_commands OUTPUT_FOLDER
// One request a line on standard input:
//   {"command": NAME, "args": {...}, "bytes": {ARG: BASE64, ...}}
// one answer a line on standard output, in the same order:
//   {"json": ANSWER} | {"bytes": BASE64} | {"error": SENTENCE}
// Output paths are approved inside OUTPUT_FOLDER only.
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <variant>

#include "veskar/base/base64.hpp"
#include "veskar/base/json.hpp"
#include "veskar/delivery/pending.hpp"
#include "veskar/redaction_commands/redaction_commands.hpp"
#include "veskar/router/command_router.hpp"

namespace {

using veskar::Json;
using veskar::OrderedJson;

OrderedJson answer_line(const veskar::CommandAnswer& answer) {
  OrderedJson out = OrderedJson::object();
  if (const auto* json = std::get_if<OrderedJson>(&answer)) {
    out["json"] = *json;
  } else if (const auto* raw = std::get_if<veskar::RawBytes>(&answer)) {
    const auto* data = reinterpret_cast<const uint8_t*>(raw->data.data());
    out["bytes"] = veskar::base64_encode({data, raw->data.size()});
  } else {
    out["error"] = std::get<veskar::CommandError>(answer).sentence;
  }
  return out;
}

// request_args reads one request line into its command name and arguments,
// or answers why it cannot.
std::variant<std::pair<std::string, veskar::CommandArgs>, std::string> request_args(const std::string& line) {
  auto parsed = veskar::parse_json(line);
  if (!parsed) return std::string("a request is one line of JSON");
  Json& request = *parsed;
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
    return std::string("a request is a JSON object with a command");
  veskar::CommandArgs args;
  if (request.contains("args")) args.object = request["args"];
  if (!args.object.is_object()) return std::string("the args of a request are an object");
  if (request.contains("bytes")) {
    if (!request["bytes"].is_object()) return std::string("the bytes of a request are an object");
    for (const auto& [key, value] : request["bytes"].items()) {
      if (!value.is_string()) return "byte argument " + key + " is not base64 text";
      auto decoded = veskar::base64_decode(value.get<std::string>());
      if (!decoded) return "byte argument " + key + ": " + decoded.error();
      args.bytes[key] = std::string(decoded->begin(), decoded->end());
    }
  }
  return std::pair{request["command"].get<std::string>(), std::move(args)};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veskar;
  if (argc != 2) {
    std::fprintf(stderr, "usage: veskar_redaction_commands OUTPUT_FOLDER\n");
    return 2;
  }
  ApprovedWritePaths write_paths;
  write_paths.folders.with([&](PathSet& folders) { folders.insert(argv[1]); });
  PendingDeliveries pending;
  Candidates candidates;
  RedactionServices services{write_paths, pending, candidates};
  services.seal_keys = []() -> Result<SealKeys, SealKeyError> {
    return fail(SealKeyError{SealKeyErrorKind::Keyring, "a test has no keyring"});
  };
  CommandRouter router;
  add_redaction_commands(router, services);
  add_pending_delivery_commands(router, pending);

  std::string line;
  while (std::getline(std::cin, line)) {
    CommandAnswer answer = CommandError{"not answered"};
    auto request = request_args(line);
    if (auto* refused = std::get_if<std::string>(&request)) {
      answer = CommandError{*refused};
    } else {
      auto& [name, args] = std::get<0>(request);
      if (!router.dispatch(name, std::move(args), [&](CommandAnswer a) { answer = std::move(a); }))
        answer = CommandError{"no command " + name + " here"};
    }
    const std::string text = answer_line(answer).dump() + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) return 1;
  }
  return 0;
}
