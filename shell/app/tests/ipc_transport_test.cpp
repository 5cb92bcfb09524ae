/*
 * Checks both directions of the page's calls over HTTP-like requests, without a web view.
 * decode_ipc_request gives either a finished reply, for a refused method or a preflight, or a
 * RawCall to be dispatched; the tests ask which one it holds before reading it. On the way back,
 * encode_outcome turns an Outcome into a reply, while callback_script turns it into a script for
 * calls that are answered by running one in the page.
 */
#include "app/ipc_transport.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// Returns the first header with exactly this name, letter case included. The marker for a missing
// one keeps it apart from a header that is present but empty.
std::string header(const HttpReply& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<absent>";
}

std::string body_text(const HttpReply& r) { return std::string(r.body.begin(), r.body.end()); }

// The URI names a well-formed command, so the method alone causes the refusal. The refusal still
// carries the allow-origin header, without which a cross-origin page could not read why it failed.
TEST(IpcRequest, MethodsOtherThanPostAndOptionsAreRefused) {
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "PATCH"}) {
    auto d = decode_ipc_request(method, "velmora-ipc://localhost/plugin%3Ahttp%7Cfetch", {}, {});
    ASSERT_TRUE(std::holds_alternative<HttpReply>(d)) << method;
    const auto& r = std::get<HttpReply>(d);
    EXPECT_EQ(body_text(r), "only POST and OPTIONS are allowed");
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(header(r, "Velmora-Outcome"), "error");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  }
}

// The requested header list is sent back as it came, so a call may carry headers of its own
// without a fixed list to maintain.
TEST(IpcRequest, PreflightAllowsTheRequestedHeaders) {
  auto d = decode_ipc_request("OPTIONS", "velmora-ipc://localhost/x",
                              {{"Access-Control-Request-Headers", "content-type,velmora-callback,path"}}, {});
  ASSERT_TRUE(std::holds_alternative<HttpReply>(d));
  const auto& r = std::get<HttpReply>(d);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(r, "Access-Control-Allow-Methods"), "POST, OPTIONS");
  EXPECT_EQ(header(r, "Access-Control-Allow-Headers"), "content-type,velmora-callback,path");
  EXPECT_TRUE(r.body.empty());
}

// Header names match in any letter case and the error id loses its surrounding spaces. Of the
// eight headers, five become fields of the call, Accept is dropped, and Path and Options remain as
// the call's own.
TEST(IpcRequest, PostBecomesARawCall) {
  HeaderList headers = {{"Content-Type", "application/json"},
                        {"Velmora-Callback", "12"},
                        {"velmora-error", " 34 "},
                        {"Velmora-Invoke-Key", "k"},
                        {"Origin", "velmora://localhost"},
                        {"Path", "%2Ftmp%2Fa.txt"},
                        {"Options", "{}"},
                        {"Accept", "*/*"}};
  auto d = decode_ipc_request("POST", "velmora-ipc://localhost/plugin%3Afs%7Cwrite_text_file?x#y", headers,
                              ipc::Bytes{'{', '}'});
  ASSERT_TRUE(std::holds_alternative<ipc::RawCall>(d));
  const auto& c = std::get<ipc::RawCall>(d);
  // The query and fragment are cut off and the escapes decoded: %3A becomes ":" and %7C becomes
  // "|".
  EXPECT_EQ(c.command, "plugin:fs|write_text_file");
  EXPECT_EQ(c.content_type, "application/json");
  EXPECT_EQ(c.callback_id, "12");
  EXPECT_EQ(c.error_id, "34");
  EXPECT_EQ(c.invoke_key, "k");
  EXPECT_EQ(c.origin, "velmora://localhost");
  EXPECT_EQ(c.body, (ipc::Bytes{'{', '}'}));
  EXPECT_EQ(c.headers.size(), 2u);  // the call's own headers only, lower-case names
  // Unlike the command, a header's value is handed on still percent-encoded; decoding it is left
  // to whoever reads it.
  EXPECT_EQ(c.headers.at("path"), "%2Ftmp%2Fa.txt");
  EXPECT_EQ(c.headers.at("options"), "{}");
}

// A missing header leaves its field unset, which stays distinct from an empty value, and decoding
// still succeeds. The method is accepted in lower case too.
TEST(IpcRequest, MissingTransportHeadersStayMissing) {
  auto d = decode_ipc_request("post", "velmora-ipc://localhost/cmd", {}, {});
  ASSERT_TRUE(std::holds_alternative<ipc::RawCall>(d));
  const auto& c = std::get<ipc::RawCall>(d);
  EXPECT_EQ(c.command, "cmd");
  EXPECT_FALSE(c.callback_id || c.error_id || c.invoke_key || c.origin || c.content_type);
}

// An empty path gives an empty command; there is no default name, unlike the entry page for
// assets.
TEST(IpcRequest, CommandNames) {
  struct Case {
    std::string uri, command;
  } cases[] = {
      {"velmora-ipc://localhost/plugin%3Ahttp%7Cfetch_read_body", "plugin:http|fetch_read_body"},
      {"velmora-ipc://localhost/plain", "plain"},
      {"velmora-ipc://localhost/", ""},
      {"velmora-ipc://localhost", ""},
      {"velmora-ipc://localhost/a%2Fb%20c", "a/b c"},
      {"velmora-ipc://localhost/%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_from_uri(c.uri), c.command) << c.uri;
}

// A failure is a JSON value, so its text arrives in quotes; a refusal is plain text without them.
// Both are marked "error" in Velmora-Outcome, which tells them from a result of the same content
// type.
TEST(IpcReply, OutcomeEncodings) {
  struct Case {
    ipc::Outcome outcome;
    std::string type, outcome_header, body;
  };
  Case cases[] = {
      {ipc::Outcome::ok(ipc::Json{{"a", 1}}), "application/json", "ok", R"({"a":1})"},
      {ipc::Outcome::ok(nullptr), "application/json", "ok", "null"},
      {ipc::Outcome::raw({0, 1, 255}), "application/octet-stream", "ok", std::string("\x00\x01\xFF", 3)},
      {ipc::Outcome::raw({}), "application/octet-stream", "ok", ""},
      {ipc::Outcome::fail("Command x not found"), "application/json", "error", R"("Command x not found")"},
      {ipc::Outcome::refuse("missing Origin header"), "text/plain", "error", "missing Origin header"},
      // Ill-formed UTF-8 in a result text must not break the reply.
      {ipc::Outcome::ok(ipc::Json("a\xFF")), "application/json", "ok", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    HttpReply r = encode_outcome(c.outcome);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Velmora-Outcome"), c.outcome_header);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
    // A cross-origin script can read Velmora-Outcome only because it is listed here; otherwise it
    // could not tell an error from a result.
    EXPECT_EQ(header(r, "Access-Control-Expose-Headers"), "Velmora-Outcome, Content-Type");
    EXPECT_EQ(body_text(r), c.body);
  }
}

TEST(IpcReply, ByteBodyMovesIntoTheReply) {
  ipc::Outcome outcome = ipc::Outcome::raw(ipc::Bytes(1 << 20, 7));
  // Taken before the move, since the outcome no longer owns the buffer afterwards.
  const std::uint8_t* bytes = outcome.bytes.data();
  HttpReply r = encode_outcome(std::move(outcome));
  EXPECT_EQ(r.body.data(), bytes);  // the same buffer, not a copy
  EXPECT_EQ(r.body.size(), std::size_t{1} << 20);
}

// A result goes to the first id and an error to the second. Bytes are written out as a number list
// and reach the page as an ArrayBuffer.
TEST(ScriptMessageReply, CallsTheRightCallback) {
  EXPECT_EQ(callback_script(ipc::Outcome::ok(ipc::Json{1, 2}), "7", "8"),
            "window.__VELMORA_BRIDGE__.runCallback(7, [1,2]);");
  EXPECT_EQ(callback_script(ipc::Outcome::fail("bad"), "7", "8"), "window.__VELMORA_BRIDGE__.runCallback(8, \"bad\");");
  EXPECT_EQ(callback_script(ipc::Outcome::raw({0, 255}), "7", "8"),
            "window.__VELMORA_BRIDGE__.runCallback(7, new Uint8Array([0,255]).buffer);");
  // An id that is not a number never reaches a script.
  EXPECT_EQ(callback_script(ipc::Outcome::ok(1), "7);alert(1", "8"), "");
}

}  // namespace
}  // namespace velmora::app
