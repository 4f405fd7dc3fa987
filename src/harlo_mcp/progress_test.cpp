/*
 * Checks that progress_token reads only the path to params._meta.progressToken and accepts only
 * strings and integers. Also checks that progress_notification writes exact bytes.
 */
#include "harlo_mcp/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace harlo_mcp {
namespace {

TEST(Progress, TokenIsAStringOrAnIntegerUnderParamsMeta) {
  struct Case {
    std::string line;
    const char* token;  // as compact JSON; nullptr: none
  };
  // Every call line carries a lone surrogate escape and 1e400 in its arguments, so each case
  // passes only if the scan skips those members.
  const auto call = [](const std::string& meta) {
    return R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"run_select",)"
           R"("arguments":{"sql":"select '\ud83d'","n":1e400},"_meta":)" +
           meta + "}}";
  };
  // Besides valid tokens, the cases cover wrong token types, a key that differs only in case,
  // _meta that is not an object, params that is missing or an array, and _meta placed at the top
  // level; each of these must yield nothing.
  const Case cases[] = {
      {call(R"({"progressToken":"t-1"})"), R"("t-1")"},
      {call(R"({"progressToken":7})"), "7"},
      {call(R"({"progressToken":-3,"other":[1]})"), "-3"},
      {call(R"({"progressToken":"a\"\u00e9"})"), R"("a\"é")"},
      {call(R"({"progressToken":1.5})"), nullptr},
      {call(R"({"progressToken":null})"), nullptr},
      {call(R"({"progressToken":{"x":1}})"), nullptr},
      {call(R"({"progressToken":"\ud800"})"), nullptr},  // no text to hold
      {call(R"({"progresstoken":1})"), nullptr},
      {call("[]"), nullptr},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})", nullptr},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":[]})", nullptr},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","_meta":{"progressToken":1}})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<mcp_wire::Json> token = progress_token(c.line);
    // ASSERT ends the case on a mismatch, so *token below is never read when token is empty.
    ASSERT_EQ(token.has_value(), c.token != nullptr);
    if (!token) continue;
    EXPECT_EQ(mcp_wire::write_json(*token), c.token);
  }
}

TEST(Progress, NotificationByteForByte) {
  EXPECT_EQ(progress_notification(mcp_wire::Json("t-1"), 3, 20, kStartingHarloMessage),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"t-1",)"
            R"("progress":3,"total":20,"message":"Starting Harlo…"}})");
  // A negative integer token stays a number in the output, and progress 0 is written as 0.
  EXPECT_EQ(progress_notification(mcp_wire::Json(-3), 0, 20, "x"),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":-3,)"
            R"("progress":0,"total":20,"message":"x"}})");
}

}  // namespace
}  // namespace harlo_mcp
