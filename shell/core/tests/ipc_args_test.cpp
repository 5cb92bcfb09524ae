// Argument access: the refusal texts and strict whole-number conversion.
#include <gtest/gtest.h>

#include "core/ipc.h"

namespace velmora::ipc {
namespace {

// The command name is fixed because the refusal texts checked below quote it.
Call call_with(Json args) {
  Call c;
  c.command = "close";
  c.args = std::move(args);
  return c;
}

// Gives the refusal text, or an empty string when fn returns normally. Only CommandError is
// caught, so an exception of another type escapes and fails the test.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

TEST(IpcArgs, WholeNumbersOutsideTheTargetTypeAreRefused) {
  struct Case {
    Json value;
    bool accepted;
  };
  // 4294967295 is the largest 32-bit unsigned value and passes; 4294967296 is one more and must be
  // refused, not wrapped to 0. The string "7" is not parsed as a number.
  const Case cases[] = {
      {7, true}, {0, true}, {4294967295u, true}, {-3, false}, {1.5, false}, {4294967296ull, false}, {"7", false},
  };
  for (const auto& c : cases) {
    Call call = call_with({{"rid", c.value}});
    std::string err = failure_of([&] { (void)arg<std::uint32_t>(call, "rid"); });
    if (c.accepted) {
      EXPECT_EQ(err, "") << c.value.dump();
      EXPECT_EQ(arg<std::uint32_t>(call, "rid"), c.value.get<std::uint32_t>());
    } else {
      // rfind with position 0 is a prefix test: the reason after the colon is left open.
      EXPECT_EQ(err.rfind("invalid args `rid` for command `close`: ", 0), 0u) << c.value.dump() << " -> " << err;
    }
  }
  // The target type decides: the -3 refused above for an unsigned target is fine for a signed one.
  EXPECT_EQ(arg<std::int32_t>(call_with({{"n", -3}}), "n"), -3);
}

TEST(IpcArgs, MissingAndBytePayloadTexts) {
  EXPECT_EQ(failure_of([] { (void)arg<std::uint32_t>(call_with(Json::object()), "rid"); }),
            "command close missing required key rid");
  // An explicit null reads as no value for an optional argument.
  EXPECT_EQ(opt_arg<std::uint32_t>(call_with({{"rid", nullptr}}), "rid"), std::nullopt);
  Call raw = call_with(Json::object());
  // With a bytes payload even an optional argument is refused, not reported as absent.
  raw.raw = true;
  EXPECT_EQ(failure_of([&] { (void)opt_arg<std::string>(raw, "path"); }),
            "command close expected a value for key path but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace velmora::ipc
