#include "Protocols/support/PxGlobalProtocolsMeta.h"

#include <gtest/gtest.h>

namespace Praxo {
namespace {

struct MetaCase {
  const char* Name;
  const char* Html;
  std::vector<std::string> Lines;
  const char* Charset;
};

TEST(PxMetaHTTPEquiv, ScannerCases) {
  const MetaCase cases[] = {
      {"content type",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>",
       {"Content-Type: text/html; charset=utf-8"},
       ""},
      {"refresh unquoted",
       "<HTML><HEAD><META HTTP-EQUIV=Refresh CONTENT='5; url=x'>",
       {"Refresh: 5; url=x"},
       ""},
      {"unquoted content value",
       "<html><head><meta http-equiv=Expires content=0 >",
       {"Expires: 0"},
       ""},
      {"two content attributes",
       "<html><head><meta http-equiv=\"X\" content=\"a\" content=\"b\">",
       {"X: a b"},
       ""},
      {"charset quoted", "<html><head><meta charset=\"utf-8\"></head>", {}, "utf-8"},
      {"charset unquoted, later wins",
       "<html><head><meta charset=iso-8859-1><meta charset=utf-8>",
       {},
       "utf-8"},
      {"first attribute decides",
       "<html><head><meta name=\"x\" http-equiv=\"Refresh\" content=\"1\">"
       "<meta content=\"1\" http-equiv=\"Refresh\">",
       {},
       ""},
      {"in a comment",
       "<html><head><!-- <meta http-equiv=\"A\" content=\"1\"> --><meta charset=x>",
       {},
       "x"},
      {"comment with dashes inside",
       "<html><head><!-- a - b -> c --><meta http-equiv=\"B\" content=\"2\">",
       {"B: 2"},
       ""},
      {"in a title",
       "<html><head><title>t <meta http-equiv=\"A\" content=\"1\"></title><meta http-equiv=\"B\" "
       "content=\"2\">",
       {"B: 2"},
       ""},
      {"in a script",
       "<html><head><script>if (a<b) x='<meta http-equiv=\"A\" content=\"1\">';</script>"
       "<meta http-equiv=\"B\" content=\"2\">",
       {"B: 2"},
       ""},
      {"meta in the body is found",
       "<html><head></head><body><meta http-equiv=\"C\" content=\"3\">",
       {"C: 3"},
       ""},
      {"body first", "<html><body><head><meta http-equiv=\"A\" content=\"1\">", {}, ""},
      {"title first", "<html><title>x</title><head><meta http-equiv=\"A\" content=\"1\">", {}, ""},
      {"no html tag", "<head><meta http-equiv=\"A\" content=\"1\">", {}, ""},
      {"doctype and processing instruction",
       "<?xml version=\"1.0\"?><!DOCTYPE html><html><head><meta http-equiv=\"D\" content=\"4\"/>",
       {"D: 4"},
       ""},
      {"unterminated quote takes the rest",
       "<html><head><meta http-equiv=\"E\" content=\"open",
       {"E: open"},
       ""},
      {"truncated document", "<html><head><meta http-equiv=", {":"}, ""},
      {"empty", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringStream stream(c.Html);
    stream.Seek(0, TSeekOrigin::soEnd);
    TStringList lines;
    std::string charset = "stale";
    PxGlobalProtocols::ParseMetaHTTPEquiv(&stream, &lines, charset);
    EXPECT_EQ(charset, c.Charset);
    ASSERT_EQ(lines.Count(), static_cast<int>(c.Lines.size())) << lines.Text();
    for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i], c.Lines[i]);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(PxMetaHTTPEquiv, WithoutListOrStream) {
  TStringStream stream("<html><head><meta charset='koi8-r'><meta http-equiv=A content=1>");
  std::string charset;
  PxGlobalProtocols::ParseMetaHTTPEquiv(&stream, nullptr, charset);
  EXPECT_EQ(charset, "koi8-r");
  charset = "stale";
  PxGlobalProtocols::ParseMetaHTTPEquiv(nullptr, nullptr, charset);
  EXPECT_EQ(charset, "");
}

TEST(PxMetaHTTPEquiv, EightBitBytesBecomeCharacters) {
  TStringStream stream("<html><head><meta http-equiv=\"X\" content=\"caf\xe9\">");
  TStringList lines;
  std::string charset;
  PxGlobalProtocols::ParseMetaHTTPEquiv(&stream, &lines, charset);
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], "X: caf\xc3\xa9");
}

}  // namespace
}  // namespace Praxo
