// Mailbox parsing and formatting, list parsing, domains and sorting.
#include <gtest/gtest.h>

#include <chrono>

#include "Protocols/message/PxEMailAddress.h"

using namespace Praxo;

namespace {

struct MailboxCase {
  const char* Text;
  const char* Name;
  const char* Address;
  const char* Back;  // Text read back
};

// A name goes out in quotes when it holds characters such as "." "," or parentheses, while plain
// words with spaces stay bare. Without a name the address is written alone, except that a quoted
// local part, or a name that only repeats the address, still leads to angle brackets.
TEST(EMailAddressItem, ParsesAndFormatsMailboxes) {
  const MailboxCase cases[] = {
      {"John Smith <john@example.com>", "John Smith", "john@example.com",
       "John Smith <john@example.com>"},
      {"\"Smith, John\" <john@example.com>", "Smith, John", "john@example.com",
       "\"Smith, John\" <john@example.com>"},
      // A comment is the name of a mailbox that has no other: the old "address (Name)" form.
      {"john@example.com (John Smith)", "John Smith", "john@example.com",
       "John Smith <john@example.com>"},
      {"bbb@ddd.com (John X. Doe)", "John X. Doe", "bbb@ddd.com", "\"John X. Doe\" <bbb@ddd.com>"},
      {"a@example.com (Ann \\) (home) Lee)", "Ann ) (home) Lee", "a@example.com",
       "\"Ann ) (home) Lee\" <a@example.com>"},
      {"Ann <a@example.com> (work)", "Ann", "a@example.com", "Ann <a@example.com>"},
      {"a@example.com ()", "", "a@example.com", "a@example.com"},
      {"<john@example.com>", "", "john@example.com", "john@example.com"},
      {"john@example.com", "", "john@example.com", "john@example.com"},
      {"postmaster", "", "postmaster", "postmaster"},
      {"J. Smith <j@example.com>", "J. Smith", "j@example.com", "\"J. Smith\" <j@example.com>"},
      {"<\"john smith\"@example.com>", "", "john smith@example.com",
       "<\"john smith\"@example.com>"},
      // Inside quotes the parser goes to the last quote: the escape stays in the name.
      {"\"a \\\"b\\\" c\" <x@example.com>", "a \\\"b\\\" c", "x@example.com",
       "\"a \\\\\\\"b\\\\\\\" c\" <x@example.com>"},
      {"  Jane   <jane@example.com>  ", "Jane", "jane@example.com", "Jane <jane@example.com>"},
      {"jane@example.com <jane@example.com>", "jane@example.com", "jane@example.com",
       "<jane@example.com>"},
      {"", "", "", ""},
      {"<>", "", "", ""},
      {"a.b@c.example", "", "a.b@c.example", "a.b@c.example"},
      {"Joe <joe@sub . example.com>", "Joe", "joe@sub.example.com",
       "Joe <joe@sub.example.com>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TPxEMailAddressItem item(std::string_view(c.Text));
    EXPECT_EQ(item.Name(), c.Name);
    EXPECT_EQ(item.Address(), c.Address);
    EXPECT_EQ(item.Text(), c.Back);
  }
}

TEST(EMailAddressItem, QuotesLocalPartsThatAreNoDotAtom) {
  struct {
    const char* Name;
    const char* Address;
    const char* Text;
  } cases[] = {
      {"", "john smith@example.com", "<\"john smith\"@example.com>"},
      {"", "a.b@example.com", "a.b@example.com"},
      // A "." first among the characters outside the atom set does not make it a dot-atom.
      {"", "a.b c@example.com", "<\"a.b c\"@example.com>"},
      {"", "a\"b@example.com", "<\"a\\\"b\"@example.com>"},
      {"Ann", "a@b@example.com", "Ann <\"a@b\"@example.com>"},
      {"Ann Lee", "ann@example.com", "Ann Lee <ann@example.com>"},
      {"Ann \"A\" Lee", "ann@example.com", "\"Ann \\\"A\\\" Lee\" <ann@example.com>"},
      {"Ann", "", "Ann <>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Address);
    TPxEMailAddressItem item;
    item.SetName(c.Name);
    item.SetAddress(c.Address);
    EXPECT_EQ(item.Text(), c.Text);
  }
}

// The setters replace one side of the last "@" and keep the other as it stands, including quotes
// that were part of the address.
TEST(EMailAddressItem, DomainAndUserSplitAtTheLastAtSign) {
  TPxEMailAddressItem item;
  item.SetAddress("\"a@b\"@example.com");
  EXPECT_EQ(item.Domain(), "example.com");
  EXPECT_EQ(item.User(), "\"a@b\"");
  item.SetDomain("example.org");
  EXPECT_EQ(item.Address(), "\"a@b\"@example.org");
  item.SetUser("joe");
  EXPECT_EQ(item.Address(), "joe@example.org");

  // Without an "@" both halves read as empty although the address is not. Setting one half then
  // takes the whole old address as the other half, which is why the address is set again before
  // SetDomain is tried.
  item.SetAddress("postmaster");
  EXPECT_EQ(item.Domain(), "");
  EXPECT_EQ(item.User(), "");
  item.SetUser("joe");
  EXPECT_EQ(item.Address(), "joe@postmaster");
  item.SetAddress("postmaster");
  item.SetDomain("example.com");
  EXPECT_EQ(item.Address(), "postmaster@example.com");
}

TEST(EMailAddressItem, AssignCopiesNameAndAddress) {
  TPxEMailAddressItem a(std::string_view("Ann <ann@example.com>"));
  TPxEMailAddressItem b;
  b.Assign(a);
  EXPECT_EQ(b.Name(), "Ann");
  EXPECT_EQ(b.Address(), "ann@example.com");
}

// Items lists the expected mailboxes in the order of the header value; an empty Items means that
// the list must stay empty.
struct ListCase {
  const char* Value;
  std::vector<std::pair<std::string, std::string>> Items;  // name, address
};

// Commas inside quotes or comments do not separate items, and blank entries and "<>" are skipped.
// A group such as "friends: ...;" loses its name and gives only its members, so an empty group
// gives none.
TEST(EMailAddressList, ParsesHeaderValues) {
  const ListCase cases[] = {
      {"a@example.com", {{"", "a@example.com"}}},
      {"a@example.com, b@example.com", {{"", "a@example.com"}, {"", "b@example.com"}}},
      {"\"Smith, John\" <j@example.com>, Ann <a@example.com>",
       {{"Smith, John", "j@example.com"}, {"Ann", "a@example.com"}}},
      {"a@example.com,, ,b@example.com", {{"", "a@example.com"}, {"", "b@example.com"}}},
      {"undisclosed-recipients:;", {}},
      {"friends: a@example.com, Bea <b@example.com>;",
       {{"", "a@example.com"}, {"Bea", "b@example.com"}}},
      {"a@example.com (comment, with comma), b@example.com",
       {{"comment, with comma", "a@example.com"}, {"", "b@example.com"}}},
      {"<>, a@example.com", {{"", "a@example.com"}}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    TPxEMailAddressList list;
    list.SetEMailAddresses(c.Value);
    // This has to stop the test on a mismatch, because the loop runs to list.Count() and would
    // index past the end of c.Items if the parser found too many.
    ASSERT_EQ(list.Count(), int(c.Items.size()));
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Items(i)->Name(), c.Items[std::size_t(i)].first);
      EXPECT_EQ(list.Items(i)->Address(), c.Items[std::size_t(i)].second);
    }
  }
}

TEST(EMailAddressList, WritesItemsJoinedByCommas) {
  TPxEMailAddressList list;
  list.SetEMailAddresses("Ann <a@example.com>, b@example.com, \"Lee, C\" <c@example.com>");
  EXPECT_EQ(list.EMailAddresses(), "Ann <a@example.com>, b@example.com, \"Lee, C\" <c@example.com>");
  list.Add();  // an empty item adds nothing
  EXPECT_EQ(list.EMailAddresses(), "Ann <a@example.com>, b@example.com, \"Lee, C\" <c@example.com>");
  TStringList lines;
  list.FillTStrings(lines);
  // The empty item gets a line here, unlike in EMailAddresses(): three mailboxes and the added
  // item make four.
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines[2], "\"Lee, C\" <c@example.com>");
}

TEST(EMailAddressList, DomainsCopiesAndSorting) {
  TPxEMailAddressList list;
  list.SetEMailAddresses(
      "z@B.example, a@c.example, Y <y@b.example>, x@a.example, w@c.example");
  TStringList domains;
  // The old entry must be gone afterwards: GetDomains replaces the contents of the target. Domains
  // come out in lower case, once each, in order of first appearance, so "B.example" and
  // "b.example" merge into the first entry.
  domains.Add("stale");
  list.GetDomains(&domains);
  ASSERT_EQ(domains.Count(), 3);
  EXPECT_EQ(domains[0], "b.example");
  EXPECT_EQ(domains[1], "c.example");
  EXPECT_EQ(domains[2], "a.example");
  list.GetDomains(nullptr);

  TPxEMailAddressList byDomain;
  // AddressesByDomain also empties its target first. It matches the domain without regard to case
  // but copies each address in its own spelling.
  byDomain.Add()->SetAddress("old@old.example");
  list.AddressesByDomain(byDomain, "b.example");
  ASSERT_EQ(byDomain.Count(), 2);
  EXPECT_EQ(byDomain.Items(0)->Address(), "z@B.example");
  EXPECT_EQ(byDomain.Items(1)->Text(), "Y <y@b.example>");

  TPxEMailAddressList copy;
  copy.AddItems(&list);
  copy.AddItems(nullptr);
  EXPECT_EQ(copy.EMailAddresses(), list.EMailAddresses());

  // The string comparison is case-sensitive ("B" before "a"); equal domains keep their order.
  list.SortByDomain();
  EXPECT_EQ(list.EMailAddresses(),
            "z@B.example, x@a.example, Y <y@b.example>, a@c.example, w@c.example");
}

// The parser walks forward only: a long list of addresses takes time in proportion to its size
// (a megabyte-sized header, far past anything real, still parses at once).
TEST(EMailAddressList, LongListsParseInOnePass) {
  // Every name contains a comma, so each one must be quoted again on writing for the final
  // comparison to hold. An entry with a five-digit number takes 39 characters including its
  // separator, so 1048576 characters hold roughly 27000 entries, well above the 20000 asserted
  // below.
  std::string value;
  for (int i = 0; value.size() < (1u << 20); ++i) {
    if (i) value += ", ";
    value += "\"User, " + std::to_string(i) + "\" <user" + std::to_string(i) + "@example.com>";
  }
  TPxEMailAddressList list;
  list.SetEMailAddresses(value);
  ASSERT_GT(list.Count(), 20000);
  EXPECT_EQ(list.Items(list.Count() - 1)->Name(), "User, " + std::to_string(list.Count() - 1));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of a megabyte each.
  EXPECT_TRUE(list.EMailAddresses() == value);
}

}  // namespace
