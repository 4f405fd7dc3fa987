#include "harlo_mcp/classify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harlo_mcp_protocol/line_reader.h"
#include "mcp_wire/line_scanner.h"

namespace harlo_mcp {
namespace {

enum class Kind { kRequest, kNotification, kResponse, kOther };

Kind kind_of(const Incoming& incoming) { return static_cast<Kind>(incoming.index()); }

TEST(Classify, KindMethodAndId) {
  struct Case {
    std::string line;
    Kind kind;
    const char* method;  // for requests and notifications
    const char* id;      // the id as compact JSON, for requests and responses (an
                         // answer's id that cannot be held: nullptr)
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", Kind::kRequest, "tools/list", "1"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::kNotification,
       "notifications/initialized", nullptr},
      {R"({"jsonrpc":"2.0","id":"a7","result":{}})", Kind::kResponse, nullptr, "\"a7\""},
      {R"({"jsonrpc":"2.0","id":"a7","error":{"code":1}})", Kind::kResponse, nullptr, "\"a7\""},
      {R"({"id":null,"method":"ping"})", Kind::kRequest, "ping", "null"},
      {R"({"method":5,"id":2})", Kind::kRequest, "", "2"},
      {R"({"method":null})", Kind::kNotification, "", nullptr},
      {R"({"method":{"x":1}})", Kind::kNotification, "", nullptr},
      {R"({"method":"x","method":"y","id":1})", Kind::kRequest, "y", "1"},
      {R"({"id":1.0,"method":"m"})", Kind::kRequest, "m", "1.0"},
      {R"({"id":-4,"method":"m"})", Kind::kRequest, "m", "-4"},
      {R"({"id":-0,"method":"m"})", Kind::kRequest, "m", "0"},
      {R"({"id":123456789012345678,"result":1})", Kind::kResponse, nullptr, "123456789012345678"},
      {R"({"id":-123456789012345678,"result":1})", Kind::kResponse, nullptr, "-123456789012345678"},
      {R"({"id":18446744073709551615,"result":1})", Kind::kResponse, nullptr,
       "18446744073709551615"},
      {R"({"id":-9223372036854775808,"result":1})", Kind::kResponse, nullptr,
       "-9223372036854775808"},
      {R"({"id":18446744073709551616,"result":1})", Kind::kResponse, nullptr,
       "1.8446744073709552e+19"},
      {R"({"id":1e2,"result":1})", Kind::kResponse, nullptr, "100.0"},
      {R"({"id":"a\"b","result":1})", Kind::kResponse, nullptr, R"("a\"b")"},
      {R"({"id":"ü→","result":1})", Kind::kResponse, nullptr, R"("ü→")"},
      {R"({"id":{"b":[1]},"result":1})", Kind::kResponse, nullptr, R"({"b":[1]})"},
      // Lone surrogate escapes and numbers beyond the range of a double are
      // JSON: outside the method and the id they change nothing.
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call",)"
       R"("params":{"name":"echo","arguments":{"text":"cut \ud83d","n":1e400}}})",
       Kind::kRequest, "tools/call", "5"},
      {R"({"method":"notifications/message","params":{"data":["\udc00",-1e400]}})",
       Kind::kNotification, "notifications/message", nullptr},
      {R"({"jsonrpc":"2.0","id":"a7","result":{"text":"\ude00\ud83d \ud83d"}})", Kind::kResponse,
       nullptr, R"("a7")"},
      {R"({"id":3,"error":{"code":1,"message":"\ud800","data":1e400}})", Kind::kResponse, nullptr,
       "3"},
      {R"({"id":4,"result":)" + std::string(400, '9') + "}", Kind::kResponse, nullptr, "4"},
      {R"({"id":1e-400,"method":"m"})", Kind::kRequest, "m", "0.0"},
      {R"({"id":1e400,"id":2,"method":"m"})", Kind::kRequest, "m", "2"},
      {R"({"method":1e400,"id":1})", Kind::kRequest, "", "1"},
      {R"({"method":{"x":"\ud800"}})", Kind::kNotification, "", nullptr},
      {R"({"\ud800":1,"method":"m"})", Kind::kNotification, "m", nullptr},
      {"{\"ID\":1,\"Method\":\"m\"}", Kind::kOther, nullptr, nullptr},
      // A method or an id that cannot be held as a value makes a request
      // Other; an answer stays an answer, with no id.
      {R"({"id":1e400,"method":"m"})", Kind::kOther, nullptr, nullptr},
      {R"({"id":-1e400,"result":1})", Kind::kResponse, nullptr, nullptr},
      {R"({"id":)" + std::string(400, '9') + R"(,"result":1})", Kind::kResponse, nullptr, nullptr},
      {R"({"id":[1,{"a":1e400}],"result":1})", Kind::kResponse, nullptr, nullptr},
      {R"({"id":"\ud83d","error":{"code":1}})", Kind::kResponse, nullptr, nullptr},
      {R"({"id":{"k":"\udc00"},"method":"m"})", Kind::kOther, nullptr, nullptr},
      {R"({"id":{"\udc00":1},"error":{}})", Kind::kResponse, nullptr, nullptr},
      {R"({"id":1,"method":"tools/\ud83d"})", Kind::kOther, nullptr, nullptr},
      {R"({"method":"\udc00\ud800"})", Kind::kOther, nullptr, nullptr},
      {R"({"id":1,"method":"x"} trailing)", Kind::kOther, nullptr, nullptr},
      {"", Kind::kOther, nullptr, nullptr},
      {"   ", Kind::kOther, nullptr, nullptr},
      {"{}", Kind::kOther, nullptr, nullptr},
      {R"({"jsonrpc":"2.0"})", Kind::kOther, nullptr, nullptr},
      {R"("text")", Kind::kOther, nullptr, nullptr},
      {"42", Kind::kOther, nullptr, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::kOther, nullptr, nullptr},
      {"not json", Kind::kOther, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Incoming incoming = classify(c.line);
    ASSERT_EQ(kind_of(incoming), c.kind);
    if (const auto* request = std::get_if<Request>(&incoming)) {
      EXPECT_EQ(request->method, c.method);
      EXPECT_EQ(mcp_wire::write_json(request->id), c.id);
      EXPECT_TRUE(mcp_wire::json_equal(request->id, *mcp_wire::read_json(c.id)));
    } else if (const auto* notification = std::get_if<Notification>(&incoming)) {
      EXPECT_EQ(notification->method, c.method);
    } else if (const auto* response = std::get_if<Response>(&incoming)) {
      ASSERT_EQ(response->id.has_value(), c.id != nullptr);
      if (!response->id) continue;
      EXPECT_EQ(mcp_wire::write_json(*response->id), c.id);
      EXPECT_TRUE(mcp_wire::json_equal(*response->id, *mcp_wire::read_json(c.id)));
    }
  }
}

// Whether a response carries "error" tells how the app answered a replayed
// initialize; only a top-level member counts, whatever its value.
TEST(Classify, ResponseTellsWhetherItHasAnError) {
  struct Case {
    const char* line;
    bool has_error;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", false},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"x"}})", true},
      {R"({"id":1,"error":null})", true},
      {R"({"error":false,"id":1})", true},
      {R"({"id":1,"result":{"error":1}})", false},
      {R"({"id":1,"Error":1})", false},
      {R"({"id":1,"error":{"message":"\udc00","data":1e400}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Incoming incoming = classify(c.line);
    ASSERT_TRUE(std::holds_alternative<Response>(incoming));
    EXPECT_EQ(std::get<Response>(incoming).has_error, c.has_error);
  }
}

// Lines whose UTF-8 nobody has checked yet: a line that reads as JSON is
// taken as it is, anything else must still be UTF-8 to be Other.
TEST(ClassifyLine, NotUtf8IsNothingElseAsClassify) {
  struct Case {
    std::string line;
    std::optional<Kind> kind;  // nothing: not UTF-8
  };
  const Case cases[] = {
      {R"({"id":1,"method":"café →"})", Kind::kRequest},
      {"{\"id\":1,\"result\":\"\xF0\x9D\x84\x9E\"}", Kind::kResponse},
      {"na\xC3\xAFve, not JSON", Kind::kOther},
      {"[\"\xE2\x86\x92\"]", Kind::kOther},
      {"{\"id\":1,\"result\":\"\xC0\xAF\"}", std::nullopt},      // overlong
      {"{\"id\":1,\"result\":\"\xED\xA0\x80\"}", std::nullopt},  // surrogate
      {"{\"id\":1,\"result\":\"\xE2\x86\"}", std::nullopt},      // cut short
      {"{\"id\":1} \xFF", std::nullopt},
      {"\xFF", std::nullopt},
      {std::string("{\"id\":1}\0", 9), Kind::kOther},  // NUL is UTF-8, not JSON
      {R"({"id":1,"result":"\ud83d"})", Kind::kResponse},
      {R"({"id":"\ud83d","result":1})", Kind::kResponse},  // UTF-8, but no id to hold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    const std::optional<Incoming> incoming = classify_line(c.line);
    ASSERT_EQ(incoming.has_value(), c.kind.has_value());
    if (incoming) {
      EXPECT_EQ(kind_of(*incoming), *c.kind);
    }
  }
}

// The reader's scan of a line, made while its bytes arrived, classifies
// as the line does, also where the method or the id cannot be held.
TEST(ClassifyLine, ScannedLineClassifiesAsTheLine) {
  struct Case {
    std::string line;
    std::optional<Kind> kind;  // nothing: not UTF-8
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"text":"cut \ud83d"}})",
       Kind::kRequest},
      {R"({"jsonrpc":"2.0","id":"a\u00e9","result":{"n":-1e400}})", Kind::kResponse},
      {R"({"method":"notifications/message","params":{"data":"\udc00"}})", Kind::kNotification},
      {R"({"method":"m\u0065"})", Kind::kNotification},
      {R"({"id":1e400,"method":"tools/call"})", Kind::kOther},
      {R"({"id":[1,"\ud83d"],"result":{}})", Kind::kResponse},
      {R"({"id":1,"method":"\u0070ing\ud800"})", Kind::kOther},
      {"{\"id\":1,\"result\":\"\xED\xA0\x80\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    mcp_wire::LineScanner scanner(kEnvelopeMembers);
    const std::string bytes = c.line + "\n";
    ASSERT_EQ(scanner.feed(bytes), c.line.size());
    const std::optional<Incoming> scanned =
        classify_line(scanner.line(std::string_view(bytes).substr(0, c.line.size())));
    ASSERT_EQ(scanned.has_value(), c.kind.has_value());
    if (!scanned) continue;
    ASSERT_EQ(kind_of(*scanned), *c.kind);
    const Incoming whole = classify(c.line);
    if (const auto* request = std::get_if<Request>(&whole)) {
      EXPECT_EQ(std::get<Request>(*scanned).method, request->method);
      EXPECT_TRUE(mcp_wire::json_equal(std::get<Request>(*scanned).id, request->id));
    } else if (const auto* notification = std::get_if<Notification>(&whole)) {
      EXPECT_EQ(std::get<Notification>(*scanned).method, notification->method);
    } else if (const auto* response = std::get_if<Response>(&whole)) {
      const std::optional<Json>& id = std::get<Response>(*scanned).id;
      ASSERT_EQ(id.has_value(), response->id.has_value());
      if (id) {
        EXPECT_TRUE(mcp_wire::json_equal(*id, *response->id));
      }
    }
  }
}

}  // namespace
}  // namespace harlo_mcp
