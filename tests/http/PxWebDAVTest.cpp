// The WebDAV client against Apache's mod_dav_fs on loopback (collections, properties, copy and
// move, locks), and against a Python server that records the WebDAV headers of each request and
// checks that XML bodies are well-formed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Protocols/http/PxWebDAV.h"
#include "PxApachePeer.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"
#include "system/PxStream.h"

namespace Praxo {
namespace {

// Copies the stream's whole buffer by its size, whatever the current position is, so a reply just
// written into it can be read without rewinding.
std::string Text(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<std::size_t>(stream.Size()));
}

/// A memory stream holding the text, at its start.
std::unique_ptr<TMemoryStream> Body(const std::string& text) {
  auto stream = std::make_unique<TMemoryStream>();
  WriteStringToStream(*stream, text);
  // Writing leaves the position after the last byte, so without this a reader starting at the
  // current position would find nothing.
  stream->SetPosition(0);
  return stream;
}

/// The status code a failing call raised (0 when it did not raise).
template <class Call>
int RaisedStatus(Call&& call) {
  // Only the HTTP protocol exception is turned into a number; any other exception goes on to the
  // caller. As 0 matches no expected status, a call that wrongly succeeds fails the comparison
  // too.
  try {
    call();
  } catch (const EPxHTTPProtocolException& e) {
    return e.ErrorCode();
  }
  return 0;
}

constexpr const char* LockInfo =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\">"
    "<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
    "<D:owner>tests</D:owner></D:lockinfo>";

// The steps build on each other: a.txt, put into the new collection, is the source of each copy
// and later the locked file, and the last DELETE takes the collection with everything in it. A
// step moved or dropped changes the status codes expected after it.
TEST(PxWebDAV, ApacheCollectionsCopyMoveAndLocks) {
  // Apache's dav_fs keeps its locks in the DavLockDB file, so the LOCK steps depend on that
  // directive and on a directory the server can write to.
  PxTest::ApachePeer apache({"authz_core", "dav", "dav_fs"}, R"(DavLockDB "@DIR@/lock/DavLock"
<Directory "@DIR@/htdocs/dav">
  Dav On
  Require all granted
</Directory>)");
  apache.WriteFile("htdocs/dav/.keep", "");
  apache.WriteFile("lock/.keep", "");
  // The server's workers may run as another user than the test, yet must create files in both
  // directories. An explicit chmod, unlike a mode given at creation, is not narrowed by the umask.
  chmod((apache.Dir() + "/htdocs/dav").c_str(), 0777);
  chmod((apache.Dir() + "/lock").c_str(), 0777);
  const std::string base = "http://127.0.0.1:" + std::to_string(apache.Port()) + "/dav/";

  TPxWebDAV dav;
  // A reference to the live list, so each later check sees what the preceding call left in it.
  TPxHeaderList& custom = dav.Request().CustomHeaders();
  // The server's own account of a failure belongs in the test's report.
  try {
    // Headers such as Destination, Depth or If belong to one call. One left behind would travel
    // with the next request and change its meaning, so the list must be empty after each step,
    // including those that raised.
    auto expectClean = [&](const char* step) {
      EXPECT_EQ(custom.Count(), 0) << step << ": " << custom.Text();
    };

    dav.DAVMakeCollection(base + "col/");
    EXPECT_EQ(dav.ResponseCode(), 201);
    expectClean("MKCOL");
    auto content = Body("first version\n");
    dav.DAVPut(base + "col/a.txt", content.get(), "");
    EXPECT_EQ(dav.ResponseCode(), 201);
    expectClean("PUT");

    auto propfind = Body(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:allprop/>"
        "</D:propfind>");
    TMemoryStream listing;
    // Depth "1" asks for the collection and its direct members, which is why a.txt must appear.
    // The end row -1 means that no row range is sent.
    dav.DAVPropFind(base + "col/", propfind.get(), &listing, "1", 0, -1);
    EXPECT_EQ(dav.ResponseCode(), 207);
    EXPECT_NE(Text(listing).find("/dav/col/a.txt"), std::string::npos) << Text(listing);
    expectClean("PROPFIND");

    // The status tells whether the target existed: 201 for this first copy, 412 when overwriting
    // is forbidden and b.txt is there, 204 when it is replaced.
    dav.DAVCopy(base + "col/a.txt", base + "col/b.txt", nullptr, true, "0");
    EXPECT_EQ(dav.ResponseCode(), 201);
    EXPECT_EQ(RaisedStatus([&] {
                dav.DAVCopy(base + "col/a.txt", base + "col/b.txt", nullptr, false, "0");
              }),
              412);
    expectClean("COPY F");
    dav.DAVCopy(base + "col/a.txt", base + "col/b.txt", nullptr, true, "0");
    EXPECT_EQ(dav.ResponseCode(), 204);
    dav.DAVMove(base + "col/b.txt", base + "col/c.txt", nullptr, false, "");
    EXPECT_EQ(dav.ResponseCode(), 201);
    // The move above took b.txt away, so it is made again. The refused move that follows must
    // leave it in place for the overwriting one.
    dav.DAVCopy(base + "col/a.txt", base + "col/b.txt", nullptr, true, "0");
    EXPECT_EQ(RaisedStatus(
                  [&] { dav.DAVMove(base + "col/b.txt", base + "col/c.txt", nullptr, false, ""); }),
              412);
    dav.DAVMove(base + "col/b.txt", base + "col/c.txt", nullptr, true, "");
    EXPECT_EQ(dav.ResponseCode(), 204);
    expectClean("MOVE");
    EXPECT_EQ(PxTest::ReadFile(apache.Dir() + "/htdocs/dav/col/c.txt"), "first version\n");
    EXPECT_FALSE(std::filesystem::exists(apache.Dir() + "/htdocs/dav/col/b.txt"));

    auto lockInfo = Body(LockInfo);
    TMemoryStream lockReply;
    // With no token this asks for a new lock. The true argument goes out as "If-Match: *", which
    // holds because a.txt exists. Ten minutes keeps the lock from expiring before the steps that
    // rely on it.
    dav.DAVLock(base + "col/a.txt", lockInfo.get(), &lockReply, "", "", "Second-600", true, "0");
    EXPECT_EQ(dav.ResponseCode(), 200);
    expectClean("LOCK");
    std::string token = dav.Response().RawHeaders().Values("Lock-Token");
    // Guards the substr below: an empty value would make it throw, and size() - 2 would wrap
    // around. For "<opaquelocktoken:x1>", 20 characters, substr(1, 18) leaves the bare token.
    ASSERT_GE(token.size(), 2u) << Text(lockReply);
    token = token.substr(1, token.size() - 2);  // without the angle brackets
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(token.rfind("opaquelocktoken:", 0), 0u) << token;

    auto second = Body("second version\n");
    EXPECT_EQ(RaisedStatus([&] { dav.DAVPut(base + "col/a.txt", second.get(), ""); }), 423);
    expectClean("PUT without token");
    // The refused PUT may already have read the body, so it is rewound before being sent again.
    second->SetPosition(0);
    dav.DAVPut(base + "col/a.txt", second.get(), token);
    EXPECT_EQ(dav.ResponseCode(), 204);
    expectClean("PUT with token");
    EXPECT_EQ(PxTest::ReadFile(apache.Dir() + "/htdocs/dav/col/a.txt"), "second version\n");

    // The lock has to go first, since the DELETE below carries no token and the collection holds
    // the locked file.
    dav.DAVUnLock(base + "col/a.txt", token);
    EXPECT_EQ(dav.ResponseCode(), 204);
    expectClean("UNLOCK");
    dav.DAVDelete(base + "col/", "");
    EXPECT_EQ(dav.ResponseCode(), 204);
    expectClean("DELETE");
    EXPECT_FALSE(std::filesystem::exists(apache.Dir() + "/htdocs/dav/col"));
  } catch (const std::exception& e) {
    FAIL() << e.what() << "\n" << apache.ErrorLog();
  }
}

// Prints one line per request: the method, the WebDAV headers it carried and whether its body
// is well-formed XML; LOCK of /locked is refused with 423.
const char* const RecorderScript = R"PY(
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
from xml.dom import minidom

NAMES = ['Depth', 'Range', 'Destination', 'Overwrite', 'Timeout', 'If-Match', 'If-None-Match',
         'If', 'Lock-Token']

def handle(self):
    length = int(self.headers.get('Content-Length', '0'))
    body = self.rfile.read(length) if length else b''
    xml = 'none'
    if body:
        try:
            minidom.parseString(body)
            xml = 'ok'
        except Exception:
            xml = 'bad'
    seen = ' '.join('%s=%s' % (n, self.headers[n]) for n in NAMES if n in self.headers)
    print('%s %s [%s] %s' % (self.command, self.path, seen, xml), flush=True)
    status = 423 if self.command == 'LOCK' and self.path == '/locked' else 200
    self.send_response(status)
    self.send_header('Content-Length', '0')
    self.end_headers()

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

for m in ['PROPFIND', 'PROPPATCH', 'SEARCH', 'MOVE', 'COPY', 'LOCK', 'UNLOCK', 'CHECKIN',
          'CHECKOUT', 'PUT', 'DELETE']:
    setattr(Handler, 'do_' + m, handle)

server = HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

TEST(PxWebDAV, HeadersOfEachCallAndWellFormedComment) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("recorder.py"), RecorderScript);
  PxTest::BackgroundProcess server({PxTest::Python, dir.File("recorder.py")});
  // The script binds port 0 and prints the port it was given as its first line, which must be read
  // before any request line.
  const std::string base = "http://127.0.0.1:" + server.ReadLine();

  TPxWebDAV dav;
  TPxHeaderList& custom = dav.Request().CustomHeaders();
  custom.SetValue("Range", "bytes=0-1");  // the application's own; PROPFIND without rows drops it
  struct Case {
    const char* Name;
    std::function<void()> Call;
    // The recorder's output for this call, in order; a check-in with a comment makes two requests
    // and so has two lines.
    std::vector<std::string> Lines;
  };
  // Shared by both lock cases, each of which rewinds it first so that the body is sent whole
  // whichever ran before.
  auto xml = Body("<a/>");
  // Order matters: the first case is the one that removes the Range set above. Inside the brackets
  // headers follow the script's NAMES list, not the order of sending. An overwriting MOVE sends no
  // Overwrite header while COPY sends T, and an empty depth or timeout sends none. The check-in
  // comment holds markup characters, so "ok" shows that they were escaped in the PROPPATCH body.
  const std::vector<Case> cases = {
      {"propfind no rows",
       [&] { dav.DAVPropFind(base + "/p", nullptr, nullptr, "0", 0, -1); },
       {"PROPFIND /p [Depth=0] none"}},
      {"propfind rows",
       [&] { dav.DAVPropFind(base + "/p", nullptr, nullptr, "1", 0, 9); },
       {"PROPFIND /p [Depth=1 Range=Rows=0-9] none"}},
      {"move overwrite",
       [&] { dav.DAVMove(base + "/m", base + "/n", nullptr, true, "infinity"); },
       {"MOVE /m [Depth=infinity Destination=" + base + "/n] none"}},
      {"move keep",
       [&] { dav.DAVMove(base + "/m", base + "/n", nullptr, false, ""); },
       {"MOVE /m [Destination=" + base + "/n Overwrite=F] none"}},
      {"copy overwrite",
       [&] { dav.DAVCopy(base + "/c", base + "/d", nullptr, true, ""); },
       {"COPY /c [Destination=" + base + "/d Overwrite=T] none"}},
      {"lock token",
       [&] {
         xml->SetPosition(0);
         dav.DAVLock(base + "/l", xml.get(), nullptr, "opaquelocktoken:x1", "", "Second-60", true,
                     "0");
       },
       {"LOCK /l [Depth=0 Timeout=Second-60 If-Match=* If=(<opaquelocktoken:x1>)] ok"}},
      {"lock tags",
       [&] {
         xml->SetPosition(0);
         // Entity tags go into the If header as given, while a lock token gets angle brackets;
         // false turns the condition into "If-None-Match: *".
         dav.DAVLock(base + "/l", xml.get(), nullptr, "", "[\"etag\"]", "", false, "");
       },
       {"LOCK /l [If-None-Match=* If=([\"etag\"])] ok"}},
      {"checkin no comment", [&] { dav.DAVCheckIn(base + "/v", ""); }, {"CHECKIN /v [] none"}},
      {"checkin comment",
       [&] { dav.DAVCheckIn(base + "/v", "fish & <chips> \"'"); },
       {"CHECKIN /v [] none", "PROPPATCH /v [] ok"}},
      {"unlock",
       [&] { dav.DAVUnLock(base + "/l", "opaquelocktoken:x1"); },
       {"UNLOCK /l [Lock-Token=<opaquelocktoken:x1>] none"}},
      {"delete token",
       [&] { dav.DAVDelete(base + "/x", "opaquelocktoken:x1"); },
       {"DELETE /x [If=(<opaquelocktoken:x1>)] none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Call();
    // Exactly the expected lines are read, so an unexpected extra request shows up as a wrong
    // first line in the following case.
    for (const std::string& line : c.Lines) EXPECT_EQ(server.ReadLine(), line);
    EXPECT_EQ(custom.Count(), 0) << custom.Text();
  }

  // A refused LOCK still takes its headers away before the error reaches the caller.
  EXPECT_EQ(RaisedStatus([&] {
              dav.DAVLock(base + "/locked", nullptr, nullptr, "opaquelocktoken:x2", "", "Second-5",
                          false, "0");
            }),
            423);
  // The script prints before it answers, so the refused request has its line as well, and this
  // shows that the headers did go out before they were removed.
  EXPECT_EQ(
      server.ReadLine(),
      "LOCK /locked [Depth=0 Timeout=Second-5 If-None-Match=* If=(<opaquelocktoken:x2>)] none");
  EXPECT_EQ(custom.Count(), 0) << custom.Text();
}

}  // namespace
}  // namespace Praxo
