// Fetches a URL with the HTTP client and prints the status, a few headers and the body's size:
//   httpget http://127.0.0.1:8080/index.html
#include <cstdio>
#include <exception>

#include "Protocols/http/PxHTTP.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "rtl/PxStreams.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: httpget URL\n");
    return 2;
  }
  try {
    TPxCompressorZLib compressor;
    TPxHTTP http;
    http.SetCompressor(&compressor);  // offers gzip and deflate, and decodes them
    http.SetHandleRedirects(true);
    TMemoryStream body;
    http.Get(argv[1], &body);
    std::printf("%s\n", http.ResponseText().c_str());
    std::printf("Content-Type: %s (charset %s)\n", http.Response().ContentType().c_str(),
                http.Response().CharSet().c_str());
    std::printf("Content-Encoding: %s\n", http.Response().ContentEncoding().c_str());
    std::printf("%lld bytes of body\n", static_cast<long long>(body.Size()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "httpget: %s\n", e.what());
    return 1;
  }
}
