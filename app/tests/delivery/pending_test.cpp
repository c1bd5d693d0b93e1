// Pending deliveries: the store's replacement and eviction rules, ids, a
// poisoned state, and the two commands as the router runs them.
#include "veskar/delivery/pending.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace veskar {
namespace {

// Sets only the path and eight bytes of |fill|, so a test can recognize a delivery by its content.
PendingDelivery delivery_to(std::string path, uint8_t fill = 1) {
  PendingDelivery d;
  d.output_path = std::move(path);
  d.bytes = std::vector<uint8_t>(8, fill);
  return d;
}

// Looks the id up without taking it, so asking does not change the store. A poisoned state also
// answers false, whether or not the id was staged.
bool is_pending(PendingDeliveries& state, const std::string& id) { return pending_delivery_bytes(state, id).ok(); }

// answer runs |name| with |args| through a router over |state|.
CommandAnswer answer(PendingDeliveries& state, std::string_view name, Json args) {
  // The router is new on each call; what carries over from one command to the next is |state|
  // alone.
  CommandRouter router;
  add_pending_delivery_commands(router, state);
  std::optional<CommandAnswer> got;
  CommandArgs call;
  call.object = std::move(args);
  // The callback writes to a local through a reference, so the command has to answer before this
  // function returns. If it does not, the checks fail and a "no answer" error is returned in its
  // place.
  EXPECT_TRUE(router.dispatch(name, std::move(call), [&](CommandAnswer a) { got = std::move(a); }));
  EXPECT_TRUE(got.has_value());
  return got ? std::move(*got) : CommandAnswer{CommandError{"no answer"}};
}

TEST(PendingDeliveries, StoreRules) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;   // staged in this order
    std::vector<bool> pending_after;  // per staging, whether its id is still known
  };
  // The store keeps four deliveries, one for each output path. In the last case "/4.pdf" is staged
  // again while four are held: its earlier entry is replaced first, which leaves room, so "/1.pdf"
  // stays. Evicting before replacing would drop "/1.pdf" for nothing.
  for (const Case& c : std::vector<Case>{
           {"the same output twice: the first is superseded", {"/a/out.pdf", "/a/out.pdf"}, {false, true}},
           {"paths are text: a doubled separator is another output", {"/a/out.pdf", "/a//out.pdf"}, {true, true}},
           {"five outputs: the oldest is dropped",
            {"/1.pdf", "/2.pdf", "/3.pdf", "/4.pdf", "/5.pdf"},
            {false, true, true, true, true}},
           {"re-preparing an output does not evict another",
            {"/1.pdf", "/2.pdf", "/3.pdf", "/4.pdf", "/4.pdf"},
            {true, true, true, false, true}},
       }) {
    SCOPED_TRACE(c.name);
    PendingDeliveries state;
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      auto id = stage_delivery(state, delivery_to(c.paths[i], static_cast<uint8_t>(i)));
      ASSERT_TRUE(id.ok()) << id.error();
      ids.push_back(*id);
    }
    // Checked only after the last staging, because an id is lost through a later staging, not
    // through its own.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(is_pending(state, ids[i]), c.pending_after[i]) << i;
  }
}

TEST(PendingDeliveries, IdsAndLookups) {
  PendingDeliveries state;
  std::set<std::string> seen;
  std::string id;
  // Eight stagings go past the store's four places, so uniqueness is also checked against ids
  // already evicted. After the loop |id| belongs to the newest, "/out7.pdf".
  for (int i = 0; i < 8; ++i) {
    auto staged = stage_delivery(state, delivery_to("/out" + std::to_string(i) + ".pdf"));
    ASSERT_TRUE(staged.ok());
    id = *staged;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  // The answer is a copy: changing it changes nothing pending.
  auto bytes = pending_delivery_bytes(state, id);
  ASSERT_TRUE(bytes.ok());
  (*bytes)[0] = 0xff;
  EXPECT_EQ(pending_delivery_bytes(state, id).value(), std::vector<uint8_t>(8, 1));

  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Ids are matched by exact case. One made only of digits has no other uppercase form and would
  // rightly be found, hence the condition.
  if (upper != id) {
    EXPECT_EQ(pending_delivery_bytes(state, upper).error(), kUnknownDeliveryId);
  }

  // A commit takes the delivery whatever it then does: the id is gone.
  auto taken = take_pending_delivery(state, id);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->output_path, "/out7.pdf");
  EXPECT_EQ(pending_delivery_bytes(state, id).error(), kUnknownDeliveryId);
  // Taking removes the entry, so a second commit with the same id cannot deliver twice.
  EXPECT_EQ(take_pending_delivery(state, id).error(), kUnknownDeliveryId);
}

TEST(PendingDeliveries, Commands) {
  PendingDeliveries state;
  auto id = stage_delivery(state, delivery_to("/a.pdf", 7));
  ASSERT_TRUE(id.ok());

  CommandAnswer bytes = answer(state, "pending_delivery_bytes", {{"deliveryId", *id}});
  ASSERT_TRUE(std::holds_alternative<RawBytes>(bytes));
  // The eight bytes of value 7 staged above come back raw, not as JSON.
  EXPECT_EQ(std::get<RawBytes>(bytes).data, std::string(8, '\x07'));

  // The reason is required, and an unknown or repeated abort is no error.
  CommandAnswer no_reason = answer(state, "abort_delivery", {{"deliveryId", *id}});
  ASSERT_TRUE(std::holds_alternative<CommandError>(no_reason));
  EXPECT_EQ(std::get<CommandError>(no_reason).sentence,
            "invalid args `reason` for command `abort_delivery`: command abort_delivery missing required key reason");
  // An abort refused for its arguments must leave the delivery untouched.
  EXPECT_TRUE(is_pending(state, *id));
  // The first abort removes the delivery, the second repeats it, and the third names an id that
  // was never staged. All three answer null, so a caller cannot tell them apart.
  for (const std::string& target : {*id, *id, std::string("0123")}) {
    CommandAnswer aborted = answer(state, "abort_delivery", {{"deliveryId", target}, {"reason", "user cancelled"}});
    ASSERT_TRUE(std::holds_alternative<OrderedJson>(aborted));
    EXPECT_TRUE(std::get<OrderedJson>(aborted).is_null());
  }
  CommandAnswer gone = answer(state, "pending_delivery_bytes", {{"deliveryId", *id}});
  ASSERT_TRUE(std::holds_alternative<CommandError>(gone));
  EXPECT_EQ(std::get<CommandError>(gone).sentence, kUnknownDeliveryId);
}

TEST(PendingDeliveries, PoisonedState) {
  PendingDeliveries state;
  auto id = stage_delivery(state, delivery_to("/a.pdf"));
  ASSERT_TRUE(id.ok());
  // An exception that leaves the function given to with() still reaches the caller and marks the
  // state as poisoned. From then on staging, reading and taking are all refused, even for the id
  // staged before.
  EXPECT_THROW(state.with([](PendingDeliveryStore&) { throw std::runtime_error("a holder failed"); }),
               std::runtime_error);
  EXPECT_EQ(stage_delivery(state, delivery_to("/b.pdf")).error(), kPendingDeliveryPoisoned);
  EXPECT_EQ(pending_delivery_bytes(state, *id).error(), kPendingDeliveryPoisoned);
  EXPECT_EQ(take_pending_delivery(state, *id).error(), kPendingDeliveryPoisoned);
  CommandAnswer bytes = answer(state, "pending_delivery_bytes", {{"deliveryId", *id}});
  ASSERT_TRUE(std::holds_alternative<CommandError>(bytes));
  EXPECT_EQ(std::get<CommandError>(bytes).sentence, "internal error: pending-delivery state poisoned");
  // Unlike the other operations, an abort still answers null on a poisoned state and reports no
  // error.
  CommandAnswer aborted = answer(state, "abort_delivery", {{"deliveryId", *id}, {"reason", "x"}});
  ASSERT_TRUE(std::holds_alternative<OrderedJson>(aborted));
  EXPECT_TRUE(std::get<OrderedJson>(aborted).is_null());
}

TEST(PendingDeliveries, CountsSaturate) {
  EXPECT_EQ(saturating_u32(7), 7u);
  EXPECT_EQ(saturating_u32(4294967295ull), 4294967295u);
  // One more than the largest 32-bit value. A plain cast would wrap it to 0; the count stays at
  // 4294967295 instead.
  EXPECT_EQ(saturating_u32(4294967296ull), 4294967295u);
}

}  // namespace
}  // namespace veskar
