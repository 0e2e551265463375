// The Gopher client against pygopherd and gophernicus and scripted peers, the menu-line parser,
// and the Gopher server frame with curl and lynx.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer run-time's count of the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxGopher.h"
#include "Protocols/services/PxGopherServer.h"
#include "PxLoopbackPeer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "core/PxContext.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxIOHandler.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

using namespace Praxo;

namespace {

bool Reachable(std::uint16_t port) {
  TPxTCPClient probe;
  probe.SetHost("127.0.0.1");
  probe.SetPort(port);
  try {
    probe.Connect();
    probe.Disconnect(false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A gopher root: a text file with an abstract and an ask block, a binary file, a folder.
class GopherRoot {
 public:
  GopherRoot() {
    ::chmod(FDir.Path().c_str(), 0755);  // gophernicus reads it as nobody
    ::mkdir(Root().c_str(), 0755);
    ::mkdir((Root() + "/sub").c_str(), 0755);
    PxTest::WriteFile(Root() + "/about.txt", "Hello from the about file.\nSecond line.\n");
    PxTest::WriteFile(Root() + "/about.txt.abstract", "An abstract of about.\n");
    PxTest::WriteFile(Root() + "/about.txt.ask", "Ask: What is your name?\n");
    FBlob = PxTest::Text(PxTest::RandomBytes(3000, 7));
    PxTest::WriteFile(Root() + "/blob.bin", FBlob);
    PxTest::WriteFile(Root() + "/sub/inner.txt", "inner\n");
    for (const char* f : {"/about.txt", "/about.txt.abstract", "/about.txt.ask", "/blob.bin",
                          "/sub/inner.txt"})
      ::chmod((Root() + f).c_str(), 0644);
  }
  std::string Root() const { return FDir.File("root"); }
  std::string Conf() const { return FDir.File("pygopherd.conf"); }
  const std::string& Blob() const { return FBlob; }

 private:
  PxTest::TempDir FDir;
  std::string FBlob;
};

class GopherPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FRoot = new GopherRoot;
    // pygopherd from a configuration of its own: the packaged one with the port, the root, no
    // chroot, no syslog and no directory cache.
    FPygopherdPort = PxTest::FreeLoopbackPort(SOCK_STREAM);
    std::string conf = PxTest::ReadFile("/etc/pygopherd/pygopherd.conf");
    auto set = [&conf](const std::string& key, const std::string& value) {
      const std::size_t at = conf.find("\n" + key + " = ");
      ASSERT_NE(at, std::string::npos) << key;
      const std::size_t end = conf.find('\n', at + 1);
      conf.replace(at + 1, end - at - 1, key + " = " + value);
    };
    set("port", std::to_string(FPygopherdPort));
    set("usechroot", "no");
    set("root", FRoot->Root());
    set("pidfile", FRoot->Conf() + ".pid");
    set("logmethod", "none");
    // No directory cache: a request reading the cache file while another one writes it fails.
    set("cachetime", "0");
    PxTest::WriteFile(FRoot->Conf(), conf);
    FPygopherd = new PxTest::BackgroundProcess({"/usr/sbin/pygopherd", FRoot->Conf()});
    // gophernicus is an inetd service: socat accepts and runs it as nobody per connection. Its
    // counts of hits per client stay off (-nm): kept in shared memory across runs, they throttle
    // 127.0.0.1 once all the runs on this machine reached the limit.
    FGophernicusPort = PxTest::FreeLoopbackPort(SOCK_STREAM);
    const std::string port = std::to_string(FGophernicusPort);
    FGophernicus = new PxTest::BackgroundProcess(
        {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork",
         "EXEC:/usr/sbin/gophernicus -h localhost -p " + port + " -r " + FRoot->Root() +
             " -nv -nm,su=nobody"});
    ASSERT_TRUE(PxTest::WaitUntil([] { return Reachable(FPygopherdPort); }));
    ASSERT_TRUE(PxTest::WaitUntil([] { return Reachable(FGophernicusPort); }));
  }
  static void TearDownTestSuite() {
    delete FPygopherd;
    delete FGophernicus;
    delete FRoot;
  }
  static void Aim(TPxGopher& gopher, std::uint16_t port) {
    gopher.SetHost("127.0.0.1");
    gopher.SetPort(port);
    gopher.SetReadTimeout(10000);
  }
  static const TPxGopherMenuItem* Find(const TPxGopherMenu& menu, const std::string& selector) {
    for (int i = 0; i < menu.Count(); ++i)
      if (menu.Items(i)->Selector() == selector) return menu.Items(i);
    return nullptr;
  }

  static GopherRoot* FRoot;
  static std::uint16_t FPygopherdPort;
  static std::uint16_t FGophernicusPort;
  static PxTest::BackgroundProcess* FPygopherd;
  static PxTest::BackgroundProcess* FGophernicus;
};

GopherRoot* GopherPeers::FRoot = nullptr;
std::uint16_t GopherPeers::FPygopherdPort = 0;
std::uint16_t GopherPeers::FGophernicusPort = 0;
PxTest::BackgroundProcess* GopherPeers::FPygopherd = nullptr;
PxTest::BackgroundProcess* GopherPeers::FGophernicus = nullptr;

TEST_F(GopherPeers, ReadsPlainAndGopherPlusMenus) {
  for (const std::uint16_t port : {FPygopherdPort, FGophernicusPort}) {
    for (const bool plus : {false, true}) {
      SCOPED_TRACE(std::to_string(port) + (plus ? " Gopher+" : " plain"));
      TPxGopher gopher;
      Aim(gopher, port);
      int reported = 0;
      gopher.OnMenuItem = [&](TPxGopher*, TPxGopherMenuItem*) { ++reported; };
      std::unique_ptr<TPxGopherMenu> menu = gopher.GetMenu("/", plus);
      EXPECT_EQ(reported, menu->Count());
      EXPECT_FALSE(gopher.Connected());
      const TPxGopherMenuItem* about = Find(*menu, "/about.txt");
      ASSERT_NE(about, nullptr);
      EXPECT_EQ(about->ItemType(), '0');
      EXPECT_TRUE(about->Title().starts_with("about")) << about->Title();
      EXPECT_EQ(about->Server(), "localhost");
      EXPECT_EQ(about->Port(), port);
      EXPECT_EQ(about->GopherPlusItem(), port == FPygopherdPort);
      const TPxGopherMenuItem* blob = Find(*menu, "/blob.bin");
      ASSERT_NE(blob, nullptr);
      EXPECT_EQ(blob->ItemType(), '9');
      // gophernicus answers a Gopher+ request without the head: its first byte is the data's.
      if (port == FGophernicusPort) {
        EXPECT_EQ(menu->Items(0)->ItemType(), 'i');
      }
    }
  }
}

TEST_F(GopherPeers, ReadsTheExtendedMenuOfPygopherd) {
  TPxGopher gopher;
  Aim(gopher, FPygopherdPort);
  int reported = 0;
  gopher.OnMenuItem = [&](TPxGopher*, TPxGopherMenuItem* item) {
    ++reported;
    EXPECT_TRUE(item->GopherBlock()[0].starts_with("+INFO: "));
  };
  std::unique_ptr<TPxGopherMenu> menu = gopher.GetExtendedMenu("/");
  EXPECT_EQ(reported, menu->Count());
  const TPxGopherMenuItem* about = Find(*menu, "/about.txt");
  ASSERT_NE(about, nullptr);
  auto& item = const_cast<TPxGopherMenuItem&>(*about);
  EXPECT_TRUE(item.GopherPlusItem());
  ASSERT_EQ(item.Views().Count(), 1);
  EXPECT_TRUE(item.Views()[0].starts_with("text/plain")) << item.Views()[0];
  ASSERT_EQ(item.AAbstract().Count(), 1);
  EXPECT_EQ(item.AAbstract()[0], "An abstract of about.");
  ASSERT_EQ(item.Ask().Count(), 1);
  EXPECT_EQ(item.Ask()[0], "Ask: What is your name?");
  EXPECT_EQ(item.AdminEMail().Address(), "pygopherd@nowhere.nowhere");
  EXPECT_EQ(item.AdminEMail().Name(), "Unconfigured Pygopherd Admin");
  EXPECT_FALSE(item.LastModified().empty());
  EXPECT_TRUE(item.LastModified().ends_with(">")) << item.LastModified();
}

TEST_F(GopherPeers, FetchesFilesByteExactAndTextFilesToTheClose) {
  for (const std::uint16_t port : {FPygopherdPort, FGophernicusPort}) {
    SCOPED_TRACE(port);
    for (const bool plus : {false, true}) {
      TPxGopher gopher;
      Aim(gopher, port);
      TMemoryStream blob;
      gopher.GetFile("/blob.bin", blob, plus, "application/octet-stream: <3k>");
      EXPECT_EQ(PxTest::StreamText(blob), FRoot->Blob());
      // Neither server ends a text file with the "." line: the close ends it, nothing is lost.
      TMemoryStream text;
      gopher.GetTextFile("/about.txt", text, plus, "text/plain: <1k>");
      EXPECT_EQ(PxTest::StreamText(text), "Hello from the about file.\r\nSecond line.\r\n");
    }
  }
}

TEST_F(GopherPeers, RaisesTheGopherPlusErrorOfPygopherd) {
  TPxGopher gopher;
  Aim(gopher, FPygopherdPort);
  TMemoryStream data;
  try {
    gopher.GetFile("/nosuch", data, true, "text/plain");
    FAIL() << "no error";
  } catch (const EPxReplyRFCError& error) {
    EXPECT_EQ(error.ErrorCode(), 1);
    EXPECT_NE(std::string(error.what()).find("does not exist"), std::string::npos) << error.what();
  }
  EXPECT_EQ(gopher.LastCmdResult().NumericCode(), 1);
  EXPECT_FALSE(gopher.Connected());
}

TEST(PxGopher, ParsesMenuLines) {
  const struct {
    const char* Line;
    char Type;
    const char* Title;
    const char* Selector;
    const char* Server;
    std::uint16_t Port;
    bool Plus;
  } cases[] = {
      {"0About\t/about.txt\tgopher.example\t70", '0', "About", "/about.txt", "gopher.example", 70,
       false},
      {"0About\t/about.txt\tgopher.example\t70\t+", '0', "About", "/about.txt", "gopher.example",
       70, true},
      {"1Menu\t/m\th\t7070\t+\r\n", '1', "Menu", "/m", "h", 7070, true},
      {"\t/x\th\t70", '3', "", "/x", "h", 70, false},
      {"", '3', "", "", "", 0, false},
      {"9File\t/f\th\tabc", '9', "File", "/f", "h", 0, false},
      {"9File\t/f\th\t70000", '9', "File", "/f", "h", 0, false},
      {"9File\t/f\th\t", '9', "File", "/f", "h", 0, false},
      {"9File\t/f\th\t-1", '9', "File", "/f", "h", 0, false},
      {"iJust text\t\tnull.host\t1", 'i', "Just text", "", "null.host", 1, false},
      {"7Search", '7', "Search", "", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TPxGopherMenu menu;
    TPxGopherMenuItem* item = TPxGopher::MenuItemFromString(c.Line, &menu);
    ASSERT_EQ(menu.Count(), 1);
    EXPECT_EQ(item->ItemType(), c.Type);
    EXPECT_EQ(item->Title(), c.Title);
    EXPECT_EQ(item->Selector(), c.Selector);
    EXPECT_EQ(item->Server(), c.Server);
    EXPECT_EQ(item->Port(), c.Port);
    EXPECT_EQ(item->GopherPlusItem(), c.Plus);
  }
  std::unique_ptr<TPxGopherMenuItem> alone(TPxGopher::MenuItemFromString("0A\tb\tc\t1", nullptr));
  EXPECT_EQ(alone->Selector(), "b");
}

// A long menu through a stream: lines of many lengths cut across the handler's reads (the first
// line's CR ends the first read and its LF begins the next, a line longer than a read), a line
// that is not UTF-8, bare LFs, and a last line without its line break at the close. Each item is
// what its line alone gives; the plain and the Gopher+ form (whose first byte comes from the
// answer head's read) alike. A line beyond MaxLineLength raises, one at it does not.
TEST(PxGopher, ReadsMenusWhoseLinesSpanTheReads) {
  std::vector<std::string> lines;
  // Runs of items naming one server, and others between them.
  for (int i = 0; i < 3000; ++i)
    lines.push_back(std::to_string(i % 10) + "Title " + std::to_string(i) +
                    std::string(static_cast<std::size_t>(i * 37 % 300), 'x') + "\t/sel/" +
                    std::to_string(i) + (i % 7 == 3 ? "\thost.example.org\t" : "\thost\t") +
                    std::to_string(i));
  lines[0] = "0" + std::string(4094, 'f');  // 4095 bytes: its CR is the last of the first read
  lines[100] = "0Long\t" + std::string(12000, 's') + "\th\t70";
  lines[200] = "0Bad \xff\xfe bytes\t/b\th\t70";
  // Shapes of lines among the others: blanks and control characters around the fields, fewer
  // and more TABs than fields, empty lines, a CR of its own before the line break, and lengths
  // about 64 and 128 bytes (a line and its break within 128 bytes are read in one look).
  std::vector<std::string> shapes = {" \x01 0Trimmed\t/t\th\t70 \x02 ", "0Tabs\t\t\t\t\t\t",
                                     "0One field", "", " ", " .", "1a\tb",
                                     "0Five\t/s\th\t70\t+\textra\tmore", "0CR\t/c\th\t70\r",
                                     "\t\t\t\t", "0\xc3\xa9t\xc3\xa9\t/\xc3\xa9\th\t70"};
  for (const std::size_t length : {62, 63, 64, 65, 126, 127, 128, 129, 130, 4095, 4096, 4097})
    shapes.push_back("0" + std::string(length - 11, 'w') + "\t/w\th\t7070");
  for (std::size_t i = 300, k = 0; i < lines.size(); i += 23) lines[i] = shapes[k++ % shapes.size()];
  lines.push_back("1Last without a line break\t/last\th\t70");
  std::string answer;
  for (std::size_t i = 0; i < lines.size(); ++i)
    answer += lines[i] + (i + 1 == lines.size() ? "" : i % 11 == 5 ? "\n" : "\r\n");
  for (const bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "Gopher+" : "plain");
    TStringStream stream{answer};
    TMemoryStream request;
    TPxIOHandlerStream io(&stream, &request);
    TPxGopher gopher;
    gopher.SetIOHandler(&io);
    std::unique_ptr<TPxGopherMenu> menu = gopher.GetMenu("/", plus);
    ASSERT_EQ(static_cast<std::size_t>(menu->Count()), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::unique_ptr<TPxGopherMenuItem> expected(
          TPxGopher::MenuItemFromString(SanitizeUTF8(lines[i]), nullptr));
      const TPxGopherMenuItem& item = *menu->Items(static_cast<int>(i));
      ASSERT_EQ(item.ItemType(), expected->ItemType()) << i;
      ASSERT_EQ(item.Title(), expected->Title()) << i;
      ASSERT_EQ(item.Selector(), expected->Selector()) << i;
      ASSERT_EQ(item.Server(), expected->Server()) << i;
      ASSERT_EQ(item.Port(), expected->Port()) << i;
      ASSERT_EQ(item.GopherPlusItem(), expected->GopherPlusItem()) << i;
    }
    EXPECT_EQ(menu->Items(0)->Title(), std::string(4094, 'f'));
    EXPECT_EQ(menu->Items(200)->Title(), "Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  }
  for (const int limit : {4095, 12010}) {
    SCOPED_TRACE(limit);
    TStringStream stream{answer};
    TMemoryStream request;
    TPxIOHandlerStream io(&stream, &request);
    io.SetMaxLineLength(limit);
    TPxGopher gopher;
    gopher.SetIOHandler(&io);
    std::vector<std::string> reported;
    gopher.OnMenuItem = [&](TPxGopher*, TPxGopherMenuItem* item) {
      reported.push_back(item->Selector());
    };
    EXPECT_THROW(gopher.GetMenu("/"), EPxReadLnMaxLineLengthExceeded);
    EXPECT_EQ(reported.size(), 100u);  // the lines before the long one
  }
  TStringStream stream{answer};
  TMemoryStream request;
  TPxIOHandlerStream io(&stream, &request);
  io.SetMaxLineLength(12011);  // the long line exactly
  TPxGopher gopher;
  gopher.SetIOHandler(&io);
  EXPECT_EQ(static_cast<std::size_t>(gopher.GetMenu("/")->Count()), lines.size());
  // The end line ends the menu wherever it lies: what follows it makes no items.
  TStringStream ended{answer + "\r\n.\r\n" + std::string(300, 'j') + "\r\n1j\tj\tj\t70\r\n"};
  TPxIOHandlerStream endedIO(&ended, &request);
  gopher.SetIOHandler(&endedIO);
  EXPECT_EQ(static_cast<std::size_t>(gopher.GetMenu("/")->Count()), lines.size());
}

// Items come from their menu's pool: one taken out of the menu stays whole after the menu goes,
// with what it is given later; items made elsewhere join and leave the menu alike.
TEST(PxGopher, MenuItemsTakenOutOutliveTheirMenu) {
  class TOwnItem : public TPxGopherMenuItem {
   public:
    using TPxGopherMenuItem::TPxGopherMenuItem;
    std::string Note = std::string(100, 'n');
  };
  auto menu = std::make_unique<TPxGopherMenu>();
  for (int i = 0; i < 1000; ++i)
    TPxGopher::MenuItemFromString("0Item " + std::to_string(i) + "\t/items/" + std::to_string(i) +
                                      "\tgopher.example.org\t70",
                                  menu.get());
  TOwnItem* own = menu->Add<TOwnItem>();
  own->SetTitle("own item with a title beyond the short form");
  menu->Add()->SetURL("gopher://gopher.example.org/1/added");
  std::unique_ptr<TCollectionItem> taken = menu->Extract(menu->Items(500));
  std::unique_ptr<TCollectionItem> takenOwn = menu->Extract(own);
  menu->Delete(10);
  ASSERT_EQ(menu->Count(), 999);
  EXPECT_EQ(menu->Items(999 - 1)->URL(), "gopher://gopher.example.org/1/added");
  menu.reset();
  auto& item = static_cast<TPxGopherMenuItem&>(*taken);
  EXPECT_EQ(item.Collection(), nullptr);
  EXPECT_EQ(item.Title(), "Item 500");
  EXPECT_EQ(item.Selector(), "/items/500");
  EXPECT_EQ(item.Server(), "gopher.example.org");
  item.SetURL("gopher://gopher.example.org/0/items/500");
  item.GopherBlock().Add("+INFO: 0Item 500\t/items/500\tgopher.example.org\t70\t+");
  item.GopherBlock().Add("+ADMIN:");
  item.GopherBlock().Add(" Admin: Ann <ann@example.org>");
  item.DoneSettingInfoBlock();
  EXPECT_EQ(item.AdminEMail().Address(), "ann@example.org");
  EXPECT_EQ(item.URL(), "gopher://gopher.example.org/0/items/500");
  EXPECT_EQ(static_cast<TOwnItem&>(*takenOwn).Note, std::string(100, 'n'));
  // A menu class of an application's own, with hooks that tell the menu nothing: its items all
  // go as well, the parsed and the added, and one taken out outlives it.
  class TOwnMenu : public TPxGopherMenu {
   protected:
    void Notify(TCollectionItem*, TCollectionNotification) override { ++Notified; }

   public:
    int Notified = 0;
  };
  auto ownMenu = std::make_unique<TOwnMenu>();
  for (int i = 0; i < 100; ++i) TPxGopher::MenuItemFromString("0Own\t/own\th\t70", ownMenu.get());
  ownMenu->Add<TOwnItem>();
  std::unique_ptr<TCollectionItem> takenFromOwn = ownMenu->Extract(ownMenu->Items(3));
  EXPECT_EQ(ownMenu->Notified, 102);
  ownMenu.reset();
  EXPECT_EQ(static_cast<TPxGopherMenuItem&>(*takenFromOwn).Selector(), "/own");
}

// A parsed item makes its strings when they are first read: threads reading one menu at once
// all see every field whole, the same strings, and a field set later leaves the others as read.
TEST(PxGopher, ThreadsReadingOneMenuAtOnceSeeEveryField) {
  TPxGopherMenu menu;
  constexpr int count = 2000;
  for (int i = 0; i < count; ++i)
    TPxGopher::MenuItemFromString("1Item number " + std::to_string(i) + " of the menu\t/items/" +
                                      std::to_string(i) + "/index\tgopher" + std::to_string(i % 7) +
                                      ".example.org\t70",
                                  &menu);
  // The strings each thread got, by item: every thread gets the same ones.
  struct TSeen {
    std::vector<const std::string*> Titles = std::vector<const std::string*>(count);
    std::vector<const std::string*> Selectors = std::vector<const std::string*>(count);
  };
  std::vector<TSeen> seen(4);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < static_cast<int>(seen.size())) std::this_thread::yield();
      // Each thread walks the menu from another place, asking for the fields in another order,
      // so that they meet on items not read yet.
      for (int n = 0; n < count; ++n) {
        const int i = (n + static_cast<int>(t) * count / 4) % count;
        const TPxGopherMenuItem& item = *menu.Items(i);
        if (t % 2) {
          seen[t].Selectors[i] = &item.Selector();
          seen[t].Titles[i] = &item.Title();
        } else {
          seen[t].Titles[i] = &item.Title();
          seen[t].Selectors[i] = &item.Selector();
        }
        EXPECT_EQ(item.Title(), "Item number " + std::to_string(i) + " of the menu");
        EXPECT_EQ(item.Selector(), "/items/" + std::to_string(i) + "/index");
        EXPECT_EQ(item.Server(), "gopher" + std::to_string(i % 7) + ".example.org");
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < count; ++i)
    for (const TSeen& own : seen) {
      ASSERT_EQ(own.Titles[i], &menu.Items(i)->Title()) << i;
      ASSERT_EQ(own.Selectors[i], &menu.Items(i)->Selector()) << i;
    }
  TPxGopherMenuItem& item = *menu.Items(5);
  item.SetSelector("/changed");
  EXPECT_EQ(item.Title(), "Item number 5 of the menu");
  EXPECT_EQ(item.Selector(), "/changed");
  EXPECT_EQ(item.Server(), "gopher5.example.org");
  TPxGopherMenuItem* fresh = TPxGopher::MenuItemFromString("0A\tb\tc\t1", &menu);
  fresh->SetServer("set before any read");
  EXPECT_EQ(fresh->Title(), "A");
  EXPECT_EQ(fresh->Selector(), "b");
  EXPECT_EQ(fresh->Server(), "set before any read");
}

std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Items of a menu naming the same server share its text while they come from one pool: an item
// parsed into a menu after most of it was deleted (from a fresh pool) keeps its own, and reads
// it after every item before it is gone.
TEST(PxGopher, AnItemKeepsItsServerAfterTheItemsBeforeItGo) {
  TPxGopherMenu menu;
  for (int i = 0; i < 200; ++i)
    TPxGopher::MenuItemFromString("0Old\t/old\tshared.example.org\t70", &menu);
  while (menu.Count() > 10) menu.Delete(menu.Count() - 1);
  TPxGopherMenuItem* fresh =
      TPxGopher::MenuItemFromString("0New\t/new\tshared.example.org\t70", &menu);
  TPxGopherMenuItem* next =
      TPxGopher::MenuItemFromString("0Next\t/next\tshared.example.org\t70", &menu);
  while (menu.Count() > 2) menu.Delete(0);
  EXPECT_EQ(fresh->Server(), "shared.example.org");
  std::unique_ptr<TCollectionItem> taken = menu.Extract(next);
  menu.Clear();
  EXPECT_EQ(static_cast<TPxGopherMenuItem&>(*taken).Server(), "shared.example.org");
}

// A menu emptied and filled again, or mostly deleted and filled again, keeps the memory of the
// items it holds, not of every item it ever held.
TEST(PxGopher, AMenuFilledAgainKeepsTheMemoryOfItsItemsOnly) {
  TPxGopherMenu menu;
  auto fill = [&menu](int count) {
    for (int i = 0; i < count; ++i)
      TPxGopher::MenuItemFromString("0An item of the menu\t/items/an-item\tgopher.example.org\t70",
                                    &menu);
  };
  fill(1000);
  menu.Clear();
  fill(1000);
  const std::size_t settled = AllocatedBytes();
  for (int round = 0; round < 100; ++round) {
    if (round % 2) {
      menu.Clear();
      fill(1000);
    } else {
      while (menu.Count() > 100) menu.Delete(menu.Count() - 1);
      fill(900);
    }
  }
  ASSERT_EQ(menu.Count(), 1000);
  // Every item ever made would be some 20 MB; two pools' worth is a few hundred KB.
  EXPECT_LT(AllocatedBytes(), settled + 2 * 1024 * 1024);
}

// A menu answer of count lines, read by a client through a stream.
std::unique_ptr<TPxGopherMenu> MenuOf(TPxGopher& gopher, int count) {
  std::string answer;
  for (int i = 0; i < count; ++i)
    answer += "0Item number " + std::to_string(i) + " of the menu\t/items/" + std::to_string(i) +
              "\tgopher.example.org\t70\r\n";
  TStringStream stream{answer + ".\r\n"};
  TMemoryStream request;
  TPxIOHandlerStream io(&stream, &request);
  gopher.SetIOHandler(&io);
  std::unique_ptr<TPxGopherMenu> menu = gopher.GetMenu("/");
  gopher.SetIOHandler(nullptr);
  return menu;
}

// A client hands the memory of each menu it made on to its next menu, and keeps no more than
// that of its last one: menus fetched again and again, or a small one after a large one.
TEST(PxGopher, AClientKeepsTheMemoryOfItsLastMenuOnly) {
  TPxGopher gopher;
  MenuOf(gopher, 20000).reset();
  const std::size_t settled = AllocatedBytes();
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<TPxGopherMenu> menu = MenuOf(gopher, 20000);
    ASSERT_EQ(menu->Count(), 20000);
    EXPECT_EQ(menu->Items(19999)->Selector(), "/items/19999");
  }
  EXPECT_LT(AllocatedBytes(), settled + 512 * 1024);
  MenuOf(gopher, 10).reset();
  // Some 3 MB of a 20,000-item menu, let go.
  EXPECT_LT(AllocatedBytes() + 2 * 1024 * 1024, settled);
}

// Menus freed on other threads while the client makes the next ones hand their memory on all
// the same.
TEST(PxGopher, MenusFreedOnOtherThreadsHandTheirMemoryOn) {
  TPxGopher gopher;
  std::vector<std::thread> threads;
  for (int round = 0; round < 8; ++round) {
    std::shared_ptr<TPxGopherMenu> menu = MenuOf(gopher, 3000);
    threads.emplace_back([menu = std::move(menu)]() mutable {
      EXPECT_EQ(menu->Items(2999)->Title(), "Item number 2999 of the menu");
      menu.reset();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(MenuOf(gopher, 3000)->Items(0)->Server(), "gopher.example.org");
}

// A scripted Gopher server: reads the request line, checks it and sends the answer.
class ScriptedGopher {
 public:
  ScriptedGopher(std::string expected, std::string answer)
      : FPeer([expected = std::move(expected), answer = std::move(answer)](PxTest::PeerConn& c) {
          const std::string line = c.RecvLine();
          if (line != expected + "\r\n") throw std::runtime_error("request was: " + line);
          c.Send(answer);
        }) {}
  std::uint16_t Port() const { return FPeer.Port(); }
  std::string Join() {
    FPeer.Join();
    return FPeer.Error();
  }

 private:
  PxTest::LoopbackPeer FPeer;
};

void Aim(TPxGopher& gopher, const ScriptedGopher& peer) {
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(peer.Port());
  gopher.SetReadTimeout(10000);
}

TEST(PxGopher, ReadsExtendedMenusWithTheirAttributeBlocks) {
  ScriptedGopher peer(
      "/\t$",
      "+-1\r\nstray line before the first item\r\n"
      "+INFO: 0First\t/one\th\t70\t+\r\n+ADMIN:\r\n Admin: Ann Admin <ann@example.org>\r\n"
      " Mod-Date: Mon Jan 1 00:00:00 2024 <20240101000000>\r\n Org: Example Org\r\n"
      "+VIEWS:\r\n text/plain: <1k>\r\n   application/pdf: <20k>\r\n"
      "+ABSTRACT:\r\n First abstract.\r\n+ASK:\r\n Ask: Name?\r\n\r\n"
      "+INFO: 1Second\t/two\th\t70\t+\r\n+VIEWS:\r\n application/gopher+-menu: <1k>\r\n"
      "+ABSTRACT:\r\n Line one.\r\n Line two.\r\n+ASK:\r\n Choose: Pick\tA\tB\r\n.\r\n"
      "+INFO: 0After the end\t/x\th\t70\r\n");
  TPxGopher gopher;
  Aim(gopher, peer);
  std::vector<std::string> reported;
  gopher.OnMenuItem = [&](TPxGopher*, TPxGopherMenuItem* item) {
    reported.push_back(item->Title() + ":" + std::to_string(item->Views().Count()));
  };
  std::unique_ptr<TPxGopherMenu> menu = gopher.GetExtendedMenu("/");
  EXPECT_EQ(peer.Join(), "");
  ASSERT_EQ(menu->Count(), 2);
  EXPECT_EQ(reported, (std::vector<std::string>{"First:2", "Second:1"}));
  TPxGopherMenuItem& first = *menu->Items(0);
  EXPECT_EQ(first.GopherBlock().Count(), 12);
  EXPECT_EQ(first.Views()[0], "text/plain: <1k>");
  EXPECT_EQ(first.Views()[1], "application/pdf: <20k>");
  EXPECT_EQ(first.AAbstract().Text(), "First abstract.\r\n");
  EXPECT_EQ(first.Ask().Text(), "Ask: Name?\r\n");
  EXPECT_EQ(first.AdminEMail().Address(), "ann@example.org");
  EXPECT_EQ(first.LastModified(), "Mon Jan 1 00:00:00 2024 <20240101000000>");
  EXPECT_EQ(first.Organization(), "Example Org");
  EXPECT_EQ(first.Location(), "");
  TPxGopherMenuItem& second = *menu->Items(1);
  EXPECT_EQ(second.AAbstract().Text(), "Line one.\r\nLine two.\r\n");
  EXPECT_EQ(second.Ask().Text(), "Choose: Pick\tA\tB\r\n");
  EXPECT_EQ(second.AdminEMail().Address(), "");
}

TEST(PxGopher, ReadsGopherPlusFileAnswersByTheirLength) {
  const std::string text = "line one\r\n..dotted\r\n";
  const struct {
    const char* Head;
    bool TextFile;
    const char* Expected;
  } cases[] = {
      {"+-1\r\n", false, "line one\r\n.dotted\r\n"},
      {"+-1\r\n", true, "line one\r\n.dotted\r\n"},
      {"+5000\r\n", true, "line one\r\n.dotted\r\n"},
      {"+5000\r\n", false, "line one\r\n..dotted\r\n.\r\ntrailing bytes"},
      {"+-2\r\n", false, "line one\r\n..dotted\r\n.\r\ntrailing bytes"},
      {"", false, "line one\r\n..dotted\r\n.\r\ntrailing bytes"},  // no head: its byte is data
      {"", true, "line one\r\n.dotted\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Head) + (c.TextFile ? " text" : " file"));
    ScriptedGopher peer("/f\t+text/plain", c.Head + text + ".\r\ntrailing bytes");
    TPxGopher gopher;
    Aim(gopher, peer);
    TMemoryStream out;
    if (c.TextFile)
      gopher.GetTextFile("/f", out, true, " text/plain : <1k>");
    else
      gopher.GetFile("/f", out, true, "text/plain: <1k>");
    EXPECT_EQ(PxTest::StreamText(out), c.Expected);
    EXPECT_EQ(peer.Join(), "");
  }
}

TEST(PxGopher, RefusesFieldsThatWouldChangeTheRequestAndBoundsMenus) {
  TPxGopher gopher;
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(PxTest::FreeLoopbackPort(SOCK_STREAM));  // nothing listens: nothing is sent
  TMemoryStream out;
  const std::string bads[] = {"a\tb", "a\r\nb", "a\nb", std::string("a\0b", 3)};
  for (const std::string& bad : bads) {
    EXPECT_THROW(gopher.GetMenu(bad), EPxGopherInvalidField);
    EXPECT_THROW(gopher.GetMenu("/", true, bad), EPxGopherInvalidField);
    EXPECT_THROW(gopher.GetExtendedMenu(bad), EPxGopherInvalidField);
    EXPECT_THROW(gopher.Search("/s", bad), EPxGopherInvalidField);
    EXPECT_THROW(gopher.GetFile(bad, out), EPxGopherInvalidField);
    EXPECT_THROW(gopher.GetTextFile("/t", out, true, bad), EPxGopherInvalidField);
  }
  ScriptedGopher peer("/s\tquery words", "0a\ta\th\t1\r\n0b\tb\th\t1\r\n0c\tc\th\t1\r\n.\r\n");
  Aim(gopher, peer);
  gopher.SetMaxItems(2);
  EXPECT_THROW(gopher.Search("/s", "query words"), EPxGopherLimitExceeded);
  EXPECT_FALSE(gopher.Connected());
  peer.Join();
}

// ---- the server

std::uint16_t Start(TPxGopherServer& server) {
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  server.SetDefaultPort(0);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

TEST(PxGopherServer, AnswersWithoutHandlersWithTheErrorBlocks) {
  TPxGopherServer server;
  const std::string url = "gopher://127.0.0.1:" + std::to_string(Start(server));
  PxTest::ProcessResult plain = PxTest::RunProcess({"curl", "-s", url + "/0/hello"});
  EXPECT_EQ(plain.Out, "Error: No program code to return request!\r\n\r\n.\r\n");
  PxTest::ProcessResult plus = PxTest::RunProcess({"curl", "-s", url + "/1/menu%09%2B"});
  EXPECT_EQ(plus.Out, "--1\r\n1Error: No program code to return request!\r\n\r\n.\r\n");
  // The library's client reads that block as the error it is.
  TPxGopher gopher;
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(server.Bindings()[0].Port());
  gopher.SetReadTimeout(10000);
  try {
    gopher.GetMenu("/menu", true);
    FAIL() << "no error";
  } catch (const EPxReplyRFCError& error) {
    EXPECT_EQ(error.ErrorCode(), 1);
    EXPECT_EQ(std::string(error.what()), "Error: No program code to return request!");
  }
}

TEST(PxGopherServer, ServesMenusToCurlLynxAndTheClient) {
  TPxGopherServer server;
  std::vector<std::string> requests;
  std::mutex lock;
  server.OnRequest = [&](TPxContext* context, const std::string& request) {
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(request);
    }
    server.SendDirectoryEntry(context, '0', "About this server", "/about", "127.0.0.1",
                              server.Bindings()[0].Port());
    server.SendDirectoryEntry(context, 'i', std::string(100, 'n'), "", "null.host", 1);
    context->Connection()->IOHandler()->Write(".\r\n");
  };
  server.OnPlusRequest = [&](TPxContext* context, const std::string& request,
                             const std::string& plus) {
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(request + "|" + plus);
    }
    context->Connection()->IOHandler()->Write("+-1\r\n");
    server.SendDirectoryEntry(context, '1', "Plus menu", "/plus", "127.0.0.1", 70);
    context->Connection()->IOHandler()->Write(".\r\n");
  };
  const std::uint16_t port = Start(server);
  const std::string url = "gopher://127.0.0.1:" + std::to_string(port);
  PxTest::ProcessResult curl = PxTest::RunProcess({"curl", "-s", url + "/1/"});
  EXPECT_NE(curl.Out.find("0About this server\t/about\t127.0.0.1\t"), std::string::npos) << curl.Out;
  EXPECT_NE(curl.Out.find("i" + std::string(70, 'n') + "\t"), std::string::npos) << curl.Out;
  PxTest::ProcessResult lynx =
      PxTest::RunProcess({"lynx", "-dump", "-nolist", url + "/1/"}, {}, std::chrono::seconds(30));
  EXPECT_NE(lynx.Out.find("About this server"), std::string::npos) << lynx.Out << lynx.Err;
  TPxGopher gopher;
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(port);
  gopher.SetReadTimeout(10000);
  std::unique_ptr<TPxGopherMenu> menu = gopher.GetMenu("/dir", true, "application/gopher+-menu");
  ASSERT_EQ(menu->Count(), 1);
  EXPECT_EQ(menu->Items(0)->Title(), "Plus menu");
  server.SetActive(false);
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/dir|+application/gopher+-menu"),
            requests.end());
}

TEST(PxGopherServer, ReturnsMenuLinesCutAtCharactersAndRefusesBreakingFields) {
  TPxGopherServer server;
  const std::string longName(100, 'x');
  EXPECT_EQ(server.ReturnGopherItem('0', longName, "/r", "h", 70),
            "0" + std::string(70, 'x') + "\t/r\th\t70");
  server.SetTruncateLength(0);
  EXPECT_EQ(server.ReturnGopherItem('0', longName, "/r", "h", 70), "0" + longName + "\t/r\th\t70");
  server.SetTruncateLength(3);
  EXPECT_EQ(server.ReturnGopherItem('1', "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "/r", "h", 1),
            "1\xc3\xa9\xc3\xa9\xc3\xa9\t/r\th\t1");
  server.SetTruncateUserFriendlyName(false);
  EXPECT_EQ(server.ReturnGopherItem('0', longName, "", "", 0), "0" + longName + "\t\t\t0");
  const std::string bads[] = {"a\tb", "a\rb", "a\nb", std::string("a\0b", 3)};
  for (const std::string& bad : bads) {
    EXPECT_THROW(server.ReturnGopherItem('0', bad, "/r", "h", 1), EPxGopherInvalidField);
    EXPECT_THROW(server.ReturnGopherItem('0', "n", bad, "h", 1), EPxGopherInvalidField);
    EXPECT_THROW(server.ReturnGopherItem('0', "n", "/r", bad, 1), EPxGopherInvalidField);
  }
  EXPECT_THROW(server.ReturnGopherItem('\t', "n", "/r", "h", 1), EPxGopherInvalidField);
}

// The example server never lists or sends anything outside its root.
TEST(PxGopherServer, TheExampleServesOnlyBeneathItsRoot) {
  PxTest::TempDir dir;
  const std::string root = dir.File("root");
  ::mkdir(root.c_str(), 0755);
  ::mkdir((root + "/sub").c_str(), 0755);
  ::mkdir(dir.File("outside").c_str(), 0755);
  PxTest::WriteFile(root + "/a.txt", "file a\n");
  PxTest::WriteFile(root + "/sub/b.txt", "file b\n");
  PxTest::WriteFile(root + "/.hidden", "hidden\n");
  PxTest::WriteFile(dir.File("outside/secret"), "secret\n");
  ASSERT_EQ(::symlink(dir.File("outside/secret").c_str(), (root + "/link-out").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", (root + "/link-in").c_str()), 0);
  PxTest::BackgroundProcess server({std::string(PRAXO_BINARY_DIR) + "/examples/gopherserver", root});
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(server.ReadLine()));
  const std::string notFound = "3Not found\t\terror.host\t1\r\n.\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"/a.txt", "file a\n"},
      {"a.txt", "file a\n"},
      {"/sub/b.txt", "file b\n"},
      {"/link-in", "file a\n"},
      {"/../outside/secret", notFound},
      {"/sub/../../outside/secret", notFound},
      {"/sub/../a.txt", notFound},
      {"..", notFound},
      {"/.hidden", notFound},
      {"/link-out", notFound},
      {"//outside/secret", notFound},
      {"/%2e%2e/outside/secret", notFound},
      {"/sub\\..\\..\\outside\\secret", notFound},
      {"/nosuch", notFound},
  };
  for (const auto& [selector, expected] : cases) {
    SCOPED_TRACE(selector);
    TPxGopher gopher;
    gopher.SetHost("127.0.0.1");
    gopher.SetPort(port);
    gopher.SetReadTimeout(10000);
    TMemoryStream out;
    gopher.GetFile(selector, out);
    EXPECT_EQ(PxTest::StreamText(out), expected);
  }
  TPxGopher gopher;
  gopher.SetHost("127.0.0.1");
  gopher.SetPort(port);
  gopher.SetReadTimeout(10000);
  std::unique_ptr<TPxGopherMenu> menu = gopher.GetMenu("/");
  std::vector<std::string> listed;
  for (int i = 0; i < menu->Count(); ++i)
    listed.push_back(std::string(1, menu->Items(i)->ItemType()) + menu->Items(i)->Selector());
  EXPECT_EQ(listed, (std::vector<std::string>{"0/a.txt", "0/link-in", "1/sub"}));
  std::unique_ptr<TPxGopherMenu> sub = gopher.GetMenu("/sub");
  ASSERT_EQ(sub->Count(), 1);
  EXPECT_EQ(sub->Items(0)->Selector(), "/sub/b.txt");
}

}  // namespace
