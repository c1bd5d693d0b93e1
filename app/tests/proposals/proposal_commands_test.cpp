/*
 * Drives listing, resolving and the client list against real files in the fixture's directory,
 * first through the C++ functions and at the end through the router, where arguments and answers
 * are JSON. The clock is the fixture's now_, so ages are exact to the second and a test moves time
 * by adding to it. Listing is more than a read: it also rewrites expired proposals, deletes old
 * decided ones and appends to log.jsonl, so the tests compare the files on disk as well as the
 * return values. Refusals are compared by their sentence, which pins down the order of the checks.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channel_fixture.hpp"
#include "veskar/proposals/proposal_commands.hpp"

namespace veskar::testing {
namespace {

using Proposals = ChannelTest;

std::vector<std::string> ids_of(const std::vector<Proposal>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.id);
  return out;
}

TEST_F(Proposals, ListingAnswersPendingOnesExpiresOldOnesAndCleansUpDecidedOnes) {
  const std::string a = "aaaaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbbbb", e = "eeeeeeeeeeeeeeeeeeeeeeee",
                    f = "ffffffffffffffffffffffff", g = "000000000000000000000000", h = "111111111111111111111111",
                    i = "222222222222222222222222", j = "333333333333333333333333", k = "444444444444444444444444";
  const std::string upper = "0123456789ABCDEF01234567", other = "555555555555555555555555";
  // Ages are counted from 2026-01-10T00:00:00Z. Proposal a is exactly seven days old, 7 * 86,400 =
  // 604,800 s, and is still answered; b is one second older and expires. The same pairing on
  // either side of a limit is used for j and k, which were decided 86,401 s and 86,400 s ago.
  struct File {
    std::string name;
    std::string text;
  } files[] = {
      {a + ".json", proposal_text(a, "2026-01-03T00:00:00Z")},                                 // 604,800 s: answered
      {b + ".json", proposal_text(b, "2026-01-02T23:59:59Z", "pending", R"(,"note":"old")")},  // expires
      {upper + ".json", proposal_text(upper, "2026-01-05T00:00:00Z")},                         // not an id: untouched
      {other + ".json", proposal_text(kId, "2020-01-01T00:00:00Z")},                           // id differs: untouched
      {e + ".json", proposal_text(e, "2020-01-01T00:00:00Z", "accepted")},  // decided, no resolved_at: kept
      {f + ".json", proposal_text(f, "not a time")},                        // never expires
      {g + ".json", proposal_text(g, "2026-02-01T00:00:00Z")},              // future: answered
      {h + ".json", proposal_text(h, "2026-01-05T00:00:00.5Z")},            // sorts before i
      {i + ".json", proposal_text(i, "2026-01-05T00:00:00Z")},
      {j + ".json", proposal_text(j, "2020-01-01T00:00:00Z", "rejected", R"(,"resolved_at":"2026-01-08T23:59:59Z")")},
      {k + ".json", proposal_text(k, "2020-01-01T00:00:00Z", "rejected", R"(,"resolved_at":"2026-01-09T00:00:00Z")")},
      {"log.jsonl", "{\"earlier\":1}\n"},
      {"notes.txt", "x"},
  };
  make_proposals_dir();
  for (const auto& file : files) put(proposals_dir() + "/" + file.name, file.text);

  auto listed = list_proposals(env_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The order is that of created_at compared as text. Thus h comes before i, although it is half a
  // second later, because '.' sorts before 'Z', and f comes last because 'n' sorts after the
  // digits.
  EXPECT_EQ(ids_of(*listed), (std::vector<std::string>{a, h, i, g, f}));

  // The expired one says so, with its note and a log line; its old note is gone.
  auto expired = read_proposal(proposal_path(b));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, "expired");
  EXPECT_EQ(expired->resolved_at, "2026-01-10T00:00:00Z");
  EXPECT_EQ(expired->note, "nobody decided on it within seven days");
  // The earlier line stays in front, so the log was appended to. There is one new line, for b; the
  // deletion of j leaves no entry.
  EXPECT_EQ(slurp(proposals_dir() + "/log.jsonl"),
            "{\"earlier\":1}\n" + resolution_log_line(*expired, "2026-01-10T00:00:00Z") + "\n");
  // 86,401 s after its decision a proposal goes; 86,400 s after, it stays.
  EXPECT_FALSE(exists(proposal_path(j)));
  EXPECT_TRUE(exists(proposal_path(k)));
  for (const auto& file : files) {
    // These are the three files the listing changes: b is rewritten, j is deleted and the log
    // grows. The rest must be the same to the byte, including the ones it could not use.
    if (file.name == b + ".json" || file.name == j + ".json" || file.name == "log.jsonl") continue;
    EXPECT_EQ(slurp(proposals_dir() + "/" + file.name), file.text) << file.name;
  }

  // The clean-up of b counts from its resolved_at, which the first listing set to the old now_,
  // and not from created_at. At exactly 86,400 s it stays, and the next second removes it.
  now_ += std::chrono::seconds(86'400);
  ASSERT_TRUE(list_proposals(env_).ok());
  EXPECT_TRUE(exists(proposal_path(b)));
  now_ += std::chrono::seconds(1);
  ASSERT_TRUE(list_proposals(env_).ok());
  EXPECT_FALSE(exists(proposal_path(b)));
  // Without a resolved_at there is no age to measure, so e outlives the clean-up although it was
  // created years earlier.
  EXPECT_TRUE(exists(proposals_dir() + "/" + e + ".json"));
}

TEST_F(Proposals, AFailedExpiryRewriteLeavesItPendingAndLogsNothing) {
  put_proposal(kId, proposal_text(kId, "2025-01-01T00:00:00Z"));
  const std::string victim = root_.file("victim");
  put(victim, "keep");
  // This is the name the first rewrite will pick: process id 77 and counter 0. Finding it taken,
  // the rewrite has to fail and must not write through the link to the victim.
  ASSERT_EQ(symlink(victim.c_str(), (proposals_dir() + "/." + kId + ".json.tmp-77-0").c_str()), 0);
  auto first = list_proposals(env_);
  ASSERT_TRUE(first.ok());
  // The proposal is past its limit, so it is withheld from the answer even though its file could
  // not be changed and still says pending.
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(read_proposal(proposal_path(kId))->status, "pending");
  EXPECT_FALSE(exists(proposals_dir() + "/log.jsonl"));
  EXPECT_EQ(slurp(victim), "keep");
  // The next listing's rewrite succeeds, and only it is logged.
  ASSERT_TRUE(list_proposals(env_).ok());
  // The failed attempt used up counter value 0, so this rewrite took the name ending in -1 and did
  // not meet the link.
  EXPECT_EQ(read_proposal(proposal_path(kId))->status, "expired");
  const std::string log = slurp(proposals_dir() + "/log.jsonl");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(Proposals, ResolveRefusesInItsOrder) {
  // This file exists but does not parse, which must give the same answer as having no file.
  put_proposal(kId2, "{not json");
  // Where a row has more than one thing wrong, the error shows which check comes first: the
  // status, then the id, then the home directory, then the file. For example, "bad" with
  // "Accepted" is refused for its status, and "bad" with "failed" and no home is refused for its
  // id. The row without a home also has no file for kId, yet the home is what it reports.
  struct Case {
    const char* name;
    std::string id, status;
    bool home;
    std::string error;
  } cases[] = {
      {"capital status before a bad id", "bad", "Accepted", true, R"(unknown proposal status "Accepted")"},
      {"pending is not a decision", kId, "pending", true, R"(unknown proposal status "pending")"},
      {"expired is not a decision", kId, "expired", true, R"(unknown proposal status "expired")"},
      {"quoted with escapes", kId, "a\"b\\c\n", true, R"(unknown proposal status "a\"b\\c\n")"},
      {"23 characters", std::string(kId).substr(1), "accepted", true, "invalid proposal id"},
      {"upper case", "0123456789ABCDEF01234567", "accepted", true, "invalid proposal id"},
      {"a path", "../../../../../etc/passwd", "accepted", true, "invalid proposal id"},
      {"bad id without a home", "bad", "failed", false, "invalid proposal id"},
      {"no home", kId, "applied", false, "no home directory"},
      {"no such file", kId, "accepted", true, "no such proposal"},
      {"unreadable file", kId2, "accepted", true, "no such proposal"},
  };
  for (const auto& c : cases) {
    ChannelEnv env = env_;
    // The replacement goes into the copy, so the next row starts again from the fixture's working
    // environment.
    if (!c.home) env.state_dir = [] { return std::optional<std::string>(); };
    auto r = resolve_proposal(env, c.id, c.status, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_FALSE(exists(proposals_dir() + "/log.jsonl"));
}

TEST_F(Proposals, ResolveRewritesLogsAndKeepsWhatIsNotGiven) {
  // The record's own id travels even when the file is named otherwise.
  put_proposal(kId2, proposal_text(kId, "2026-01-01T00:00:00Z", "expired",
                                   R"(,"note":"nobody decided on it within seven days","x-extra":[1])"));
  // A listing leaves a file alone when its name and record id differ, but resolving finds the file
  // by the id given and accepts it. The status expired does not prevent a later decision either.
  auto r = resolve_proposal(env_, kId2, "applied", std::string("/out.pdf"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->id, kId);
  EXPECT_EQ(r->status, "applied");
  EXPECT_EQ(r->resolved_at, "2026-01-10T00:00:00Z");
  EXPECT_EQ(r->output, "/out.pdf");
  EXPECT_FALSE(r->verdict);
  // A nullopt argument means unchanged, not cleared, so the expiry note survives the new status.
  EXPECT_EQ(r->note, "nobody decided on it within seven days");
  EXPECT_EQ(slurp(proposal_path(kId2)), proposal_pretty_text(*r) + "\n");
  EXPECT_NE(slurp(proposal_path(kId2)).find("\"x-extra\""), std::string::npos);
  const std::string log = slurp(proposals_dir() + "/log.jsonl");
  EXPECT_EQ(log, resolution_log_line(*r, "2026-01-10T00:00:00Z") + "\n");
  // The log names the record's id, kId, and not kId2, by which the file was found.
  EXPECT_NE(log.find(std::string("\"proposal_id\":\"") + kId + "\""), std::string::npos);
  // Resolved again: rewritten and logged again.
  ASSERT_TRUE(resolve_proposal(env_, kId2, "failed", std::nullopt, std::string("fail"), std::string("why")).ok());
  // The second call gave no output, so the one from the first call is still there.
  EXPECT_EQ(read_proposal(proposal_path(kId2))->output, "/out.pdf");
  const std::string twice = slurp(proposals_dir() + "/log.jsonl");
  EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 2);
}

TEST_F(Proposals, FoldersMustBePrivateFoldersOfThisUser) {
  const std::string sentence = state_ + " is not a private folder of this user";
  make_proposals_dir();
  ASSERT_EQ(mkdir((state_ + "/clients").c_str(), 0755), 0);
  put(state_ + "/clients/c.json", R"({"name":"n","version":"v","pid":1,"updated_at":"2026-01-10T00:00:00Z"})");
  // A 0755 folder of this user is read.
  auto clients = list_connected_clients(env_);
  ASSERT_TRUE(clients.ok()) << clients.error();
  EXPECT_EQ(clients->size(), 1u);

  Presence presence("5.0.1", env_);
  ASSERT_TRUE(presence.write_presence().ok());
  // The subfolders are unchanged and acceptable by themselves; write access for others on the
  // state folder above them is enough to refuse each of the calls below.
  ASSERT_EQ(chmod(state_.c_str(), 0777), 0);
  EXPECT_EQ(list_proposals(env_).error(), sentence);
  EXPECT_EQ(list_connected_clients(env_).error(), sentence);
  EXPECT_EQ(resolve_proposal(env_, kId, "accepted", std::nullopt, std::nullopt, std::nullopt).error(), sentence);
  // The writing side words its refusal differently from the reading side: it starts with the
  // action and gives the exact cause.
  EXPECT_EQ(presence.write_presence().error(), "create " + state_ + ": it is writable by other users");
  EXPECT_FALSE(presence.presence_ok());
  ASSERT_EQ(chmod(state_.c_str(), 0700), 0);

  // A link in place of a folder is not one.
  const std::string elsewhere = root_.file("elsewhere");
  ASSERT_TRUE(create_private_dir(elsewhere).ok());
  // The real folder is moved aside and replaced by a link to another private folder, so being a
  // link is the only reason left to refuse it.
  ASSERT_EQ(rename(proposals_dir().c_str(), root_.file("moved").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), proposals_dir().c_str()), 0);
  EXPECT_EQ(list_proposals(env_).error(), proposals_dir() + " is not a private folder of this user");

  // Giving a folder to another user needs root, so this part is skipped for ordinary users.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(state_.c_str(), 65534, 65534), 0);
    // The link at proposals is still in place, yet the sentence names the state folder, which
    // shows that the parent is checked first.
    EXPECT_EQ(list_proposals(env_).error(), sentence);
    EXPECT_EQ(list_connected_clients(env_).error(), sentence);
    EXPECT_EQ(presence.write_presence().error(), "create " + state_ + ": it belongs to another user");
    EXPECT_FALSE(presence.presence_ok());
    ASSERT_EQ(chown(state_.c_str(), 0, 0), 0);
  }
}

TEST_F(Proposals, ConnectedClientsAreTheFreshOnesInNameOrder) {
  const std::string clients = state_ + "/clients";
  ASSERT_TRUE(create_private_dir(clients).ok());
  // The last argument replaces the default pid member, so a row can leave the pid out, alter it or
  // add keys after it.
  auto client = [](std::string_view name, std::string_view updated, std::string_view more = R"(,"pid":7)") {
    return std::string(R"({"name":")") + std::string(name) + R"(","version":"0.1","updated_at":")" +
           std::string(updated) + "\"" + std::string(more) + "}";
  };
  // Ages are cut to whole seconds before the comparison: 60.9 s counts as 60 and is fresh, while
  // 61 s is stale. From d on, the rows break one rule each, apart from h, which shows that a pid
  // above 32 bits and an unknown key are accepted. The pid in i is 2^64, one more than an unsigned
  // 64-bit integer holds; j repeats a key; l lacks its opening brace; p has text after the object.
  struct File {
    const char* name;
    std::string text;
  } files[] = {
      {"a.json", client("zed", "2026-01-09T23:58:59.1Z")},  // 60.9 s: answered, last by name
      {"b.json", client("amy", "2026-01-09T23:59:59Z")},
      {"b2.json", client("amy", "2026-01-09T23:58:59Z")},  // 61 s: stale
      {"c.json", client("bob", "2999-01-01T00:00:00Z")},   // the future, however far
      {"d.json", client("dan", "soon")},
      {"e.json", client("eve", "2026-01-10T00:00:00Z", "")},  // no pid
      {"F.JSON", client("fay", "2026-01-10T00:00:00Z")},
      {".json", client("guy", "2026-01-10T00:00:00Z")},
      {"g.json.bak", client("hal", "2026-01-10T00:00:00Z")},
      {"h.json", client("cat", "2026-01-10T00:00:00Z", R"(,"pid":5000000000,"colour":"red")")},
      {"i.json", client("ivy", "2026-01-10T00:00:00Z", R"(,"pid":18446744073709551616)")},
      {"j.json", client("jon", "2026-01-10T00:00:00Z", R"(,"pid":1,"name":"jon")")},
      {"k.json", client("kim", "2026-01-10T00:00:00Z", R"(,"pid":-1)")},
      {"l.json", client("lee", "2026-01-10T00:00:00Z").substr(1)},
      {"m.json", client("max", "2026-01-10T00:00:00Z", R"(,"pid":7.0)")},
      {"n.json", R"({"name":1,"version":"0.1","updated_at":"2026-01-10T00:00:00Z","pid":7})"},
      {"o.json", R"(["ned","0.1",7,"2026-01-10T00:00:00Z"])"},
      {"p.json", client("pam", "2026-01-10T00:00:00Z") + "{}"},
  };
  for (const auto& file : files) put(clients + "/" + file.name, file.text);
  auto listed = list_connected_clients(env_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The order is by client name and not by file name: zed comes from a.json and is last. Times are
  // answered as they were written, with the fraction kept, and the unknown colour key is left out.
  EXPECT_EQ(clients_answer(*listed).dump(),
            R"([{"name":"amy","version":"0.1","pid":7,"updated_at":"2026-01-09T23:59:59Z"},)"
            R"({"name":"bob","version":"0.1","pid":7,"updated_at":"2999-01-01T00:00:00Z"},)"
            R"({"name":"cat","version":"0.1","pid":5000000000,"updated_at":"2026-01-10T00:00:00Z"},)"
            R"({"name":"zed","version":"0.1","pid":7,"updated_at":"2026-01-09T23:58:59.1Z"}])");
  // Listing clients has no clean-up: stale and malformed files stay as they were, unlike old
  // decided proposals.
  for (const auto& file : files) EXPECT_EQ(slurp(clients + "/" + file.name), file.text) << file.name;
}

TEST_F(Proposals, NoFolderAnswersEmptyAndCreatesNothing) {
  EXPECT_TRUE(list_proposals(env_)->empty());
  EXPECT_TRUE(list_connected_clients(env_)->empty());
  EXPECT_FALSE(exists(state_));
  // The first half had no state folder at all; now it exists without its subfolders. Both count as
  // nothing to list, and reading must not create what is absent.
  ASSERT_TRUE(create_private_dir(state_).ok());
  EXPECT_TRUE(list_proposals(env_)->empty());
  EXPECT_TRUE(list_connected_clients(env_)->empty());
  EXPECT_FALSE(exists(proposals_dir()));
  EXPECT_FALSE(exists(state_ + "/clients"));
}

TEST_F(Proposals, CommandsDecodeTheirArgumentsAndAnswerJson) {
  CommandRouter router;
  ChannelEnv homeless = env_;
  homeless.state_dir = [] { return std::optional<std::string>(); };
  // Sends one command and turns its answer into text, with errors marked by a prefix. The callback
  // writes to a local variable by reference, so this helper depends on the command answering
  // before dispatch returns.
  auto call = [](CommandRouter& r, std::string_view name, Json args = Json::object()) {
    std::string answer;
    CommandArgs call_args;
    call_args.object = std::move(args);
    EXPECT_TRUE(r.dispatch(name, std::move(call_args), [&](CommandAnswer a) {
      if (auto* json = std::get_if<OrderedJson>(&a))
        answer = json->dump();
      else if (auto* error = std::get_if<CommandError>(&a))
        answer = "error: " + error->sentence;
    }));
    return answer;
  };
  auto presence = std::make_shared<Presence>("5.0.1", env_);
  add_proposal_commands(router, presence, env_);
  put_proposal(kId, proposal_text(kId, "2026-01-09T00:00:00Z"));
  EXPECT_EQ(call(router, "proposals_list"), "[" + proposal_text(kId, "2026-01-09T00:00:00Z") + "]");
  // A null output counts as not given, so the rewritten record has no such key. The new members
  // follow status in a fixed order, resolved_at before note, whatever the order of the arguments.
  EXPECT_EQ(
      call(router, "proposals_resolve", Json{{"id", kId}, {"status", "rejected"}, {"output", nullptr}, {"note", "no"}}),
      proposal_text(kId, "2026-01-09T00:00:00Z", "rejected", R"(,"resolved_at":"2026-01-10T00:00:00Z","note":"no")"));
  EXPECT_EQ(call(router, "proposals_resolve", Json{{"id", kId}})
                .rfind("error: invalid args `status` for command `proposals_resolve`", 0),
            0u);
  EXPECT_EQ(call(router, "proposals_state_dir"), OrderedJson(state_).dump());
  EXPECT_EQ(call(router, "connected_clients_list"), "[]");
  EXPECT_EQ(call(router, "get_accept_in_app"), "true");
  // The switch is on from the start, but nothing has been written yet, so the presence flag is
  // still false. The set command below performs the first write and makes it true.
  EXPECT_EQ(call(router, "proposals_presence_ok"), "false");
  EXPECT_EQ(call(router, "set_accept_in_app", Json{{"accept", false}}), "false");
  EXPECT_EQ(call(router, "get_accept_in_app"), "false");
  EXPECT_EQ(call(router, "proposals_presence_ok"), "true");
  // A string is not converted to a boolean; the argument is refused by name.
  EXPECT_EQ(call(router, "set_accept_in_app", Json{{"accept", "no"}}).rfind("error: invalid args `accept`", 0), 0u);

  CommandRouter without_home;
  add_proposal_commands(without_home, std::make_shared<Presence>("5.0.1", homeless), homeless);
  // Without a home the two lists are empty and not errors, while the commands that have to write
  // report the missing directory.
  EXPECT_EQ(call(without_home, "proposals_list"), "[]");
  EXPECT_EQ(call(without_home, "connected_clients_list"), "[]");
  EXPECT_EQ(call(without_home, "proposals_resolve", Json{{"id", kId}, {"status", "accepted"}}),
            "error: no home directory");
  EXPECT_EQ(call(without_home, "proposals_state_dir"), "null");
  EXPECT_EQ(call(without_home, "set_accept_in_app", Json{{"accept", true}}), "error: no home directory");
}

}  // namespace
}  // namespace veskar::testing
