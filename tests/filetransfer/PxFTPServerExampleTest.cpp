// examples/ftpserver as users run it: plain, with explicit and implicit TLS, and with MODE Z.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PxTestProcess.h"

using namespace PxTest;

namespace {

std::string Example() {
  return std::string(PRAXO_BINARY_DIR) + "/examples/ftpserver";
}

// The i / 97 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// (3328 + 2) & 0xFF = 2. A block that is lost or moved in transfer therefore shows up in the
// comparison.
std::string Bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + i / 97) & 0xFF);
  return data;
}

class ExampleServer {
 public:
  // The file is written before the process starts, so it is there for the first request. The first
  // line the example prints is taken as its port.
  explicit ExampleServer(const std::vector<std::string>& extra) {
    WriteFile(Root.File("data.bin"), Bytes(500000));
    std::vector<std::string> argv = {Example(), Root.Path(), "--listen", "127.0.0.1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Process = std::make_unique<BackgroundProcess>(argv);
    Port = Process->ReadLine();
  }
  // Members are destroyed in reverse order, so Process goes before the directory it serves.
  TempDir Root;
  std::unique_ptr<BackgroundProcess> Process;
  std::string Port;
};

// The certificate is self-signed, which is why the curl calls below pass -k.
struct Keys {
  Keys() {
    RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                Dir.File("key.pem"), "-out", Dir.File("cert.pem"), "-subj", "/CN=localhost",
                "-days", "2"});
  }
  TempDir Dir;
};

}  // namespace

TEST(PxFTPServerExample, ServesPlainTLSImplicitTLSAndModeZ) {
  Keys keys;
  TempDir local;
  {
    ExampleServer plain({"--mode-z"});
    ASSERT_FALSE(plain.Port.empty());
    ProcessResult list =
        RunProcess({"curl", "-sS", "--max-time", "20", "ftp://127.0.0.1:" + plain.Port + "/"});
    ASSERT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_NE(list.Out.find(" data.bin"), std::string::npos) << list.Out;
    // cmd:fail-exit makes lftp end with an error when the get fails, so the exit code checked
    // below covers the transfer too.
    ProcessResult z = RunProcess({"lftp", "-p", plain.Port, "-e",
                                  "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit "
                                  "yes; set ftp:use-mode-z true; "
                                  "get data.bin -o " +
                                      local.File("z.bin") + "; quit",
                                  "127.0.0.1"});
    ASSERT_EQ(z.ExitCode, 0) << z.Out << z.Err;
    EXPECT_EQ(ReadFile(local.File("z.bin")), Bytes(500000));
  }
  {
    ExampleServer explicitTLS(
        {"--cert", keys.Dir.File("cert.pem"), "--key", keys.Dir.File("key.pem")});
    // With --ssl-reqd curl fails if the server does not offer TLS, instead of silently continuing
    // in plain FTP.
    ProcessResult get =
        RunProcess({"curl", "-sS", "--max-time", "20", "--ssl-reqd", "-k", "-o",
                    local.File("tls.bin"), "ftp://127.0.0.1:" + explicitTLS.Port + "/data.bin"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFile(local.File("tls.bin")), Bytes(500000));
  }
  {
    ExampleServer implicitTLS(
        {"--cert", keys.Dir.File("cert.pem"), "--key", keys.Dir.File("key.pem"), "--implicit"});
    // The ftps scheme starts TLS at connect, before any FTP command is sent.
    ProcessResult get =
        RunProcess({"curl", "-sS", "--max-time", "20", "-k", "-o", local.File("ftps.bin"),
                    "ftps://127.0.0.1:" + implicitTLS.Port + "/data.bin"});
    ASSERT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(ReadFile(local.File("ftps.bin")), Bytes(500000));
  }
}
