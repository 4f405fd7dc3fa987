#include "harlo_mcp/pending_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace harlo_mcp {
namespace {

using mcp_wire::Json;

std::vector<std::string> texts(const std::vector<Json>& ids) {
  std::vector<std::string> out;
  for (const Json& id : ids) out.push_back(mcp_wire::write_json(id));
  return out;
}

Json id(const char* text) { return *mcp_wire::read_json(text); }

TEST(PendingIds, KeepsForwardingOrderAndRemovesEveryEqualId) {
  PendingIds pending;
  for (const char* text : {"5", "6", "\"5\"", "5.0", "5", R"({"a":1,"b":2})", "null"}) {
    pending.add(id(text));
  }
  pending.remove(id("5"));                 // both unsigned 5s, not "5" nor 5.0
  pending.remove(id(R"({"b":2,"a":1})"));  // member order does not matter
  pending.remove(id("7"));                 // unknown: ignored
  EXPECT_EQ(pending.size(), 4u);
  EXPECT_EQ(texts(pending.take_all()), (std::vector<std::string>{"6", "\"5\"", "5.0", "null"}));
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_TRUE(pending.take_all().empty());
}

TEST(PendingIds, ManyInFlight) {
  PendingIds pending;
  for (int i = 0; i < 200'000; ++i) pending.add(Json(static_cast<uint64_t>(i)));
  for (int i = 0; i < 200'000; i += 2) pending.remove(Json(static_cast<uint64_t>(i)));
  const std::vector<Json> left = pending.take_all();
  ASSERT_EQ(left.size(), 100'000u);
  EXPECT_EQ(left.front().get<uint64_t>(), 1u);
  EXPECT_EQ(left.back().get<uint64_t>(), 199'999u);
}

TEST(PendingIds, RemoveOneTakesASingleEqualId) {
  PendingIds pending;
  for (const char* text : {"0", "0", "\"0\""}) pending.add(id(text));
  EXPECT_TRUE(pending.remove_one(id("0")));
  EXPECT_FALSE(pending.remove_one(id("0.0")));
  EXPECT_EQ(texts(pending.take_all()), (std::vector<std::string>{"0", "\"0\""}));
  EXPECT_FALSE(pending.remove_one(id("0")));
}

// The ids added from a mark on are withdrawn, also when some were removed
// meanwhile or an equal id was added before the mark.
TEST(PendingIds, WithdrawFromTakesBackTheIdsAddedSinceTheMark) {
  PendingIds pending;
  pending.add(id("1"));
  pending.add(id("2"));
  const PendingIds::Mark mark = pending.add(id("3"));
  pending.add(id("1"));
  pending.add(id("4"));
  pending.remove(id("4"));
  pending.withdraw_from(mark);
  EXPECT_EQ(pending.size(), 2u);
  pending.remove(id("1"));  // the index no longer holds the withdrawn 1
  EXPECT_EQ(texts(pending.take_all()), (std::vector<std::string>{"2"}));
}

// A burst of ids grows the index; once every one is answered, its room is
// given back, however the set emptied.
TEST(PendingIds, GivesTheRoomOfABurstBackOnceEmpty) {
  PendingIds pending;
  const size_t resting = pending.index_slots();
  const auto burst = [&pending] {
    PendingIds::Mark first = 0;
    for (uint64_t i = 0; i < 100'000; ++i) {
      const PendingIds::Mark mark = pending.add(Json(i));
      if (i == 0) first = mark;
    }
    EXPECT_GT(pending.index_slots(), 50'000u);
    return first;
  };
  for (uint64_t i = 0; i < 100; ++i) pending.add(Json(i));
  pending.take_all();
  EXPECT_FALSE(pending.holds_spare_memory());  // a few ids are no burst
  burst();
  for (uint64_t i = 0; i < 100'000; ++i) pending.remove(Json(i));
  EXPECT_LE(pending.index_slots(), std::max<size_t>(resting, 1024));
  EXPECT_TRUE(pending.holds_spare_memory());
  pending.give_back_memory();
  EXPECT_FALSE(pending.holds_spare_memory());
  burst();
  pending.take_all();
  EXPECT_LE(pending.index_slots(), std::max<size_t>(resting, 1024));
  pending.withdraw_from(burst());
  EXPECT_LE(pending.index_slots(), std::max<size_t>(resting, 1024));
}

}  // namespace
}  // namespace harlo_mcp
