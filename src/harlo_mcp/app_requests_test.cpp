#include "harlo_mcp/app_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace harlo_mcp {
namespace {

using mcp_wire::Json;

Json id(const char* text) { return *mcp_wire::read_json(text); }

std::string request(const std::string& id_text) {
  return R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"method":"elicitation/create","params":{}})";
}
std::string answer(const std::string& id_text) {
  return R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"result":{"action":"accept"}})";
}

// What happens to a client answer with `id_text`: "dropped", "as is", or
// the line that goes to the app in its place.
std::string route(AppRequests& requests, const std::string& id_text) {
  const AppRequests::Answer routed = requests.answer(id(id_text.c_str()), answer(id_text));
  if (!routed.to_app) return "dropped";
  return routed.renamed_line ? *routed.renamed_line : "as is";
}

TEST(AppRequests, AnswerGoesToTheAppOnlyForARequestOfThisApp) {
  AppRequests requests;
  EXPECT_EQ(requests.open(id("0"), request("0")), std::nullopt);
  EXPECT_EQ(requests.open(id(R"("q")"), request(R"("q")")), std::nullopt);
  EXPECT_EQ(route(requests, "1"), "dropped");    // never asked
  EXPECT_EQ(route(requests, "0.0"), "dropped");  // another number kind
  EXPECT_EQ(route(requests, "0"), "as is");
  EXPECT_EQ(route(requests, "0"), "dropped");  // answered already
  EXPECT_EQ(route(requests, R"("q")"), "as is");
  EXPECT_EQ(requests.answer(std::nullopt, answer("1e400")).to_app, false);
  EXPECT_EQ(requests.open_count(), 0u);
}

// The story of a restart: the first app asks with 0 and quits; the new app
// asks with 0 too. The client sees the new question under the bridge's id,
// its late answer to the first app is dropped, and its answer to the new
// question reaches the new app under the app's own id.
TEST(AppRequests, SameIdFromTheNextAppIsRenamedAndTheLateAnswerDropped) {
  AppRequests requests;
  EXPECT_EQ(requests.open(id("0"), request("0")), std::nullopt);
  requests.link_dropped();
  EXPECT_EQ(requests.owed_count(), 1u);

  // The app writes its 0 as -0: its own bytes are what go back to it.
  const std::optional<std::string> shown = requests.open(id("0"), request("-0"));
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, request(R"("harlo-mcp-1")"));
  EXPECT_EQ(requests.open(id("1"), request("1")), std::nullopt);  // owes nothing: as is

  EXPECT_EQ(route(requests, "0"), "dropped");  // the late answer to the first app
  EXPECT_EQ(requests.owed_count(), 0u);
  EXPECT_EQ(route(requests, R"("harlo-mcp-1")"), answer("-0"));
  EXPECT_EQ(route(requests, R"("harlo-mcp-1")"), "dropped");
  EXPECT_EQ(route(requests, "1"), "as is");

  // Once the owed id is forgotten, the app's ids pass as they are again.
  EXPECT_EQ(requests.open(id("0"), request("0")), std::nullopt);
}

TEST(AppRequests, BridgeIdEqualsNoOpenOrOwedIdAndAnAppUsingOneIsRenamedToo) {
  AppRequests requests;
  requests.open(id("7"), request("7"));
  requests.open(id(R"("harlo-mcp-1")"), request(R"("harlo-mcp-1")"));
  requests.link_dropped();  // owes 7 and "harlo-mcp-1"
  EXPECT_EQ(requests.open(id("7"), request("7")), request(R"("harlo-mcp-2")"));
  // An app whose own id equals the one the bridge gave: renamed as well.
  EXPECT_EQ(requests.open(id(R"("harlo-mcp-2")"), request(R"("harlo-mcp-2")")),
            request(R"("harlo-mcp-3")"));
  EXPECT_EQ(route(requests, R"("harlo-mcp-3")"), answer(R"("harlo-mcp-2")"));
  EXPECT_EQ(route(requests, R"("harlo-mcp-2")"), answer("7"));
}

TEST(AppRequests, OwedIdsAreBoundedOldestForgottenFirst) {
  AppRequests requests;
  const uint64_t count = AppRequests::kMaxOwedIds + 10;
  for (uint64_t i = 0; i < count; ++i) requests.open(Json(i), request(std::to_string(i)));
  requests.link_dropped();
  EXPECT_EQ(requests.owed_count(), AppRequests::kMaxOwedIds);
  // The ten oldest are forgotten: a new app's request with such an id is
  // shown as it is; the newest are still owed.
  EXPECT_EQ(requests.open(Json(uint64_t{0}), request("0")), std::nullopt);
  EXPECT_NE(requests.open(Json(count - 1), request(std::to_string(count - 1))), std::nullopt);
}

}  // namespace
}  // namespace harlo_mcp
