// The FTP client against real servers: vsftpd, proftpd, pure-ftpd and pyftpdlib, each of the
// test's own on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "PxFTPClientTestUtil.h"
#include "PxLineClient.h"
#include "PxTestPorts.h"
#include "Protocols/ftp/PxFTPListTypes.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "core/PxExceptionCore.h"
#include "system/PxStream.h"

using namespace Praxo;
using namespace PxTest;

namespace {

// Passive means that the client opens the data connection, otherwise the server does. Extended
// picks EPSV or EPRT over PASV or PORT.
struct DataChannelCase {
  const char* Name;
  bool Passive;
  bool Extended;
};

// Both flags in all four combinations, named after the command the client should send.
constexpr DataChannelCase DataChannelCases[] = {
    {"PASV", true, false}, {"EPSV", true, true}, {"PORT", false, false}, {"EPRT", false, true}};

// One round over a data channel kind: upload, size, date, listing and download.
void RoundTrip(TPxFTP& ftp, const std::string& root, const std::string& name, std::size_t size) {
  // The size doubles as the seed, so the content is the same on each run and a failure can be
  // repeated.
  const TPxBytes data = RandomBytes(size, static_cast<std::uint32_t>(size));
  TMemoryStream up;
  Fill(up, data);
  ftp.Put(up, "upload/" + name);
  // Read straight from the server's folder, so a fault in the upload can't be hidden by the same
  // fault in the download. The comparison needs binary mode, which the callers set before
  // connecting.
  EXPECT_EQ(ReadFile(root + "/upload/" + name), std::string(data.begin(), data.end()));
  EXPECT_EQ(ftp.Size("upload/" + name), static_cast<std::int64_t>(size));
  // Dates count in days and a refused MDTM gives 0.0, so this rules out a missing or empty date.
  EXPECT_GT(ftp.FileDate("upload/" + name), 40000.0);
  TMemoryStream down;
  ftp.Get("upload/" + name, down);
  EXPECT_EQ(StreamBytes(down), data);
  // The detailed listing is asked for here, which is why the format is Unix and not MLST.
  ftp.List("upload", true);
  // A failed ASSERT leaves just this function; the calling test goes on with its next step.
  ASSERT_NE(ftp.DirectoryListing(), nullptr);
  EXPECT_EQ(ftp.DirFormat(), "Unix");
  // Files of earlier rounds may still be in the folder, so the entry is looked up by name rather
  // than by position or count.
  bool found = false;
  for (int i = 0; i < ftp.DirectoryListing()->Count(); ++i)
    if (ftp.DirectoryListing()->Items(i)->FileName() == name) {
      found = true;
      EXPECT_EQ(ftp.DirectoryListing()->Items(i)->Size(), static_cast<std::int64_t>(size));
    }
  EXPECT_TRUE(found) << ftp.ListResult().Text();
}

// Gives each test a fresh root with an upload folder. The server isn't started here because the
// tests want different options; started inside a test, it is gone before the folder is removed.
class FTPClientVsftpd : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(FRoot.File("upload")); }
  TempDir FRoot;
};

TEST_F(FTPClientVsftpd, TransfersOverEachKindOfDataChannel) {
  FTPServerOptions options;
  options.Writable = true;
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
  // One server serves the four kinds, with a new client and a file name of its own for each, so a
  // file left by one round can't pass for the next one's upload.
  for (const DataChannelCase& c : DataChannelCases) {
    SCOPED_TRACE(c.Name);
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetPassive(c.Passive);
    ftp.SetUseExtensionDataPort(c.Extended);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    // The server supports the extended commands, so the client must still be using what it was
    // told to use after login.
    EXPECT_EQ(ftp.UsingExtDataPort(), c.Extended);
    RoundTrip(ftp, FRoot.Path(), std::string("file-") + c.Name, 300000);
    ftp.Disconnect();
  }
}

TEST_F(FTPClientVsftpd, TransfersOverIPv6) {
  FTPServerOptions options;
  options.Writable = true;
  options.IPv6 = true;
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
  // PASV and PORT can't carry an IPv6 address, so EPSV and EPRT are the two ways left.
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "EPSV" : "EPRT");
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetIPVersion(TPxIPVersion::Id_IPv6);
    // Choosing IPv6 has turned the extended commands on without a call from the test.
    EXPECT_TRUE(ftp.UseExtensionDataPort());
    ftp.SetPassive(passive);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    RoundTrip(ftp, FRoot.Path(), passive ? "v6-passive" : "v6-active", 100000);
  }
}

TEST_F(FTPClientVsftpd, ResumesACutDownload) {
  // The local file starts with the first 123457 of 500000 bytes, so 376543 are left to fetch.
  // Comparing the whole file shows that the restart point is right: one byte off would shift the
  // rest.
  const TPxBytes data = RandomBytes(500000, 7);
  WriteFile(FRoot.File("big.bin"), std::string(data.begin(), data.end()));
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path());
  TPxFTP ftp;
  PointAt(ftp, peer);
  ftp.SetPassive(true);
  ftp.SetTransferType(TPxFTPTransferType::ftBinary);
  ftp.Connect();
  EXPECT_TRUE(ftp.CanResume());
  TempDir local;
  WriteFile(local.File("big.bin"), std::string(data.begin(), data.begin() + 123457));
  // The two flags are overwrite and resume. Here the existing file is kept and continued.
  ftp.Get("big.bin", local.File("big.bin"), false, true);
  EXPECT_EQ(ReadFile(local.File("big.bin")), std::string(data.begin(), data.end()));
  // Neither overwrite nor resume: an existing file stays as it is.
  EXPECT_THROW(ftp.Get("big.bin", local.File("big.bin"), false, false), EPxFTPFileAlreadyExists);
}

TEST_F(FTPClientVsftpd, MovesLargeFilesWhole) {
  // 64 MiB each way, passive and active, between files.
  TempDir local;
  {
    // The inner block frees the 64 MiB buffer before the transfers start; from here on the files
    // are compared by digest.
    const TPxBytes data = RandomBytes(64 << 20, 64);
    WriteFile(local.File("source.bin"), std::string(data.begin(), data.end()));
  }
  const std::string digest = Sha256OfFile(local.File("source.bin"));
  FTPServerOptions options;
  options.Writable = true;
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetPassive(passive);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    // These overloads take file names on both sides, so the data passes from disk to disk.
    ftp.Put(local.File("source.bin"), "upload/large.bin");
    EXPECT_EQ(Sha256OfFile(FRoot.File("upload/large.bin")), digest);
    // The second round finds back.bin from the first, so overwriting has to be allowed.
    ftp.Get("upload/large.bin", local.File("back.bin"), true);
    EXPECT_EQ(Sha256OfFile(local.File("back.bin")), digest);
  }
}

}  // namespace

namespace {

// Implicit means TLS from the first byte, before the greeting; otherwise AUTH switches a plain
// connection over.
struct TLSCase {
  const char* Name;
  bool Implicit;
  bool Passive;
};

TEST_F(FTPClientVsftpd, ProtectsControlAndDataWithTLS) {
  // vsftpd insists that every data connection resumes the control connection's session.
  for (const TLSCase& c : {TLSCase{"AUTH TLS, passive", false, true},
                           TLSCase{"AUTH TLS, active", false, false},
                           TLSCase{"implicit, passive", true, true}}) {
    SCOPED_TRACE(c.Name);
    // Whether TLS is implicit is a server option, so each case starts a server of its own.
    FTPServerOptions options = TLSOptions();
    options.ImplicitTLS = c.Implicit;
    FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
    auto tls = TestTLSHandler();
    TPxFTP ftp;
    // The order counts: the handler comes first, then the TLS mode, and private data after both,
    // because the client refuses data protection while TLS is off.
    ftp.SetIOHandler(tls.get());
    ftp.SetUseTLS(c.Implicit ? TPxUseTLS::utUseImplicitTLS : TPxUseTLS::utUseRequireTLS);
    PointAt(ftp, peer);
    ftp.SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
    ftp.SetPassive(c.Passive);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    EXPECT_TRUE(ftp.UsingSFTP());
    // The names come out as tls-ep, tls-ea and tls-ip, one for each case.
    RoundTrip(ftp, FRoot.Path(), std::string("tls-") + (c.Implicit ? "i" : "e") +
                                     (c.Passive ? "p" : "a"),
              200000);
    ftp.Disconnect();
  }
}

TEST_F(FTPClientVsftpd, RefusesACertificateForAnotherName) {
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), TLSOptions());
  auto tls = TestTLSHandler();
  // The certificate is checked against this name instead of the server's own, so the handshake
  // must fail. TLS is required here, so the client may not go on in the clear either.
  tls->SetURIToCheck("ftp://ftp.wrong.example/");
  TPxFTP ftp;
  ftp.SetIOHandler(tls.get());
  ftp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  PointAt(ftp, peer);
  EXPECT_THROW(ftp.Connect(), EPxTLSClientTLSHandShakeFailed);
  EXPECT_FALSE(ftp.Connected());
}

TEST_F(FTPClientVsftpd, AbortFromAnotherThreadEndsTheTransfer) {
  // 64 MiB leave enough of the transfer to cut when the abort comes after the first million bytes.
  const TPxBytes data = RandomBytes(64 << 20, 3);
  WriteFile(FRoot.File("upload/huge.bin"), std::string(data.begin(), data.end()));
  FTPServerOptions options;
  options.Writable = true;
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
  for (bool download : {true, false}) {
    SCOPED_TRACE(download ? "RETR" : "STOR");
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetPassive(true);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    // Written by the work handler during the transfer and read by the aborting thread, hence
    // atomic.
    std::atomic<std::int64_t> moved{0};
    ftp.OnWork = [&](TPxBaseComponent*, TPxWorkMode, std::int64_t count) { moved = count; };
    std::thread aborter([&] {
      // The abort waits until data is flowing, so it hits a running transfer. After 20 seconds it
      // goes ahead regardless, so the thread comes to an end.
      WaitUntil([&] { return moved > 1000000; }, std::chrono::seconds(20));
      ftp.Abort();
    });
    TMemoryStream stream;
    // Get and Put are expected to return normally after the abort. For the download, a stream
    // shorter than the file proves that it was cut.
    if (download) {
      ftp.Get("upload/huge.bin", stream);
      EXPECT_LT(stream.Size(), static_cast<std::int64_t>(data.size()));
    } else {
      Fill(stream, data);
      ftp.Put(stream, "upload/cut.bin");
    }
    // Abort talks on the same control connection, so it has to be finished before the next command
    // goes out.
    aborter.join();
    // Both replies of the abort were read: the next command gets its own.
    EXPECT_NO_THROW(ftp.Noop());
    // A leftover reply of the transfer or the abort would show up here in place of NOOP's 200.
    EXPECT_EQ(ftp.LastCmdResult().NumericCode(), 200);
  }
}

}  // namespace

namespace {

// proftpd with MODE Z and the checksum commands.
FTPServerOptions ProftpdOptions() {
  FTPServerOptions options;
  options.Writable = true;
  // The two modules aren't assumed to be built in, so they are loaded first. The algorithms listed
  // are the ones the checksum test below goes through.
  options.Extra =
      "LoadModule mod_deflate.c\nLoadModule mod_digest.c\n"
      "DeflateEngine on\nDigestEngine on\nDigestAlgorithms crc32 md5 sha1 sha256 sha512\n";
  return options;
}

// The members are destroyed from the last to the first: the client goes before the server, and the
// server before its folder.
class FTPClientProftpd : public ::testing::Test {
 protected:
  // The client is set up but not connected, because tests still change settings that count during
  // login, such as the client name or HOST.
  void SetUp() override {
    FPeer = std::make_unique<FTPServerPeer>(FTPServerKind::Proftpd, FRoot.Path(),
                                            ProftpdOptions());
    PointAt(FFTP, *FPeer);
    FFTP.SetPassive(true);
    FFTP.SetTransferType(TPxFTPTransferType::ftBinary);
  }
  TempDir FRoot;
  std::unique_ptr<FTPServerPeer> FPeer;
  TPxFTP FFTP;
};

TEST_F(FTPClientProftpd, SessionFeaturesAndMachineListings) {
  // Set before Connect, since CLNT goes out during the login.
  FFTP.ClientInfo().SetClientName("praxo-test");
  FFTP.Connect();
  EXPECT_TRUE(FFTP.CanUseMLS());
  EXPECT_TRUE(FFTP.IsExtSupported("CLNT"));
  // OPTS UTF8 ON was accepted: names go out and come back in UTF-8.
  const std::string name = "gr\xC3\xBC\xC3\x9F.txt";
  TMemoryStream up;
  Fill(up, "hello");
  FFTP.Put(up, name);
  EXPECT_EQ(ReadFile(FRoot.File(name)), "hello");
  // Without arguments the client uses the machine listing, as the server offers it.
  FFTP.List();
  EXPECT_EQ(FFTP.DirFormat(), "MLST");
  bool found = false;
  for (int i = 0; i < FFTP.DirectoryListing()->Count(); ++i)
    found = found || FFTP.DirectoryListing()->Items(i)->FileName() == name;
  EXPECT_TRUE(found) << FFTP.ListResult().Text();
  TPxFTPListItems item;
  // Asks for this one file, so the result has a single entry with the five bytes of "hello".
  FFTP.ExtListItem(item, name);
  ASSERT_EQ(item.Count(), 1);
  EXPECT_EQ(item.Items(0)->Size(), 5);
  // MFMT, read back by MDTM.
  const TDateTime stamp = EncodeDate(2021, 6, 7) + EncodeTime(8, 9, 10, 0);
  FFTP.SetModTimeGMT(name, stamp);
  // The tolerance is half a second in days; the commands carry whole seconds, so the stamp has to
  // come back exactly.
  EXPECT_NEAR(FFTP.FileDate(name, true), stamp, 1.0 / 86400 / 2);
}

TEST_F(FTPClientProftpd, HostIsSentBeforeLogin) {
  FFTP.SetUseHOST(true);
  FFTP.Connect();
  EXPECT_TRUE(FFTP.Connected());
  // A command after login shows that the reply to HOST was read and the session is in step.
  FFTP.Noop();
}

// proftpd 1.3.8 refuses every MODE Z upload (any client's, "451 Transfer aborted. Input/output
// error"): the client's compressed uploads are checked against a scripted server and Python's
// zlib instead.
TEST_F(FTPClientProftpd, CompressedDownloads) {
  TPxCompressorZLib compressor;
  // The client does no compression of its own, so it gets a compressor before switching to deflate
  // mode.
  FFTP.SetCompressor(&compressor);
  FFTP.Connect();
  ASSERT_TRUE(FFTP.IsCompressionSupported());
  FFTP.TransferMode(TPxFTPTransferMode::dmDeflate);
  // Compressible and random halves.
  TPxBytes data(3 << 20, 'a');
  const TPxBytes noise = RandomBytes(3 << 20, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  // Written straight to the server's folder, so just the download goes through the compression.
  WriteFile(FRoot.File("served.bin"), std::string(data.begin(), data.end()));
  TMemoryStream down;
  FFTP.Get("served.bin", down);
  EXPECT_EQ(Sha256OfBytes(StreamBytes(down)), Sha256OfBytes(data));
  // The mode lasts until it is changed. The second download shows that client and server both
  // returned to plain transfers.
  FFTP.TransferMode(TPxFTPTransferMode::dmStream);
  TMemoryStream plain;
  FFTP.Get("served.bin", plain);
  EXPECT_EQ(plain.Size(), static_cast<std::int64_t>(data.size()));
}

TEST_F(FTPClientProftpd, ChecksWholeAndRangedWithEachDigest) {
  const TPxBytes data = RandomBytes(100000, 11);
  WriteFile(FRoot.File("sum.bin"), std::string(data.begin(), data.end()));
  FFTP.Connect();
  EXPECT_TRUE(FFTP.SupportsVerification());
  // A copy is needed because the loop below empties the client's own list.
  const TStringList all = [&] {
    TStringList copy;
    copy.Assign(FFTP.Capabilities());
    return copy;
  }();
  TMemoryStream local;
  Fill(local, data);
  TMemoryStream other;
  TPxBytes changed = data;
  // One flipped bit at offset 50000 is enough to change each digest of a range that includes it.
  changed[50000] ^= 1;
  Fill(other, changed);
  for (const char* command : {"XCRC", "XMD5", "XSHA1", "XSHA256", "XSHA512"}) {
    SCOPED_TRACE(command);
    // Only this command on offer.
    FFTP.Capabilities().Clear();
    for (int i = 0; i < all.Count(); ++i)
      if (TextStartsWith(all[i], std::string(command) + " ") || all[i] == command)
        FFTP.Capabilities().Add(all[i]);
    ASSERT_EQ(FFTP.Capabilities().Count(), 1);
    EXPECT_TRUE(FFTP.VerifyFile(local, "sum.bin"));
    // This range covers bytes 1000 to 20999. The next call gives no length and runs from 60000 to
    // the end, 40000 bytes.
    EXPECT_TRUE(FFTP.VerifyFile(local, "sum.bin", 1000, 20000));
    EXPECT_TRUE(FFTP.VerifyFile(local, "sum.bin", 60000));
    EXPECT_FALSE(FFTP.VerifyFile(other, "sum.bin"));
    // The first 40000 bytes end before the flipped bit, so the changed data still matches.
    EXPECT_TRUE(FFTP.VerifyFile(other, "sum.bin", 0, 40000));
  }
  // The full list comes back, so CRC works with what the server really offers.
  FFTP.Capabilities().Assign(all);
  EXPECT_GT(FFTP.CRC("sum.bin"), 0);
}

TEST_F(FTPClientVsftpd, CopiesBetweenServersBothWays) {
  const TPxBytes data = RandomBytes(2 << 20, 21);
  WriteFile(FRoot.File("upload/fxp.bin"), std::string(data.begin(), data.end()));
  FTPServerOptions options;
  options.Writable = true;
  FTPServerPeer vsftpd(FTPServerKind::Vsftpd, FRoot.Path(), options);
  TempDir other;
  FTPServerPeer proftpd(FTPServerKind::Proftpd, other.Path(), ProftpdOptions());
  // The clients only steer: the data goes from server to server, so both need a session of their
  // own and the same transfer type.
  TPxFTP a, b;
  PointAt(a, vsftpd);
  PointAt(b, proftpd);
  for (TPxFTP* ftp : {&a, &b}) {
    ftp->SetTransferType(TPxFTPTransferType::ftBinary);
    ftp->Connect();
  }
  // Client a's server sends and b's receives. The way back takes that copy and stores it under a
  // new name, so both directions are checked against files on disk.
  a.SiteToSiteUpload(b, "upload/fxp.bin", "copied.bin");
  EXPECT_EQ(Sha256OfFile(other.File("copied.bin")), Sha256OfBytes(data));
  a.SiteToSiteDownload(b, "copied.bin", "upload/back.bin");
  EXPECT_EQ(Sha256OfFile(FRoot.File("upload/back.bin")), Sha256OfBytes(data));
}

TEST(FTPClientOtherServers, PureFtpdAndPyftpdlib) {
  for (FTPServerKind kind : {FTPServerKind::PureFtpd, FTPServerKind::Pyftpdlib}) {
    SCOPED_TRACE(FTPServerName(kind));
    TempDir root;
    std::filesystem::create_directory(root.File("sub"));
    WriteFile(root.File("sub/a.txt"), "abc");
    // The files go to the account the ids name, and mode 755 lets other accounts enter the root,
    // as the server may not run under the test's own account.
    if (kind == FTPServerKind::PureFtpd) {
      RunProcess({"chown", "-R", "65534:65534", root.Path()});
      RunProcess({"chmod", "755", root.Path()});
    }
    FTPServerOptions options;
    options.Writable = true;
    FTPServerPeer peer(kind, root.Path(), options);
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetPassive(true);
    ftp.Connect();
    ftp.List();
    EXPECT_EQ(ftp.DirFormat(), "MLST");
    // Points into the client's own listing, so it is used before another listing can replace that.
    TPxFTPListItem* sub = nullptr;
    for (int i = 0; i < ftp.DirectoryListing()->Count(); ++i)
      if (ftp.DirectoryListing()->Items(i)->FileName() == "sub") sub = ftp.DirectoryListing()->Items(i);
    ASSERT_NE(sub, nullptr) << ftp.ListResult().Text();
    EXPECT_EQ(sub->ItemType(), TPxDirItemType::ditDirectory);
    // A size for a directory is expected from pure-ftpd alone; the other server may leave it out.
    if (kind == FTPServerKind::PureFtpd) {
      EXPECT_TRUE(sub->SizeAvail()) << ftp.ListResult().Text();
    }
    TPxFTPListItems item;
    ftp.ExtListItem(item, "sub/a.txt");
    ASSERT_EQ(item.Count(), 1);
    EXPECT_EQ(item.Items(0)->Size(), 3);
    // Setting the time is tried with pyftpdlib alone. Half a second of tolerance covers the
    // rounding of the day fraction.
    if (kind == FTPServerKind::Pyftpdlib) {
      const TDateTime stamp = EncodeDate(2020, 2, 3) + EncodeTime(4, 5, 6, 0);
      ftp.SetModTimeGMT("sub/a.txt", stamp);
      EXPECT_NEAR(ftp.FileDate("sub/a.txt", true), stamp, 1.0 / 86400 / 2);
    }
  }
}

}  // namespace

namespace {

TEST_F(FTPClientVsftpd, SiteToSiteRefusalsWithTLS) {
  FTPServerPeer secure(FTPServerKind::Vsftpd, FRoot.Path(), TLSOptions());
  TempDir other;
  FTPServerPeer plain(FTPServerKind::Vsftpd, other.Path());
  auto tlsA = TestTLSHandler();
  auto tlsB = TestTLSHandler();
  TPxFTP a, b, c;
  // The pairs hold pointers, so copying them in the loop still sets up the real clients and
  // handlers.
  for (auto [ftp, tls] : {std::pair{&a, tlsA.get()}, std::pair{&b, tlsB.get()}}) {
    ftp->SetIOHandler(tls);
    ftp->SetUseTLS(TPxUseTLS::utUseRequireTLS);
    ftp->SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
    PointAt(*ftp, secure);
    ftp->Connect();
  }
  // The third client has neither TLS nor data protection, to make the mixed pair below.
  PointAt(c, plain);
  c.Connect();
  // Refused before any command: vsftpd offers neither SSCN nor CPSV.
  EXPECT_THROW(a.SiteToSiteUpload(c, "x"), EPxFTPSToSNoDataProtection);
  // With TLS on both sides one server has to act as the TLS client on the data connection, which
  // needs SSCN. The file x doesn't exist; the refusal comes before that could matter.
  EXPECT_THROW(a.SiteToSiteUpload(b, "x"), EPxFTPSToSBothMostSupportSSCN);
  // All three sessions must still be usable: a reply left unread by a refused copy would upset the
  // command sent here.
  a.Noop();
  b.Noop();
  c.Noop();
}

TEST_F(FTPClientVsftpd, LogsInThroughAnFTPProxy) {
  const TPxBytes data = RandomBytes(400000, 17);
  WriteFile(FRoot.File("upload/proxied.bin"), std::string(data.begin(), data.end()));
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path());
  TempDir config;
  // Chosen before the proxy starts, because its configuration names the port.
  const std::uint16_t proxyPort = FreeLoopbackPort(SOCK_STREAM);
  // AllowMagicUser lets the login name carry the real target as user@host:port. The fixed
  // destination with port 1 is a dead end, so a login that failed to name the target couldn't
  // succeed by chance.
  WriteFile(config.File("ftp-proxy.conf"),
            "[-Global-]\nListen 127.0.0.1\nPort " + std::to_string(proxyPort) +
                "\nDestinationAddress 127.0.0.1\nDestinationPort 1\nAllowMagicUser yes\n"
                "DestinationTransferMode client\nUser nobody\nGroup nogroup\nPidFile " +
                config.File("ftp-proxy.pid") + "\nLogDestination " + config.File("log") + "\n");
  // The proxy runs as nobody and makes its log anew: its folder is nobody's.
  ::chmod(config.Path().c_str(), 0755);
  // Giving the folder away takes root rights. A failure is recorded, and the test goes on.
  if (::chown(config.Path().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown failed";
  BackgroundProcess proxy({"/usr/sbin/ftp-proxy", "-d", "-n", "-f", config.File("ftp-proxy.conf")});
  // The proxy needs a moment to open its port; until a trial connection succeeds, the client would
  // be turned away.
  ASSERT_TRUE(WaitUntil([&] {
    LineClient probe;
    return probe.Connect("127.0.0.1", proxyPort);
  }));
  TPxFTP ftp;
  PointAt(ftp, peer);  // the target; the proxy is reached first
  ftp.ProxySettings().SetProxyType(TPxFtpProxyType::fpcmUserSite);
  ftp.ProxySettings().SetHost("127.0.0.1");
  ftp.ProxySettings().SetPort(proxyPort);
  ftp.SetPassive(true);
  ftp.SetTransferType(TPxFTPTransferType::ftBinary);
  ftp.Connect();
  TMemoryStream down;
  // The data connection is negotiated through the proxy too, so the download checks more than the
  // login.
  ftp.Get("upload/proxied.bin", down);
  EXPECT_EQ(StreamBytes(down), data);
  ftp.List("upload", true);
  // This server's upload folder holds the one file written above.
  ASSERT_EQ(ftp.DirectoryListing()->Count(), 1) << ftp.ListResult().Text();
  EXPECT_EQ(ftp.DirFormat(), "Unix");
  ftp.Disconnect();
}

}  // namespace
