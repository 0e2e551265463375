// Transfers over the rooted file system: RETR, STOR, STOU, APPE, REST and ABOR, by ftplib and
// curl and over a raw control connection, plain and over TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "PxFTPServerFixture.h"
#include "PxTestData.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

// Makes a repeatable pattern, computed by the same formula as data() in the Python script. The
// term i / 251 shifts the bytes a little further every 251 positions: byte 250 is 214, and byte
// 251 is 222, where i * 7 alone would give 221. Without it the pattern would repeat every 256
// bytes, and a lost or doubled block of that length could go unseen.
std::string Bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

// Uploads and downloads each size both ways, passive and active, and prints what it checked.
const char* FtplibTransfers = R"PY(
import ftplib, hashlib, io, sys
host, port, user, password, root, tls = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6] == "tls"
def data(n):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(n))
if tls:
    import ssl
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    ftp = ftplib.FTP_TLS(context=context)
else:
    ftp = ftplib.FTP()
ftp.connect(host, port, timeout=20)
ftp.login(user, password)
if tls:
    ftp.prot_p()
for passive in (True, False) if not tls else (True,):
    ftp.set_pasv(passive)
    for n in (0, 1, 102400, 102401, 3 * 1024 * 1024 + 5):
        name = "f%d_%d" % (n, passive)
        ftp.storbinary("STOR " + name, io.BytesIO(data(n)))
        with open(root + "/" + name, "rb") as f:
            assert f.read() == data(n), ("stored", name)
        got = io.BytesIO()
        ftp.retrbinary("RETR " + name, got.write)
        assert got.getvalue() == data(n), ("retrieved", name, len(got.getvalue()))
        print("ok", n, passive)
# REST: from byte 100; the next RETR from 0 again.
got = io.BytesIO()
ftp.retrbinary("RETR f102401_1", got.write, rest=100)
assert got.getvalue() == data(102401)[100:]
got = io.BytesIO()
ftp.retrbinary("RETR f102401_1", got.write)
assert got.getvalue() == data(102401)
print("rest ok")
# APPE adds at the end.
ftp.storbinary("APPE f1_1", io.BytesIO(b"xyz"))
with open(root + "/f1_1", "rb") as f:
    assert f.read() == data(1) + b"xyz"
print("appe ok")
# STOU names the file it made.
conn, size = ftp.ntransfercmd("STOU")
resp = ftp.lastresp
conn.sendall(b"unique")
if tls:
    conn.unwrap()  # a TLS upload ends with close_notify: a bare close could be a cut
conn.close()
final = ftp.voidresp()
print("stou", ftp.sock and "done", final[:3])
ftp.quit()
)PY";

// Adds no set-up of its own; the two fixtures further down set a compressor or a TLS handler
// before the server starts.
class PxFTPServerTransfer : public FTPServerFixture {};

}  // namespace

TEST_F(PxFTPServerTransfer, FtplibMovesEverySizeExactlyBothWays) {
  Start();
  // The order of the arguments is the order in which the script reads sys.argv. "plain" selects
  // ftplib.FTP and lets the script run a second pass in active mode. Root is passed so that the
  // script can compare the stored files on disk, not just what the server sends back.
  PxTest::ProcessResult r = PxTest::RunPython(
      FtplibTransfers, {"127.0.0.1", std::to_string(Port), FTPUser, FTPPassword, Root, "plain"}, {},
      std::chrono::seconds(120));
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // 3145733 is 3 * 1024 * 1024 + 5, the last size, and False is the second, active pass. A failed
  // assert ends the script with an error code, so this line is printed after the nine size and
  // mode pairs before it have passed.
  EXPECT_NE(r.Out.find("ok 3145733 False"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("rest ok"), std::string::npos);
  EXPECT_NE(r.Out.find("appe ok"), std::string::npos);
  // The script prints "done" if ftplib still holds its control socket after the upload, and then
  // the code of the final reply.
  EXPECT_NE(r.Out.find("stou done 226"), std::string::npos) << r.Out;
  // STOU made a file of its own with the bytes.
  int unique = 0;
  // The file is looked up by its prefix in the folder, independently of the name in the server's
  // reply. If the folder can't be opened, unique stays 0 and the check below fails.
  if (DIR* dir = ::opendir(Root.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind("Temp", 0) == 0) {
        ++unique;
        EXPECT_EQ(PxTest::ReadFile(Root + "/" + entry->d_name), "unique");
      }
    ::closedir(dir);
  }
  // The names the script chooses itself start with "f", so the one match is the file STOU made.
  EXPECT_EQ(unique, 1);
}

TEST_F(PxFTPServerTransfer, CurlDownloadsUploadsAndResumes) {
  PxTest::WriteFile(Root + "/big.bin", Bytes(300000));
  Start();
  const std::string url = "ftp://127.0.0.1:" + std::to_string(Port) + "/";
  const std::string login = std::string(FTPUser) + ":" + FTPPassword;
  const std::string local = Dir.Path() + "/local.bin";
  // One way for curl to open the data connection. Name also ends the name of the uploaded file, so
  // no mode can pass on a file left by the mode before it.
  struct Mode {
    const char* Name;
    std::vector<std::string> Switches;
  };
  // curl tries EPSV by default and falls back to PASV when that is disabled. With -P it lets the
  // server connect to the given address, by EPRT first, and by PORT when EPRT is disabled.
  const Mode modes[] = {{"EPSV", {}},
                        {"PASV", {"--disable-epsv"}},
                        {"EPRT", {"-P", "127.0.0.1"}},
                        {"PORT", {"-P", "127.0.0.1", "--disable-eprt"}}};
  for (const Mode& mode : modes) {
    std::vector<std::string> get = {"curl",   "-sS", "--max-time", "30",
                                    "--user", login, "-o",         local};
    get.insert(get.end(), mode.Switches.begin(), mode.Switches.end());
    get.push_back(url + "big.bin");
    PxTest::ProcessResult r = PxTest::RunProcess(get);
    ASSERT_EQ(r.ExitCode, 0) << mode.Name << r.Err;
    EXPECT_EQ(PxTest::ReadFile(local), Bytes(300000)) << mode.Name;
    // Uploads the file that was just downloaded, so the copy in Root has passed through the server
    // in both directions.
    std::vector<std::string> put = {"curl",   "-sS", "--max-time", "30",
                                    "--user", login, "-T",         local};
    put.insert(put.end(), mode.Switches.begin(), mode.Switches.end());
    put.push_back(url + "up_" + mode.Name);
    r = PxTest::RunProcess(put);
    ASSERT_EQ(r.ExitCode, 0) << mode.Name << r.Err;
    EXPECT_EQ(PxTest::ReadFile(Root + "/up_" + mode.Name), Bytes(300000)) << mode.Name;
  }
  // A download cut short is resumed from where it stopped.
  PxTest::WriteFile(local, Bytes(300000).substr(0, 123456));
  // "-C -" makes curl take the offset from the size of the local file: it asks for the rest from
  // byte 123456, which is 176544 bytes. The comparison of the whole file then shows both a gap and
  // an overlap at the joint.
  PxTest::ProcessResult resumed =
      PxTest::RunProcess({"curl", "-sS", "--max-time", "30", "--user", login, "-C", "-", "-o",
                          local, url + "big.bin"});
  ASSERT_EQ(resumed.ExitCode, 0) << resumed.Err;
  EXPECT_EQ(PxTest::ReadFile(local), Bytes(300000));
}

TEST_F(PxFTPServerTransfer, CommandsDuringATransferAndItsAbort) {
  // 64 MiB is far more than the sockets buffer, so the RETR is still sending when the ABOR
  // arrives.
  PxTest::WriteFile(Root + "/big.bin", Bytes(64 * 1024 * 1024));
  PxTest::WriteFile(Root + "/small.txt", "small");
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  // Neither PASV nor PORT has been sent yet, so there is no data connection to use.
  EXPECT_EQ(client->Cmd("RETR small.txt").Last(), "425 Can't open data connection.");
  // The argument must be a whole non-negative number: letters, a minus sign and digits followed by
  // letters are each refused.
  for (const char* bad : {"REST x", "REST -5", "REST 12abc"})
    EXPECT_EQ(client->Cmd(bad).Last(), "501 Error in parameters to REST") << bad;

  // A NOOP sent while RETR runs is answered after the 226.
  Reply pasv = client->Cmd("PASV");
  int fd = ConnectFrom("", "127.0.0.1", PasvPort(pasv.Last()));
  ASSERT_GE(fd, 0);
  client->Line().SendLine("RETR small.txt");
  // Sent without waiting for the 150, so both commands can be queued at the server. The replies
  // must still come in the order 150, 226, 200.
  client->Line().SendLine("NOOP");
  EXPECT_EQ(client->Read().Code, 150);
  EXPECT_EQ(ReadAll(fd), "small");
  EXPECT_EQ(client->Read().Last(), "226 Closing data connection.");
  EXPECT_EQ(client->Read().Code, 200);

  // ABOR while a large RETR runs: 226 for ABOR, 426 for RETR, no more data.
  pasv = client->Cmd("PASV");
  fd = ConnectFrom("", "127.0.0.1", PasvPort(pasv.Last()));
  client->Line().SendLine("RETR big.bin");
  EXPECT_EQ(client->Read().Code, 150);
  char first[1024];
  // Waits for the first bytes of data, so that the ABOR meets a transfer that is really running.
  ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
  client->Line().SendLine("ABOR");
  // The initializer list reads the two replies one after the other. Sorting them keeps the check
  // independent of which command is answered first.
  std::vector<int> codes = {client->Read().Code, client->Read().Code};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{226, 426}));
  // Bytes already on their way may still arrive after the ABOR. Fewer than the file's size shows
  // that the server stopped sending.
  EXPECT_LT(ReadAll(fd).size(), std::size_t(64) * 1024 * 1024);
  EXPECT_EQ(client->Cmd("NOOP").Code, 200);
  // With no transfer running, ABOR gets its 226 alone. The NOOP before it shows that no extra
  // reply was left over from the first abort.
  EXPECT_EQ(client->Cmd("ABOR").Last(), "226 ABOR Command successful.");
}

namespace {

// Gives the server a zlib compressor, which the tests below use through MODE Z.
class PxFTPServerModeZ : public FTPServerFixture {
 protected:
  void SetUp() override {
    FTPServerFixture::SetUp();
    // Set here, after the base set-up and before a test calls Start, so that the server has the
    // compressor when the first client connects.
    Server.SetCompressor(&Compressor);
  }
  TPxCompressorZLib Compressor;
};

/// The first part of a zlib stream of the bytes, flushed so that the server can inflate it, but
/// not finished: the upload goes on.
std::string DeflateUnfinished(const std::string& data) {
  // Zeroed first because deflateInit_ reads zalloc, zfree and opaque; null values select zlib's
  // own allocator. The version and the structure size let zlib refuse a header that does not match
  // the library.
  z_stream z{};
  EXPECT_EQ(::deflateInit_(&z, 6, ZLIB_VERSION, sizeof z), Z_OK);
  // deflateBound covers a stream finished in one call. The 64 bytes more leave space for the flush
  // marker, so that one deflate call can put out everything.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  // The cast is needed because next_in is not a pointer to const by default; deflate only reads
  // from it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_SYNC_FLUSH puts out all input so far and ends on a byte boundary, but writes no final block
  // and no checksum. The receiver can inflate the 'u' bytes and still has to wait for the end of
  // the stream.
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  // The result is not checked: zlib returns Z_DATA_ERROR for a stream freed before it was
  // finished, which is the case here.
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST_F(PxFTPServerModeZ, LftpMovesEverySizeExactlyBothWays) {
  Start();
  PxTest::TempDir local;
  // One try and fail-exit make a failed transfer end lftp with an error code. A silent retry could
  // otherwise hide a first failure.
  std::string script =
      "set net:max-retries 1; set net:timeout 20; set cmd:fail-exit yes; "
      "set ftp:use-mode-z true; ";
  const std::vector<std::size_t> sizes = {0, 1, 102400, 102401, 3 * 1024 * 1024 + 5};
  // The halves also work for odd sizes: 1 splits into 0 random bytes and 1 of the pattern, 102401
  // into 51200 and 51201.
  for (std::size_t n : sizes) {
    const std::string name = "z" + std::to_string(n);
    // Half random, half repeating: both the stored and the deflated blocks of zlib.
    PxTest::WriteFile(local.File(name), PxTest::Text(PxTest::RandomBytes(n / 2, 9)) +
                                            Bytes(n - n / 2));
    // Each file goes to the server and comes back under a third name, so the original stays
    // untouched for the comparison after the run.
    script += "put " + local.File(name) + " -o " + name + "; get " + name + " -o " +
              local.File(name + ".back") + "; ";
  }
  // "-d" makes lftp print its dialogue with the server to the error output, which the check for
  // MODE Z reads.
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"lftp", "-d", "-u", std::string(FTPUser) + "," + FTPPassword, "-p", std::to_string(Port),
       "-e", script + "quit", "127.0.0.1"},
      {}, std::chrono::seconds(120));
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // Without this check the test would also pass if lftp had fallen back to uncompressed transfers.
  EXPECT_NE(r.Err.find("MODE Z"), std::string::npos) << r.Err;
  for (std::size_t n : sizes) {
    const std::string name = "z" + std::to_string(n);
    const std::string sent = PxTest::ReadFile(local.File(name));
    EXPECT_EQ(PxTest::ReadFile(Root + "/" + name), sent) << name;
    EXPECT_EQ(PxTest::ReadFile(local.File(name + ".back")), sent) << name;
  }
}

TEST_F(PxFTPServerModeZ, AborAndStatAreServedWhileModeZMovesData) {
  // Random bytes do not shrink: the compressed download far outgrows the sockets' buffers.
  PxTest::WriteFile(Root + "/big.bin", PxTest::Text(PxTest::RandomBytes(48 * 1024 * 1024, 5)));
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  ASSERT_EQ(client->Cmd("MODE Z").Last(), "200 Mode set to Z.");

  // RETR: the client reads a little and then asks for the status and the abort.
  int fd = ConnectFrom("", "127.0.0.1", PasvPort(client->Cmd("PASV").Last()));
  ASSERT_GE(fd, 0);
  client->Line().SendLine("RETR big.bin");
  EXPECT_EQ(client->Read().Code, 150);
  char first[1024];
  // After these bytes the client stops reading. The buffers fill and the server can't send on, yet
  // it must still answer on the control connection.
  ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
  // The 211 has to come before the end of the transfer, unlike the reply to NOOP in the plain test
  // above, which waits for the 226.
  Reply status = client->Cmd("STAT");
  EXPECT_EQ(status.Code, 211) << status.Text();
  client->Line().SendLine("ABOR");
  std::vector<int> codes = {client->Read().Code, client->Read().Code};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{226, 426}));
  ::close(fd);

  // STOR: a compressed upload that has not ended; the client waits on it.
  fd = ConnectFrom("", "127.0.0.1", PasvPort(client->Cmd("PASV").Last()));
  ASSERT_GE(fd, 0);
  client->Line().SendLine("STOR up.bin");
  EXPECT_EQ(client->Read().Code, 150);
  // 100000 equal bytes deflate to well under a kilobyte, so a single send can take the whole
  // piece.
  const std::string part = DeflateUnfinished(std::string(100000, 'u'));
  ASSERT_EQ(::send(fd, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  // The connection stays open and the zlib stream has no end, so the server is waiting for more
  // data when STAT and then ABOR arrive.
  status = client->Cmd("STAT");
  EXPECT_EQ(status.Code, 211) << status.Text();
  client->Line().SendLine("ABOR");
  codes = {client->Read().Code, client->Read().Code};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{226, 426}));
  ::close(fd);
  // After two aborted transfers the control connection still works, and no stray reply is waiting
  // in front of this one.
  EXPECT_EQ(client->Cmd("NOOP").Code, 200);
}

// ---- over TLS --------------------------------------------------------------------------------

namespace {

// A self-signed certificate and its key, made anew for each object in a temporary folder. "-nodes"
// leaves the key without a passphrase, so the server can load it unattended.
struct Certificate {
  Certificate() {
    PxTest::ProcessResult r = PxTest::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Dir.File("key.pem"),
         "-out", Dir.File("cert.pem"), "-subj", "/CN=localhost", "-days", "2"});
    // Thrown because the ASSERT macros of gtest can't be used in a constructor.
    if (r.ExitCode != 0) throw std::runtime_error("openssl: " + r.Err);
  }
  PxTest::TempDir Dir;
};

class PxFTPServerTransferTLS : public FTPServerFixture {
 protected:
  // Sets the certificate, key, handler and TLS mode before Start, so that the first connection
  // already meets them.
  void StartTLS(TPxUseTLS useTLS) {
    Handler.SSLOptions().SetCertFile(Cert.Dir.File("cert.pem"));
    Handler.SSLOptions().SetKeyFile(Cert.Dir.File("key.pem"));
    Server.SetIOHandler(&Handler);
    Server.SetUseTLS(useTLS);
    Start();
  }
  // The base stops first, while the handler still exists. The pointer is then cleared because
  // Handler is a member of this class and is destroyed before the base part of the fixture.
  void TearDown() override {
    FTPServerFixture::TearDown();
    Server.SetIOHandler(nullptr);
  }
  Certificate Cert;
  TPxServerIOHandlerSSLOpenSSL Handler;
};

}  // namespace

TEST_F(PxFTPServerTransferTLS, PrivateDataConnectionsForFtplibAndCurl) {
  StartTLS(TPxUseTLS::utUseRequireTLS);
  // With "tls" the script protects the data connections by PROT P and runs the passive pass alone,
  // so the last size is printed with True.
  PxTest::ProcessResult r = PxTest::RunPython(
      FtplibTransfers, {"127.0.0.1", std::to_string(Port), FTPUser, FTPPassword, Root, "tls"}, {},
      std::chrono::seconds(120));
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("ok 3145733 True"), std::string::npos) << r.Out;

  PxTest::WriteFile(Root + "/tls.bin", Bytes(200000));
  const std::string local = Dir.Path() + "/tls-local.bin";
  // "--ssl-reqd" makes curl fail rather than go on in clear text, and "-k" accepts the self-signed
  // certificate.
  PxTest::ProcessResult curl =
      PxTest::RunProcess({"curl", "-sS", "--max-time", "30", "--ssl-reqd", "-k", "--user",
                          std::string(FTPUser) + ":" + FTPPassword, "-o", local,
                          "ftp://127.0.0.1:" + std::to_string(Port) + "/tls.bin"});
  ASSERT_EQ(curl.ExitCode, 0) << curl.Err;
  EXPECT_EQ(PxTest::ReadFile(local), Bytes(200000));
}

TEST_F(PxFTPServerTransferTLS, SecurityCommandsFollowTheirRules) {
  // With explicit TLS a client may start in clear text, which lets the commands below be tried
  // before any AUTH.
  StartTLS(TPxUseTLS::utUseExplicitTLS);
  auto client = Connect();
  client->Read();
  // The name of the mechanism is matched with its case: "tls" is refused here, while "TLS" gets a
  // 234 further down.
  EXPECT_EQ(client->Cmd("AUTH tls").Last(), "500 'AUTH tls': command not understood.");
  // The commands build on each other: PBSZ needs an AUTH before it, and PROT needs a PBSZ.
  EXPECT_EQ(client->Cmd("PBSZ 0").Last(), "503 AUTH Data required.");
  EXPECT_EQ(client->Cmd("PROT P").Last(), "503 PBSZ Data Buffer Size required.");
  EXPECT_EQ(client->Cmd("MIC x").Last(), "550 \"MIC\" Command not implemented.");
  client->Cmd("USER anonymous");
  client->Cmd("PASS a@b");
  // Without an argument SSCN reports the current method; "on" switches it, and an unknown word
  // gets a 504.
  EXPECT_EQ(client->Cmd("SSCN").Last(), "200 SSCN:SERVER METHOD");
  EXPECT_EQ(client->Cmd("SSCN on").Last(), "200 SSCN:CLIENT METHOD");
  EXPECT_EQ(client->Cmd("SSCN maybe").Code, 504);
  EXPECT_EQ(client->Cmd("CCC").Last(), "534 Clear command channel is not permitted.");
  // "AUTH TLS" and a command in one write: the command is never read as if protected.
  auto bold = Connect();
  bold->Read();
  // One write puts the clear-text NOOP right behind AUTH, so it can be in the server's buffer
  // before the handshake starts. The server answers the AUTH and then closes, and the NOOP gets no
  // reply.
  bold->Send("AUTH TLS\r\nNOOP\r\n");
  EXPECT_EQ(bold->Read().Code, 234);
  EXPECT_TRUE(bold->Closed());
}
