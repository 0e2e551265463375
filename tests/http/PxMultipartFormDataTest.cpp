// The multipart/form-data stream: the body layout, its size against the bytes read for every
// kind of field, the field setters, forms posted by the HTTP client to a Python server that parses
// them with the standard e-mail parser, beside the same form built by curl, and values read back
// by three independent multipart readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Protocols/http/PxHTTP.h"
#include "Protocols/http/PxMultipartFormData.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

/// Reads the whole stream from its start in pieces of the given size.
std::string ReadAll(TStream& stream, std::int64_t piece = 7) {
  // Rewinding first lets a test read the same form several times and compare the passes.
  stream.SetPosition(0);
  std::string out;
  std::vector<char> buffer(static_cast<std::size_t>(piece));
  // The loop is bounded so that a stream which never reports its end cannot hang the test: with
  // the default piece of 7 it stops after at most 70,000,000 bytes. The comparison in the caller
  // then fails.
  for (int guard = 0; guard < 10000000; ++guard) {
    const std::int64_t got = stream.Read(buffer.data(), piece);
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return out;
}

// Built from iterators, so zero bytes inside binary data are kept.
std::string AsString(const TPxBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(PxMultipartFormData, EmptyFormHasSizeZeroAndReadsNothing) {
  TPxMultiPartFormDataStream form;
  // With no fields there is no closing delimiter either; the body is truly empty rather than a
  // lone boundary line.
  EXPECT_EQ(form.Size(), 0);
  EXPECT_EQ(ReadAll(form), "");
}

TEST(PxMultipartFormData, DefaultValueFieldLayout) {
  TPxMultiPartFormDataStream form;
  form.AddFormField("greeting", "hello world");
  // The boundary is generated, so the expected text has to be put together from the form's own
  // value.
  const std::string& b = form.Boundary();
  EXPECT_EQ(form.RequestContentType(), "multipart/form-data; boundary=" + b);
  // Each delimiter is the boundary with two more dashes in front, and the last one also has two
  // behind. The line break before it belongs to the delimiter, not to the value. The type carries
  // no charset because the value is plain ASCII.
  const std::string expected = "--" + b +
                               "\r\n"
                               "Content-Disposition: form-data; name=\"greeting\"\r\n"
                               "Content-Type: text/plain\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n"
                               "\r\n"
                               "hello world\r\n"
                               "--" +
                               b + "--\r\n";
  EXPECT_EQ(ReadAll(form), expected);
  EXPECT_EQ(form.Size(), static_cast<std::int64_t>(expected.size()));
}

TEST(PxMultipartFormData, BoundaryHasTimeAndRandomTail) {
  // Eight dashes, 15 digits and 16 letters or digits make 39 characters, well inside the 70 that
  // MIME allows for a boundary.
  const std::regex shape("--------[0-9]{15}[0-9A-Za-z]{16}");
  const std::string a = TPxMultiPartFormDataStream::GenerateUniqueBoundary();
  const std::string b = TPxMultiPartFormDataStream::GenerateUniqueBoundary();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  // Two calls this close together may get the same time digits, so the random tail has to tell
  // them apart.
  EXPECT_NE(a, b);
}

// Each kind of field: the size computed in advance equals the bytes read, in small and large
// pieces, again after a rewind, and with a stream field left standing in its middle.
TEST(PxMultipartFormData, SizeEqualsBytesReadForEveryFieldKind) {
  // 70,000 bytes is more than the larger read size of 65,536 used below, so even that pass needs
  // several reads for a stream field.
  const TPxBytes binary = PxTest::RandomBytes(70000, 3);
  TMemoryStream data;
  data.WriteBuffer(binary.data(), static_cast<std::int64_t>(binary.size()));
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("doc.txt"), "line one\nline two\n");

  // Add puts one kind of field on a fresh form. The lambdas for streams and files capture data and
  // dir by reference, so both must outlive the loop.
  struct Case {
    const char* Name;
    std::function<void(TPxMultiPartFormDataStream&)> Add;
  };
  // The first value shows why the size cannot be the raw length. Its 13 bytes hold an equals sign,
  // a two-byte and a three-byte character, and quoted-printable writes each of these six bytes as
  // three characters: 13 + 6 * 2 = 25.
  const std::vector<Case> cases = {
      {"value default",
       [](auto& f) { f.AddFormField("a", "caf\xc3\xa9 = 3 \xe2\x82\xac", "utf-8"); }},
      {"value 7bit", [](auto& f) { f.AddFormField("a", "plain")->SetContentTransfer("7bit"); }},
      {"value 8bit",
       [](auto& f) {
         // The literal is split before the "e" because it is a hex digit and would otherwise be
         // taken into the preceding escape.
         f.AddFormField("a",
                        "Gr\xc3\xbc\xc3\x9f"
                        "e",
                        "utf-8")
             ->SetContentTransfer("8bit");
       }},
      {"value base64",
       [](auto& f) {
         // Seven bytes, not a multiple of three, so the base64 size must count padding: two full
         // groups and one of a single byte give 12 characters.
         f.AddFormField("a", "\xe2\x82\xac uro", "utf-8")->SetContentTransfer("base64");
       }},
      {"empty value", [](auto& f) { f.AddFormField("a", ""); }},
      {"stream binary", [&](auto& f) { f.AddFormField("s", "", "", &data, "x.bin"); }},
      {"stream qp",
       [&](auto& f) {
         // The growth depends on the content here, since bytes that need escaping triple and long
         // lines get soft breaks. The size must agree with what the encoder really produces.
         f.AddFormField("s", "", "", &data, "x.bin")->SetContentTransfer("quoted-printable");
       }},
      {"stream base64",
       [&](auto& f) { f.AddFormField("s", "", "", &data, "x.bin")->SetContentTransfer("base64"); }},
      {"file", [&](auto& f) { f.AddFile("f", dir.File("doc.txt")); }},
      {"several",
       [&](auto& f) {
         // Mixes text, stream, empty and file fields, so the delimiters between neighbours count
         // too, including those around a value of no length.
         f.AddFormField("a", "one");
         f.AddFormField("s", "", "", &data, "x.bin");
         f.AddFormField("e", "");
         f.AddFile("f", dir.File("doc.txt"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPxMultiPartFormDataStream form;
    c.Add(form);
    data.SetPosition(1234);  // sizes and bodies start from the stream's start
    const std::int64_t size = form.Size();
    // Asking for the size may move through the caller's stream but has to put its position back.
    EXPECT_EQ(data.Position(), 1234);
    const std::string first = ReadAll(form, 7);
    EXPECT_EQ(static_cast<std::int64_t>(first.size()), size);
    // Equal bytes on the second pass mean that the boundary stays fixed and that nothing from the
    // first pass is left over after the rewind. A piece of 7 also splits headers and escapes
    // across reads, which one of 65,536 rarely does.
    EXPECT_EQ(ReadAll(form, 1 << 16), first);
    EXPECT_EQ(form.Size(), size);
  }
}

TEST(PxMultipartFormData, FileFieldCarriesNameTypeAndBytes) {
  PxTest::TempDir dir;
  const TPxBytes bytes = PxTest::RandomBytes(5000, 9);
  // The content is random, not a real image, so the type expected below can come from the file
  // extension alone.
  PxTest::WriteFile(dir.File("picture.png"), AsString(bytes));
  TPxMultiPartFormDataStream form;
  TPxFormDataField* field = form.AddFile("upload", dir.File("picture.png"));
  EXPECT_EQ(field->FileName(), "picture.png");
  EXPECT_EQ(field->ContentType(), "image/png");
  EXPECT_EQ(field->ContentTransfer(), "binary");
  const std::string body = ReadAll(form);
  const std::string head =
      "Content-Disposition: form-data; name=\"upload\"; filename=\"picture.png\"\r\n"
      "Content-Type: image/png\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n";
  const std::size_t at = body.find(head);
  ASSERT_NE(at, std::string::npos) << body.substr(0, 300);
  // The slice covers the data, then 4 characters for the line break and two dashes, then the
  // boundary. Comparing past the data shows that nothing is added to or cut from the file's bytes.
  EXPECT_EQ(body.substr(at + head.size(), bytes.size() + 4 + form.Boundary().size()),
            AsString(bytes) + "\r\n--" + form.Boundary());
}

TEST(PxMultipartFormData, FieldSettersValidate) {
  TPxMultiPartFormDataStream form;
  TPxFormDataField* field = form.AddFormField("a", "b");
  EXPECT_THROW(field->SetContentTransfer("gzip"), EPxUnsupportedTransfer);
  // Transfer names are accepted in any case, while an unknown name such as "gzip" above throws.
  field->SetContentTransfer("BASE64");
  EXPECT_THROW(field->SetHeaderEncoding('X'), EPxUnsupportedEncoding);
  // The lower-case letter is accepted and stored as upper case.
  field->SetHeaderEncoding('q');
  EXPECT_EQ(field->HeaderEncoding(), 'Q');

  // Added through the collection rather than by AddFormField, so the setters alone fill this field
  // in.
  TPxFormDataField* typed = form.FormFields().Add();
  typed->SetContentType("text/html");
  EXPECT_EQ(typed->Charset(), "us-ascii");
  // A charset parameter is split off the type and stored by itself, replacing the earlier default.
  typed->SetContentType("text/xml; charset=koi8-r");
  EXPECT_EQ(typed->ContentType(), "text/xml");
  EXPECT_EQ(typed->Charset(), "koi8-r");
  typed->SetFileName("/some/dir/report.pdf");
  // An empty type means that it is worked out from the file name, so the name has to be set first:
  // "report.pdf" gives "application/pdf".
  typed->SetContentType("");
  EXPECT_EQ(typed->FileName(), "report.pdf");
  EXPECT_EQ(typed->ContentType(), "application/pdf");

  TMemoryStream stream;
  TPxFormDataField* streamField = form.AddFormField("s", "", "", &stream);
  // A field holds either text or a stream, and the accessor of the other kind throws instead of
  // returning something empty.
  EXPECT_THROW(streamField->FieldValue(), EPxInvalidObjectType);
  EXPECT_THROW(field->FieldStream(), EPxInvalidObjectType);
  // The cast selects the stream overload. A null stream is refused at the call, not later when the
  // body is read.
  EXPECT_THROW(form.AddFormField("s", "", "", static_cast<TStream*>(nullptr)),
               EPxInvalidObjectType);
  // AddObject takes more than streams by its signature, so the kind of object is checked at run
  // time.
  TStringList notAStream;
  EXPECT_THROW(form.AddObject("o", "", "", &notAStream), EPxInvalidObjectType);
  // The field refers to the caller's own stream, not to a copy, so that stream must live as long
  // as the form is read.
  EXPECT_EQ(form.AddObject("o", "", "", &stream)->FieldStream(), &stream);
  // The form can be read but not written or resized, as its content comes from the fields.
  EXPECT_THROW(form.Write("x", 1), EPxUnsupportedOperation);
  EXPECT_THROW(form.SetSize(3), EPxUnsupportedOperation);
}

// A name or file name must not end the header line or the quoted string it stands in.
TEST(PxMultipartFormData, HeaderNamesCannotBreakOutOfTheirQuotes) {
  TPxMultiPartFormDataStream form;
  // Taken before the refused calls, to show afterwards that none of them left a half-built field
  // behind.
  const int before = form.FormFields().Count();
  // A lone carriage return or line feed is refused just like the pair, since lenient parsers may
  // end a header line at either.
  for (const char* bad : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
    EXPECT_THROW(form.AddFormField(bad, "v"), EPxFormDataHeaderValueError) << bad;
    EXPECT_THROW(form.AddFormField("n", "v", "", "", bad), EPxFormDataHeaderValueError) << bad;
  }
  // The explicit length of 3 is needed: built from the bare literal, the string would stop at the
  // zero byte and be a harmless "a".
  EXPECT_THROW(form.AddFormField(std::string("a\0b", 3), "v"), EPxFormDataHeaderValueError);
  EXPECT_EQ(form.FormFields().Count(), before);

  // Quotes and backslashes are legal in a name, so they are escaped with a backslash instead of
  // refused. The backslash itself must be doubled, or it would escape the character after it.
  form.AddFormField("say \"hi\" \\o/", "v", "", "", "q\"uote.txt");
  const std::string body = ReadAll(form);
  EXPECT_NE(body.find("name=\"say \\\"hi\\\" \\\\o/\"; filename=\"q\\\"uote.txt\"\r\n"),
            std::string::npos)
      << body;
}

// ---------------------------------------------------------------------------------------------
// Against a Python server that parses the body with email.parser (policy HTTP) and answers with
// one line per part: name, file name, content type, transfer encoding, payload length and the
// payload's SHA-256.

const char* const ParseServerScript = R"PY(
import hashlib, sys
from email import policy
from email.parser import BytesParser
from http.server import BaseHTTPRequestHandler, HTTPServer

class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        head = b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\r\n\r\n'
        msg = BytesParser(policy=policy.HTTP).parsebytes(head + body)
        lines = []
        for part in msg.iter_parts():
            payload = part.get_payload(decode=True)
            lines.append('%s|%s|%s|%s|%d|%s' % (
                part.get_param('name', header='content-disposition'), part.get_filename(),
                part.get_content_type(), part.get('Content-Transfer-Encoding', ''),
                len(payload), hashlib.sha256(payload).hexdigest()))
        out = ('\n'.join(lines) + '\n').encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def log_message(self, *args):
        pass

server = HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Hashes with the same Python library as the server, passing the data through standard input so
// that binary content needs no quoting.
std::string Sha256(const std::string& data) {
  auto r = PxTest::RunPython(
      "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())", {}, data);
  // A SHA-256 digest is 64 hex digits; the cut drops the line break that print adds.
  return r.Out.substr(0, 64);
}

// Keeps lines that end in a line feed and drops an unfinished tail: "a\nb\nc" gives "a" and "b".
// Both servers and readers end each line they print, so nothing is lost.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

/// The fields of a line without the transfer encoding (the one column where the two differ).
std::string WithoutTransfer(const std::string& line) {
  std::vector<std::string> cols;
  std::size_t start = 0;
  for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
    cols.push_back(line.substr(start, bar - start));
  // The last column has no bar after it, so the loop leaves it over.
  cols.push_back(line.substr(start));
  std::string out;
  // Column 3, counted from zero, is the transfer encoding. "text|None|text/plain|binary|11|h"
  // becomes "text|None|text/plain|11|h|"; the bar at the end does no harm as both sides get it.
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (i != 3) out += cols[i] + "|";
  return out;
}

TEST(PxMultipartFormData, PostedFormParsesLikeCurlsForm) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("server.py"), ParseServerScript);
  PxTest::BackgroundProcess server({PxTest::Python, dir.File("server.py")});
  // The server binds to port 0, lets the system choose a free port and prints it. Waiting for that
  // line also ensures that the socket is listening before the first request.
  const std::string url = "http://127.0.0.1:" + server.ReadLine() + "/upload";

  const TPxBytes binary = PxTest::RandomBytes(1 << 20, 11);
  const std::string fileData = AsString(binary);
  PxTest::WriteFile(dir.File("data.bin"), fileData);
  const std::string text = "plain words";
  const std::string utf8 =
      "Gr\xc3\xbc\xc3\x9f"
      "e, \xe2\x82\xac 5 = caf\xc3\xa9";

  TPxMultiPartFormDataStream form;
  form.AddFormField("text", text);
  form.AddFormField("utf", utf8, "utf-8");
  form.AddFile("file", dir.File("data.bin"), "application/octet-stream");
  TPxHTTP http;
  TMemoryStream reply;
  http.Post(url, &form, &reply);  // sets multipart/form-data with the form's boundary
  EXPECT_EQ(http.Request().ContentType(), form.RequestContentType());
  // The reply is not a zero-terminated string, so it is built from pointer and length.
  const std::vector<std::string> ours =
      Lines(std::string(reinterpret_cast<const char*>(reply.Memory()), std::size_t(reply.Size())));

  // Lengths and hashes are of the decoded payload, so the raw sizes apply despite
  // quoted-printable: "plain words" counts 11 and the file 1 << 20 = 1048576. "None" is how Python
  // prints a missing file name.
  const std::vector<std::string> expected = {
      "text|None|text/plain|quoted-printable|11|" + Sha256(text),
      "utf|None|text/plain|quoted-printable|" + std::to_string(utf8.size()) + "|" + Sha256(utf8),
      "file|data.bin|application/octet-stream|binary|1048576|" + Sha256(fileData)};
  EXPECT_EQ(ours, expected);

  PxTest::WriteFile(dir.File("utf.txt"), utf8);
  // "<" makes curl send the file's content as an ordinary value, while "@" makes it an upload with
  // a file name. The proxy is switched off so that a proxy set in the environment cannot divert
  // the local request.
  const auto curl = PxTest::RunProcess(
      {"curl", "-sS", "--noproxy", "*", "-F", "text=" + text, "-F", "utf=<" + dir.File("utf.txt"),
       "-F", "file=@" + dir.File("data.bin") + ";type=application/octet-stream", url});
  ASSERT_EQ(curl.ExitCode, 0) << curl.Err;
  const std::vector<std::string> theirs = Lines(curl.Out);
  // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
  // one.
  ASSERT_EQ(theirs.size(), ours.size()) << curl.Out;
  for (std::size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(WithoutTransfer(ours[i]), WithoutTransfer(theirs[i]));
}

// ---------------------------------------------------------------------------------------------
// Values as three independent readers decode them: Python's e-mail parser (policy HTTP),
// python-multipart and Go's mime/multipart. Each prints one line per part: name, charset and the
// decoded bytes in hex.

const char* const PythonReadersScript = R"PY(
import sys
from email import policy
from email.parser import BytesParser
import multipart

boundary, path = sys.argv[1], sys.argv[2]
body = open(path, 'rb').read()
ctype = 'multipart/form-data; boundary=' + boundary
msg = BytesParser(policy=policy.HTTP).parsebytes(
    b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + body)
for part in msg.iter_parts():
    print('email|%s|%s|%s' % (part.get_param('name', header='content-disposition'),
                              part.get_content_charset() or '',
                              part.get_payload(decode=True).hex()))
def on_field(field):
    print('python-multipart|%s||%s' % (field.field_name.decode(), (field.value or b'').hex()))
def on_file(f):
    f.file_object.seek(0)
    print('python-multipart|%s||%s' % (f.field_name.decode(), f.file_object.read().hex()))
multipart.parse_form({'Content-Type': ctype, 'Content-Length': str(len(body))},
                     open(path, 'rb'), on_field, on_file)
)PY";

const char* const GoReaderProgram = R"GO(
package main

import (
	"encoding/base64"
	"encoding/hex"
	"fmt"
	"io"
	"mime"
	"mime/multipart"
	"os"
	"strings"
)

func main() {
	body, err := os.Open(os.Args[2])
	if err != nil {
		panic(err)
	}
	r := multipart.NewReader(body, os.Args[1])
	for {
		p, err := r.NextPart() // decodes quoted-printable itself
		if err == io.EOF {
			return
		}
		if err != nil {
			panic(err)
		}
		data, err := io.ReadAll(p)
		if err != nil {
			panic(err)
		}
		if strings.EqualFold(p.Header.Get("Content-Transfer-Encoding"), "base64") {
			data, err = base64.StdEncoding.DecodeString(strings.Join(strings.Fields(string(data)), ""))
			if err != nil {
				panic(err)
			}
		}
		_, params, _ := mime.ParseMediaType(p.Header.Get("Content-Type"))
		fmt.Printf("go|%s|%s|%s\n", p.FormName(), strings.ToLower(params["charset"]),
			hex.EncodeToString(data))
	}
}
)GO";

std::string Hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a signed char above 0x7f would give a negative index. 0xe9 gives
  // digits 14 and 9, so "e9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

/// The lines the three readers print for the body of the form, sorted.
std::vector<std::string> ReadersSee(TPxMultiPartFormDataStream& form) {
  PxTest::TempDir dir;
  const std::string body = ReadAll(form, 1 << 16);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), form.Size());
  PxTest::WriteFile(dir.File("body"), body);
  PxTest::WriteFile(dir.File("read.go"), GoReaderProgram);
  const auto python =
      PxTest::RunPython(PythonReadersScript, {form.Boundary(), dir.File("body")});
  // A non-fatal check, as the fatal kind cannot be used in a function that returns a value. The
  // error output goes into the failure message.
  EXPECT_EQ(python.ExitCode, 0) << python.Err;
  // Cache and home lie in the temporary directory, so the run neither depends on nor changes the
  // user's Go setup. Modules are off because the program is a single file that uses just the
  // standard library.
  const auto go = PxTest::RunProcess({"env", "GOCACHE=" + dir.File("gocache"), "GO111MODULE=off",
                                      "HOME=" + dir.Path(), "go", "run", dir.File("read.go"),
                                      form.Boundary(), dir.File("body")});
  EXPECT_EQ(go.ExitCode, 0) << go.Err;
  std::vector<std::string> lines = Lines(python.Out + go.Out);
  // Each reader prints all its parts in turn, while the test builds its list part by part. Sorting
  // both makes the order irrelevant.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every part's data keeps its last line break, whatever the transfer encoding, and text without
// a named charset goes out as UTF-8 labelled so; a charset the caller names is kept.
TEST(PxMultipartFormData, ReadersGetEveryValueBackExactly) {
  TMemoryStream stream;
  stream.WriteBuffer("s\r\n", 3);
  // An empty Charset or Transfer leaves the choice to the form, and an empty Label means that the
  // readers must see no charset at all.
  struct Case {
    std::string Value, Charset, Transfer;
    std::string Bytes, Label;  // what the readers must get, and the charset they must see
  };
  const std::string euro = "\xe2\x82\xac 5 \xe6\x97\xa5\xe6\x9c\xac";
  // Longer than the 76 characters quoted-printable allows on a line, so it needs soft line breaks,
  // which must vanish again on decoding.
  const std::string longLine(150, 'x');
  // Values ending in a line break are the delicate ones, as another line break belonging to the
  // delimiter follows directly. In the last case the UTF-8 input is converted: the two bytes c3 a9
  // go out as the single Latin-1 byte e9.
  const std::vector<Case> cases = {
      {"a\r\n", "", "", "a\r\n", ""},
      {"a\r\n\r\n", "", "", "a\r\n\r\n", ""},
      {"a", "", "", "a", ""},
      {"a\r", "", "", "a\r", ""},
      {longLine, "", "", longLine, ""},
      {std::string(70, 'y') + "\r\n", "", "", std::string(70, 'y') + "\r\n", ""},
      {"b64\r\n", "", "base64", "b64\r\n", ""},
      {"eight\r\n", "", "8bit", "eight\r\n", ""},
      {"bin\r\n", "", "binary", "bin\r\n", ""},
      {"seven\r\n", "", "7bit", "seven\r\n", ""},
      {"none\r\n", "", "none", "none\r\n", ""},
      {euro, "", "", euro, "utf-8"},
      {"caf\xc3\xa9", "", "8bit", "caf\xc3\xa9", "utf-8"},
      {"caf\xc3\xa9", "iso-8859-1", "", "caf\xe9", "iso-8859-1"},
  };
  // All cases share one form, so a value that ran into its delimiter would disturb the parts after
  // it as well.
  TPxMultiPartFormDataStream form;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "f" + std::to_string(i);
    TPxFormDataField* field = form.AddFormField(name, c.Value, c.Charset);
    // "none" stands for setting an empty transfer encoding, which differs from leaving the default
    // in place.
    if (!c.Transfer.empty()) field->SetContentTransfer(c.Transfer == "none" ? "" : c.Transfer);
    for (const char* reader : {"email", "go"})
      expected.push_back(std::string(reader) + "|" + name + "|" + c.Label + "|" + Hex(c.Bytes));
    // This reader's script prints no charset, so that column stays empty even for labelled parts.
    expected.push_back("python-multipart|" + name + "||" + Hex(c.Bytes));
  }
  form.AddFormField("stream", "", "", &stream)->SetContentTransfer("quoted-printable");
  for (const char* reader : {"email|", "go|", "python-multipart|"})
    expected.push_back(std::string(reader) + "stream||" + Hex("s\r\n"));
  // A text type given without a charset: its "us-ascii" default gives way to what the value needs.
  form.AddFormField("typed", euro, "", "text/plain");
  for (const char* reader : {"email|", "go|"})
    expected.push_back(std::string(reader) + "typed|utf-8|" + Hex(euro));
  expected.push_back("python-multipart|typed||" + Hex(euro));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ReadersSee(form), expected);
}

// Text a named charset cannot hold, or 8-bit bytes under "7bit", are refused with a text that
// names the field; nothing goes out as "?".
TEST(PxMultipartFormData, ValueTheCharsetCannotHoldIsRefused) {
  TPxMultiPartFormDataStream form;
  // Caught by hand because the text of the message is checked too, not just its type.
  try {
    form.AddFormField("price", "5 \xe2\x82\xac", "iso-8859-1");
    ADD_FAILURE() << "no error";
  } catch (const EPxFormDataValueError& e) {
    EXPECT_STREQ(e.what(),
                 "The value of form field \"price\" holds characters that charset "
                 "\"iso-8859-1\" cannot hold.");
  }
  // The value is checked before the field joins the collection, so the form is still empty.
  EXPECT_EQ(form.FormFields().Count(), 0);

  TPxFormDataField* field = form.AddFormField("word", "caf\xc3\xa9");
  field->SetContentTransfer("7bit");
  // Setting "7bit" is accepted by itself; the clash with the value shows when the size is
  // computed, so a caller learns of it before any byte is sent.
  EXPECT_THROW(form.Size(), EPxFormDataValueError);
  field->SetContentTransfer("8bit");
  // The transfer now allows 8-bit bytes, but the named charset cannot hold the accented letter, so
  // reading the body is refused for the other reason.
  field->SetCharset("us-ascii");
  EXPECT_THROW(ReadAll(form), EPxFormDataValueError);
}

}  // namespace
}  // namespace Praxo
