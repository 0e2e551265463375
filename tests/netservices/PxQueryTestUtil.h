// Helpers of the Finger, Ident and WHOIS tests: a server on 127.0.0.1, and running this test
// program again inside a network namespace of its own.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PxTestProcess.h"
#include "core/PxCustomTCPServer.h"
#include "gtest/gtest.h"

namespace PxQueryTest {

// Activates the server on 127.0.0.1 (port 0: one the system chooses); returns the port.
inline std::uint16_t StartOnLoopback(Praxo::TPxCustomTCPServer& server, std::uint16_t port = 0) {
  Praxo::TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(Praxo::TPxIPVersion::Id_IPv4);
  binding.SetPort(port);
  server.SetDefaultPort(port);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

inline constexpr const char* InNamespaceVariable = "PRAXO_TEST_IN_NETNS";

// Whether this run is the one inside the private network namespace.
inline bool InNamespace() {
  return std::getenv(InNamespaceVariable) != nullptr;
}

// Runs the current test again in a private network namespace (where it may listen on a
// privileged port and the loopback link is brought up first); expects it to pass there.
inline void RunCurrentTestInNamespace() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  PxTest::ProcessResult run = PxTest::RunProcess(
      {"unshare", "-n", "sh", "-c",
       std::string("ip link set lo up && exec env ") + InNamespaceVariable + "=1 \"$0\" \"$1\"",
       self, filter});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("[  PASSED  ] 1 test"), std::string::npos) << run.Out;
}

}  // namespace PxQueryTest
