// TPxHeaderList: received header text in, every value unfolded, written back through the list.
#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzCommon.h"
#include "Protocols/support/PxHeaderList.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

namespace {

// A name the writer keeps as it is: not empty, no blank in front, no line break or separator.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.front() == '\t') return false;
  for (char c : name)
    if (c == '\r' || c == '\n' || c == '\0' || c == ':') return false;
  return true;
}

// The header lines of a list: lines that are not continuations.
int HeaderCount(const TPxHeaderList& list) {
  int count = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& line = list[i];
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  FuzzedDataProvider input(data, size);
  auto quoting = static_cast<TPxHeaderQuotingType>(input.ConsumeIntegralInRange<int>(0, 3));
  int foldLength = input.ConsumeIntegralInRange<int>(1, 200);
  std::string text = input.ConsumeRemainingBytesAsString();

  TPxHeaderList received(quoting);
  received.SetText(text);
  TPxHeaderList written(quoting);
  written.SetFoldLength(foldLength);
  int headers = 0;
  for (int i = 0; i < received.Count(); ++i) {
    std::string name = received.GetName(i);
    if (name.empty()) continue;
    std::string value = received.GetValue(name);
    (void)received.GetParam(name, "charset");
    (void)received.GetAllParams(name);
    if (IsPlainName(name) && !value.empty()) {
      written.AddValue(name, value);
      ++headers;
    }
  }
  TStringList std;
  received.ConvertToStdValues(std);

  // Whatever the values hold, each written value is one header: the written text read again
  // has as many header lines as were written.
  TPxHeaderList reread(quoting);
  reread.SetText(written.Text());
  PraxoFuzz::Check(HeaderCount(reread) == headers, "a written value started a header line",
                   written.Text());
  // Setting a value in place (folded) keeps the count as well; setting a parameter may remove
  // the header (a value without an item has no parameters to set), never add one.
  if (received.Count() > 0) {
    std::string name = received.GetName(0);
    if (IsPlainName(name) && written.IndexOfName(name) >= 0) {
      written.SetValue(name, text);
      reread.SetText(written.Text());
      PraxoFuzz::Check(HeaderCount(reread) == headers - (text.empty() ? 1 : 0),
                       "SetValue started a header line", written.Text());
      written.SetParam(name, "p", text);
      reread.SetText(written.Text());
      PraxoFuzz::Check(HeaderCount(reread) <= headers, "SetParam started a header line",
                       written.Text());
    }
  }
  // Every line written reads back as the same line.
  PraxoFuzz::Check(reread.Count() == written.Count(), "written lines split differently",
                   written.Text());
  for (int i = 0; i < written.Count(); ++i)
    PraxoFuzz::Check(reread[i] == written[i], "a written line reads back differently", written[i]);
  return 0;
}
