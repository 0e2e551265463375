// The FTP client against real servers: vsftpd, proftpd, pure-ftpd and pyftpdlib, each of the
// test's own on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "PxFTPClientTestUtil.h"
#include "Protocols/ftp/PxFTPListTypes.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "core/PxExceptionCore.h"
#include "system/PxStream.h"

using namespace Praxo;
using namespace PxTest;

namespace {

struct DataChannelCase {
  const char* Name;
  bool Passive;
  bool Extended;
};

constexpr DataChannelCase DataChannelCases[] = {
    {"PASV", true, false}, {"EPSV", true, true}, {"PORT", false, false}, {"EPRT", false, true}};

// One round over a data channel kind: upload, size, date, listing and download.
void RoundTrip(TPxFTP& ftp, const std::string& root, const std::string& name, std::size_t size) {
  const TPxBytes data = RandomBytes(size, static_cast<std::uint32_t>(size));
  TMemoryStream up;
  Fill(up, data);
  ftp.Put(up, "upload/" + name);
  EXPECT_EQ(ReadFile(root + "/upload/" + name), std::string(data.begin(), data.end()));
  EXPECT_EQ(ftp.Size("upload/" + name), static_cast<std::int64_t>(size));
  EXPECT_GT(ftp.FileDate("upload/" + name), 40000.0);
  TMemoryStream down;
  ftp.Get("upload/" + name, down);
  EXPECT_EQ(StreamBytes(down), data);
  ftp.List("upload", true);
  ASSERT_NE(ftp.DirectoryListing(), nullptr);
  EXPECT_EQ(ftp.DirFormat(), "Unix");
  bool found = false;
  for (int i = 0; i < ftp.DirectoryListing()->Count(); ++i)
    if (ftp.DirectoryListing()->Items(i)->FileName() == name) {
      found = true;
      EXPECT_EQ(ftp.DirectoryListing()->Items(i)->Size(), static_cast<std::int64_t>(size));
    }
  EXPECT_TRUE(found) << ftp.ListResult().Text();
}

class FTPClientVsftpd : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(FRoot.File("upload")); }
  TempDir FRoot;
};

TEST_F(FTPClientVsftpd, TransfersOverEachKindOfDataChannel) {
  FTPServerOptions options;
  options.Writable = true;
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
  for (const DataChannelCase& c : DataChannelCases) {
    SCOPED_TRACE(c.Name);
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetPassive(c.Passive);
    ftp.SetUseExtensionDataPort(c.Extended);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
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
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "EPSV" : "EPRT");
    TPxFTP ftp;
    PointAt(ftp, peer);
    ftp.SetIPVersion(TPxIPVersion::Id_IPv6);
    EXPECT_TRUE(ftp.UseExtensionDataPort());
    ftp.SetPassive(passive);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    RoundTrip(ftp, FRoot.Path(), passive ? "v6-passive" : "v6-active", 100000);
  }
}

TEST_F(FTPClientVsftpd, ResumesACutDownload) {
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
  ftp.Get("big.bin", local.File("big.bin"), false, true);
  EXPECT_EQ(ReadFile(local.File("big.bin")), std::string(data.begin(), data.end()));
  // Neither overwrite nor resume: an existing file stays as it is.
  EXPECT_THROW(ftp.Get("big.bin", local.File("big.bin"), false, false), EPxFTPFileAlreadyExists);
}

TEST_F(FTPClientVsftpd, MovesLargeFilesWhole) {
  // 64 MiB each way, passive and active, between files.
  TempDir local;
  {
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
    ftp.Put(local.File("source.bin"), "upload/large.bin");
    EXPECT_EQ(Sha256OfFile(FRoot.File("upload/large.bin")), digest);
    ftp.Get("upload/large.bin", local.File("back.bin"), true);
    EXPECT_EQ(Sha256OfFile(local.File("back.bin")), digest);
  }
}

}  // namespace

namespace {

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
    FTPServerOptions options = TLSOptions();
    options.ImplicitTLS = c.Implicit;
    FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), options);
    auto tls = TestTLSHandler();
    TPxFTP ftp;
    ftp.SetIOHandler(tls.get());
    ftp.SetUseTLS(c.Implicit ? TPxUseTLS::utUseImplicitTLS : TPxUseTLS::utUseRequireTLS);
    PointAt(ftp, peer);
    ftp.SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
    ftp.SetPassive(c.Passive);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    EXPECT_TRUE(ftp.UsingSFTP());
    RoundTrip(ftp, FRoot.Path(), std::string("tls-") + (c.Implicit ? "i" : "e") +
                                     (c.Passive ? "p" : "a"),
              200000);
    ftp.Disconnect();
  }
}

TEST_F(FTPClientVsftpd, RefusesACertificateForAnotherName) {
  FTPServerPeer peer(FTPServerKind::Vsftpd, FRoot.Path(), TLSOptions());
  auto tls = TestTLSHandler();
  tls->SetURIToCheck("ftp://ftp.wrong.example/");
  TPxFTP ftp;
  ftp.SetIOHandler(tls.get());
  ftp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  PointAt(ftp, peer);
  EXPECT_THROW(ftp.Connect(), EPxTLSClientTLSHandShakeFailed);
  EXPECT_FALSE(ftp.Connected());
}

TEST_F(FTPClientVsftpd, AbortFromAnotherThreadEndsTheTransfer) {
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
    std::atomic<std::int64_t> moved{0};
    ftp.OnWork = [&](TPxBaseComponent*, TPxWorkMode, std::int64_t count) { moved = count; };
    std::thread aborter([&] {
      WaitUntil([&] { return moved > 1000000; }, std::chrono::seconds(20));
      ftp.Abort();
    });
    TMemoryStream stream;
    if (download) {
      ftp.Get("upload/huge.bin", stream);
      EXPECT_LT(stream.Size(), static_cast<std::int64_t>(data.size()));
    } else {
      Fill(stream, data);
      ftp.Put(stream, "upload/cut.bin");
    }
    aborter.join();
    // Both replies of the abort were read: the next command gets its own.
    EXPECT_NO_THROW(ftp.Noop());
    EXPECT_EQ(ftp.LastCmdResult().NumericCode(), 200);
  }
}

}  // namespace
