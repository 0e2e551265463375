// Message builders: an HTML message with a plain alternative, a 64 KiB inline image and a 1 MiB
// attachment, built and saved into a fresh stream (the same message as
// bench/message_builder_email.py builds and writes with Python's email package).
#include <benchmark/benchmark.h>

#include <string>

#include "Protocols/message/PxMessageBuilder.h"

using namespace Praxo;

namespace {

std::string Bytes(std::size_t n, unsigned step) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * step);
  return b;
}

void BM_BuildAndSaveHtmlMessage(benchmark::State& state) {
  const std::string image = Bytes(64 * 1024, 7);
  const std::string attachment = Bytes(1 << 20, 13);
  TMemoryStream imageStream, attachmentStream;
  imageStream.WriteBuffer(image.data(), std::int64_t(image.size()));
  attachmentStream.WriteBuffer(attachment.data(), std::int64_t(attachment.size()));
  TPxMessageBuilderHtml builder;
  TStringList plain, html;
  for (int i = 0; i < 50; ++i) {
    plain.Add("Plain line " + std::to_string(i) + " of the message, with a few words in it.");
    html.Add("<p>HTML line " + std::to_string(i) + " of the message, with <b>a few</b> words.</p>");
  }
  html.Add("<img src=\"cid:logo.png\">");
  builder.SetPlainText(plain);
  builder.SetHtml(html);
  builder.HtmlFiles().Add(&imageStream, "image/png", "logo.png")->SetWantedFileName("logo.png");
  builder.Attachments()
      .Add(&attachmentStream, "application/octet-stream")
      ->SetWantedFileName("data.bin");
  std::int64_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TPxMessage> message = builder.NewMessage();
    message->SetSubject("Built");
    message->From().SetText("Sender <sender@example.com>");
    message->Recipients().SetEMailAddresses("rcpt@example.com");
    TMemoryStream saved;
    message->SaveToStream(saved);
    bytes = saved.Size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["message_bytes"] = double(bytes);
}
BENCHMARK(BM_BuildAndSaveHtmlMessage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
