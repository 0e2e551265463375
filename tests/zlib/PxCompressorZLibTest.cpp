#include "Protocols/zlib/PxCompressorZLib.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "PxTestProcess.h"
#include "PxZLibTestUtil.h"
#include "core/PxTCPClient.h"

namespace Praxo {
namespace {

using namespace ZLibTest;

TPxBytes Pack(const TPxBytes& data, TZStreamType type, int level = 6) {
  TMemoryStream in, out;
  Fill(in, data);
  PxZLib::PraxoCompressStream(in, out, level, PxZLibHeaders::WindowBitsOf(type), 8, 0);
  return Content(out);
}

// A gzip member with a file name and a header CRC, as a server might send it.
TPxBytes GZipWithNameAndHeaderCRC(const TPxBytes& data) {
  TPxBytes raw = Pack(data, TZStreamType::zsRaw, 9);
  TPxBytes out = {0x1f, 0x8b, 8, 8 | 2, 0, 0, 0, 0, 0, 3};
  for (char c : std::string("body.txt")) out.push_back(std::uint8_t(c));
  out.push_back(0);
  std::uint32_t hcrc = std::uint32_t(::crc32(0, out.data(), uInt(out.size())));
  out.push_back(std::uint8_t(hcrc));
  out.push_back(std::uint8_t(hcrc >> 8));
  out.insert(out.end(), raw.begin(), raw.end());
  std::uint32_t crc = std::uint32_t(::crc32(0, data.data(), uInt(data.size())));
  std::uint32_t size = std::uint32_t(data.size());
  for (std::uint32_t v : {crc, size})
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(v >> (8 * k)));
  return out;
}

// The HTTP paths: a gzip body with name and header CRC decodes and the caller's stream is left
// untouched (same bytes, same size, standing after the trailer); deflate bodies with and without
// a zlib header decode; a bad trailer raises.
TEST(PxCompressorZLib, HTTPBodies) {
  TPxCompressorZLib compressor;
  ASSERT_TRUE(compressor.IsReady());
  TPxBytes data = MixedData(200000);

  TPxBytes gz = GZipWithNameAndHeaderCRC(data);
  TMemoryStream in, out;
  Fill(in, gz);
  compressor.DecompressGZipStream(&in, &out);
  EXPECT_EQ(Content(out), data);
  EXPECT_EQ(Content(in), gz);
  EXPECT_EQ(in.Position(), std::int64_t(gz.size()));

  TPxBytes bad = gz;
  bad[bad.size() - 6] ^= 0x40;  // CRC-32
  Fill(in, bad);
  TMemoryStream sink;
  EXPECT_THROW(compressor.DecompressGZipStream(&in, &sink), EDecompressionError);
  EXPECT_THROW(compressor.DecompressGZipStream(nullptr, &sink), EAssertionFailed);
  // A "gzip" body that is a zlib stream is refused, and the stream stays where it was.
  Fill(in, Pack(data, TZStreamType::zsZLib));
  EXPECT_THROW(compressor.DecompressGZipStream(&in, &sink), EDecompressionError);
  EXPECT_EQ(in.Position(), 0);

  for (TZStreamType type : {TZStreamType::zsZLib, TZStreamType::zsRaw}) {
    Fill(in, Pack(data, type));
    TMemoryStream o;
    compressor.DecompressDeflateStream(&in, &o);
    EXPECT_EQ(Content(o), data);
  }

  // CompressHTTPDeflate gives a zlib stream; DecompressHTTPDeflate checks its header and leaves
  // the input where it was.
  Fill(in, data);
  TMemoryStream packed;
  compressor.CompressHTTPDeflate(&in, &packed, 9);
  TPxBytes p = Content(packed);
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0], 0x78);
  EXPECT_EQ((p[0] * 256 + p[1]) % 31, 0);
  packed.SetPosition(0);
  TMemoryStream back;
  compressor.DecompressHTTPDeflate(&packed, &back);
  EXPECT_EQ(Content(back), data);
  EXPECT_EQ(packed.Position(), 0);
  Fill(in, Pack(data, TZStreamType::zsRaw));
  try {
    compressor.DecompressHTTPDeflate(&in, &back);
    ADD_FAILURE() << "raw data accepted as a zlib body";
  } catch (const EPxException& e) {
    EXPECT_EQ(e.Message(), "Error - invalid header");
  }
}

// The FTP stream paths: positive window bits detect zlib or gzip, negative ones take raw data
// only; CompressFTPDeflate honours every zlib parameter.
TEST(PxCompressorZLib, FTPDeflateStreams) {
  TPxCompressorZLib compressor;
  TPxBytes data = TextData(100000);
  for (TZStreamType type : {TZStreamType::zsZLib, TZStreamType::zsGZip, TZStreamType::zsRaw}) {
    TMemoryStream in, out;
    Fill(in, Pack(data, type));
    if (type == TZStreamType::zsRaw) {
      compressor.DecompressFTPDeflate(&in, &out, -15);
      EXPECT_EQ(Content(out), data);
    } else {
      compressor.DecompressFTPDeflate(&in, &out, 15);
      EXPECT_EQ(Content(out), data);
      Fill(in, Pack(data, type));
      TMemoryStream o2;
      EXPECT_THROW(compressor.DecompressFTPDeflate(&in, &o2, -15), EDecompressionError);
    }
  }
  TMemoryStream in, out, back;
  Fill(in, data);
  compressor.CompressFTPDeflate(&in, &out, 1, -12, 5, Z_FILTERED);
  TPxBytes p = Content(out);
  z_stream z{};
  ASSERT_EQ(PxZLibHeaders::inflateInit2(&z, -12), Z_OK);
  TPxBytes got(data.size() + 1);
  z.next_in = p.data();
  z.avail_in = uInt(p.size());
  z.next_out = got.data();
  z.avail_out = uInt(got.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  got.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(got, data);
}

// MODE Z over a real connection with Python as the peer: a download in the zlib container and
// one in raw deflate, a download cut short by the peer, and an upload the peer inflates.
const char* kPeer = R"PY(
import socket, sys, zlib, time
data = open(sys.argv[1], 'rb').read()
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(4)
srv.settimeout(30)
print(srv.getsockname()[1], flush=True)
for _ in range(4):
    conn, _ = srv.accept()
    conn.settimeout(30)
    f = conn.makefile('rb')
    cmd = f.readline().strip().decode()
    if cmd.startswith('DOWN'):
        _, wbits, cut = cmd.split()
        co = zlib.compressobj(6, zlib.DEFLATED, int(wbits))
        packed = co.compress(data) + co.flush()
        if cut == '1':
            packed = packed[:len(packed) // 2]
        for i in range(0, len(packed), 7001):
            conn.sendall(packed[i:i + 7001])
        conn.shutdown(socket.SHUT_WR)
        conn.recv(1)
    else:
        _, wbits = cmd.split()
        got = b''
        while True:
            b = f.read1(65536)
            if not b:
                break
            got += b
        ok = zlib.decompress(got, int(wbits)) == data
        print('upload', 'ok' if ok else 'bad', len(got), flush=True)
    conn.close()
)PY";

TEST(PxCompressorZLib, FTPTransfersOverLoopback) {
  PxTest::TempDir dir;
  TPxBytes data = MixedData(500000);
  PxTest::WriteFile(dir.File("data"), Text(data));
  PxTest::BackgroundProcess peer({PxTest::Python, "-c", kPeer, dir.File("data")});
  std::string portText = peer.ReadLine();
  ASSERT_FALSE(portText.empty()) << "the Python peer did not start";
  auto port = static_cast<std::uint16_t>(std::stoi(portText));
  TPxCompressorZLib compressor;

  auto download = [&](const std::string& command, int windowBits, TMemoryStream& out) {
    TPxTCPClient client;
    client.SetReadTimeout(20000);
    client.Connect("127.0.0.1", port);
    client.IOHandler()->WriteLn(command);
    int begins = 0, ends = 0;
    client.IOHandler()->OnWorkBegin = [&](TPxBaseComponent*, TPxWorkMode, std::int64_t) {
      ++begins;
    };
    client.IOHandler()->OnWorkEnd = [&](TPxBaseComponent*, TPxWorkMode) { ++ends; };
    try {
      compressor.DecompressFTPFromIO(client.IOHandler(), &out, windowBits);
    } catch (...) {
      EXPECT_EQ(ends, begins);
      client.Disconnect();
      throw;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    client.Disconnect();
  };
  {
    TMemoryStream out;
    download("DOWN 15 0", 15, out);
    EXPECT_EQ(Content(out), data);
  }
  {
    TMemoryStream out;
    download("DOWN -15 0", -15, out);
    EXPECT_EQ(Content(out), data);
  }
  {
    TMemoryStream out;
    try {
      download("DOWN 15 1", 15, out);
      ADD_FAILURE() << "a cut transfer passed as complete";
    } catch (const EDecompressionError& e) {
      EXPECT_EQ(e.Message(), "ZLib error: compressed data is truncated");
    }
    // What came before the cut was inflated.
    EXPECT_GT(out.Size(), 0);
    TPxBytes got = Content(out);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  }
  {
    TPxTCPClient client;
    client.SetReadTimeout(20000);
    client.Connect("127.0.0.1", port);
    client.IOHandler()->WriteLn("UP 15");
    TMemoryStream in;
    Fill(in, data);
    compressor.CompressFTPToIO(&in, client.IOHandler(), 6, 15, 8, Z_DEFAULT_STRATEGY);
    client.Disconnect();
    std::string line = peer.ReadLine();
    EXPECT_EQ(line.rfind("upload ok ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace Praxo
