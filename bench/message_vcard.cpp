// The vCard reader: one large version 2.1 card (100 telephones, 100 e-mail addresses, 50
// addresses, 50 quoted-printable notes over two lines, a 64 KiB base64 photo) read from its
// text, the same card bench/message_vcard_vobject.py gives Python's vobject.
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/message/PxVCard.h"
#include "rtl/PxFormat.h"

using namespace Praxo;

namespace {

// Builds one large card as text, then times how fast it is split into lines and parsed. The text
// is made once, before the timed loop, so formatting and base64 encoding stay out of the figure.
// Each pass starts with a fresh line list and a fresh card, and throughput is counted in bytes of
// card text.
std::string CardText() {
  std::string t =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;John;Paul Peter;Dr.;Jr.\r\nFN:John Smith\r\n"
      "ORG:Acme;Research;Lab\r\nTITLE:Engineer\r\n";
  for (int i = 0; i < 100; ++i) t += PraxoFormat("TEL;WORK;VOICE:+1 555 %.4d\r\n", {i});
  for (int i = 0; i < 100; ++i) t += PraxoFormat("EMAIL;INTERNET:user%d@example.com\r\n", {i});
  for (int i = 0; i < 50; ++i)
    t += PraxoFormat("ADR;WORK;PREF:;;%d Main St;Springfield;IL;62701;USA\r\n", {i});
  for (int i = 0; i < 50; ++i)
    t += PraxoFormat(
        "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9 note %d that goes=\r\n"
        "=20on over two lines\r\n",
        {i});
  std::string photo(64 * 1024, '\0');
  // The factor 7 is odd, so the bytes run through all 256 values before repeating; index 37 gives
  // 259, stored as 3.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7);
  const std::string encoded = TPxEncoderMIME::EncodeString(photo);
  t += "PHOTO;JPEG;ENCODING=BASE64:\r\n";
  // The leading space marks each piece of up to 76 characters as a continuation of the PHOTO
  // property.
  for (std::size_t i = 0; i < encoded.size(); i += 76) t += " " + encoded.substr(i, 76) + "\r\n";
  // The first line break leaves an empty line, which ends the base64 data before BDAY.
  t += "\r\nBDAY:19900517\r\nREV:20240101T120000Z\r\nEND:VCARD\r\n";
  return t;
}

void BM_ReadCard(benchmark::State& state) {
  const std::string text = CardText();
  for (auto _ : state) {
    TStringList lines;
    lines.SetText(text);
    TPxVCard card;
    card.ReadFromStrings(lines);
    benchmark::DoNotOptimize(card.Telephones().Count());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReadCard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
