// The vCard reader: collecting the card, the properties and their parameters, embedded
// objects, numbers, dates, quoted-printable values, and the ISO 8601 readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/message/PxVCard.h"

using namespace Praxo;

namespace {

// Exposes the two values the card keeps without a property.
class TCardUnderTest : public TPxVCard {
 public:
  // Filled from the REV property; the test of dates is what reads it through here.
  TDateTime LastRevised() const { return FLastRevised; }
  // Holds what TZ and GEO gave: the zone as text, latitude and longitude as numbers.
  const TPxVCardGeog& Geography() const { return FGeography; }
};

// A temporary std::string in the braces, such as "VERSION:" + huge below, lives until the full
// expression around the call ends, so the views are still valid while the loop reads them.
TStringList Lines(std::initializer_list<std::string_view> lines) {
  TStringList list;
  for (std::string_view l : lines) list.Add(l);
  return list;
}

// Copies the list into a vector so that one EXPECT_EQ compares length, order and empty entries
// together and prints both sides when they differ.
std::vector<std::string> Items(const TStrings& list) {
  return {list.begin(), list.end()};
}

using Strings = std::vector<std::string>;

// The table loops run the same checks for many inputs, so the input text goes into each message to
// tell which row failed. EXPECT rather than ASSERT lets the other parts be reported as well.
void ExpectDate(const TPxISO8601DateComps& d, int year, int month, int day, const char* text) {
  EXPECT_EQ(d.Year, year) << text;
  EXPECT_EQ(d.Month, month) << text;
  EXPECT_EQ(d.Day, day) << text;
}

// Covers only hour, minute and second. Milliseconds and the zone are left to the caller, and
// TimeFormsFractionsAndZones checks them itself.
void ExpectClock(const TPxISO8601TimeComps& t, int hour, int min, int sec, const char* text) {
  EXPECT_EQ(t.Hour, hour) << text;
  EXPECT_EQ(t.Min, min) << text;
  EXPECT_EQ(t.Sec, sec) << text;
}

}  // namespace

TEST(PxVCardISO8601, DateForms) {
  struct TCase {
    const char* Text;
    bool Ok;
    int Year, Month, Day;
  };
  // A year left out reads as 0, a month or day left out as 1: "1990" gives 1990, 1, 1 and "---17"
  // gives 0, 1, 17. Year and month need the dash between them, so "1990-05" is a date and "199005"
  // is not. Letters are refused too: "199O-05-17" holds the letter O.
  const TCase cases[] = {
      {"1990-05-17", true, 1990, 5, 17}, {"19900517", true, 1990, 5, 17},
      {"1990-05", true, 1990, 5, 1},     {"1990", true, 1990, 1, 1},
      {"--05-17", true, 0, 5, 17},       {"--0517", true, 0, 5, 17},
      {"---17", true, 0, 1, 17},         {"--05", true, 0, 5, 1},
      {"", false, 0, 0, 0},              {"1990-5-17", false, 0, 0, 0},
      {"199005", false, 0, 0, 0},        {"1990-05-17x", false, 0, 0, 0},
      {"--5", false, 0, 0, 0},           {"----17", false, 0, 0, 0},
      {"1990/05/17", false, 0, 0, 0},    {"199O-05-17", false, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    TPxISO8601DateComps d;
    d.Year = 7;  // zeroed by the reader
    EXPECT_EQ(PxVCard::ParseISO8601Date(c.Text, d), c.Ok) << c.Text;
    // Runs for refused text as well. Those rows expect 0 in all three parts, so the reader has to
    // clear the 7 set above even when it returns false and may not leave half a date behind.
    ExpectDate(d, c.Year, c.Month, c.Day, c.Text);
  }
}

TEST(PxVCardISO8601, TimeFormsFractionsAndZones) {
  struct TCase {
    const char* Text;
    bool Ok;
    int Hour, Min, Sec, MSec;
    // The zone comes back as it was written, with or without its colon, and does not shift the
    // clock: "120000+01:00" stays at hour 12.
    const char* Zone;
  };
  // The fraction counts in the last unit given: "12.5" is half an hour, so 12:30, and "12:30,25"
  // is a quarter of a minute, so 15 seconds. Milliseconds are cut, not rounded: ",1239" gives 123.
  // Nine fraction digits are accepted and ten refused. A leading dash stands for a unit left out,
  // which reads as 0.
  const TCase cases[] = {
      {"12:34:56", true, 12, 34, 56, 0, ""},
      {"123456", true, 12, 34, 56, 0, ""},
      {"12:34", true, 12, 34, 0, 0, ""},
      {"1234", true, 12, 34, 0, 0, ""},
      {"12", true, 12, 0, 0, 0, ""},
      {"-34:56", true, 0, 34, 56, 0, ""},
      {"-3456", true, 0, 34, 56, 0, ""},
      {"--56", true, 0, 0, 56, 0, ""},
      {"-34", true, 0, 34, 0, 0, ""},
      // a fraction of the last unit given
      {"12.5", true, 12, 30, 0, 0, ""},
      {"12:30,25", true, 12, 30, 15, 0, ""},
      {"12:34:56.789", true, 12, 34, 56, 789, ""},
      {"123456,1239", true, 12, 34, 56, 123, ""},
      {"--56.5", true, 0, 0, 56, 500, ""},
      {"12:34:56.123456789", true, 12, 34, 56, 123, ""},
      {"12:34:56.1234567890", false, 0, 0, 0, 0, ""},
      {"12:34:56.", false, 0, 0, 0, 0, ""},
      // zones
      {"12:00:00Z", true, 12, 0, 0, 0, "Z"},
      {"120000+01:00", true, 12, 0, 0, 0, "+01:00"},
      {"1200-0500", true, 12, 0, 0, 0, "-0500"},
      {"12+01", true, 12, 0, 0, 0, "+01"},
      {"12:34:56.5-08", true, 12, 34, 56, 500, "-08"},
      {"12:00Z1", false, 0, 0, 0, 0, ""},
      {"12:00+1", false, 0, 0, 0, 0, ""},
      {"12:00+01:0", false, 0, 0, 0, 0, ""},
      // not times
      {"", false, 0, 0, 0, 0, ""},
      {"1", false, 0, 0, 0, 0, ""},
      {"12345", false, 0, 0, 0, 0, ""},
      {"12:3", false, 0, 0, 0, 0, ""},
      {"12:34:56 ", false, 0, 0, 0, 0, ""},
      {"ab:cd", false, 0, 0, 0, 0, ""},
  };
  for (const TCase& c : cases) {
    TPxISO8601TimeComps t;
    // Both presets differ from what any accepted row expects, so a reader that left a field
    // untouched would fail the checks.
    t.Hour = 9;
    t.UTCOffset = "x";  // zeroed by the reader
    EXPECT_EQ(PxVCard::ParseISO8601Time(c.Text, t), c.Ok) << c.Text;
    // For refused text only the return value is checked; what the reader leaves in t is not fixed
    // here, unlike the date reader, which must zero its result.
    if (!c.Ok) continue;
    ExpectClock(t, c.Hour, c.Min, c.Sec, c.Text);
    EXPECT_EQ(t.MSec, c.MSec) << c.Text;
    EXPECT_EQ(t.UTCOffset, c.Zone) << c.Text;
  }
}

TEST(PxVCardISO8601, DateTimeAndDateAndOrTime) {
  struct TCase {
    const char* Text;
    // DateTime is the answer expected of both ParseISO8601DateTime and ParseISO8601DateTimeStamp,
    // AndOr that of ParseISO8601DateAndOrTime. A text that passes the first two passes the third
    // in this table, but not the other way round.
    bool DateTime, AndOr;
    int Year, Month, Day, Hour, Min;
  };
  // Four bare digits are a year, not a clock: "1230" reads as the year 1230, and only "T1230" is
  // half past twelve. A time alone leaves year, month and day at 0, whereas a short date fills the
  // missing month and day with 1.
  const TCase cases[] = {
      {"19900517T1230", true, true, 1990, 5, 17, 12, 30},
      {"1990-05-17T12:30:00Z", true, true, 1990, 5, 17, 12, 30},
      {"--0517T12", true, true, 0, 5, 17, 12, 0},
      {"T1230", false, true, 0, 0, 0, 12, 30},  // time alone needs the date-or-time form
      {"19900517", false, true, 1990, 5, 17, 0, 0},
      {"12:30", false, false, 0, 0, 0, 0, 0},  // without "T" only a date
      {"1230", false, true, 1230, 1, 1, 0, 0},
      {"19900517T", false, false, 0, 0, 0, 0, 0},
      {"1990-05-17 12:30", false, false, 0, 0, 0, 0, 0},
      {"19900517T1230x", false, false, 0, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    TPxISO8601DateComps d;
    TPxISO8601TimeComps t;
    EXPECT_EQ(PxVCard::ParseISO8601DateTime(c.Text, d, t), c.DateTime) << c.Text;
    EXPECT_EQ(PxVCard::ParseISO8601DateTimeStamp(c.Text, d, t), c.DateTime) << c.Text;
    // This call has to stay last: the three readers share d and t, and the checks below look at
    // what this one left in them.
    EXPECT_EQ(PxVCard::ParseISO8601DateAndOrTime(c.Text, d, t), c.AndOr) << c.Text;
    if (!c.AndOr) continue;
    ExpectDate(d, c.Year, c.Month, c.Day, c.Text);
    // Seconds are 0 in every accepted row, so the table has no column for them.
    ExpectClock(t, c.Hour, c.Min, 0, c.Text);
  }
}

TEST(PxVCardISO8601, DateTimeStampValue) {
  // The Z adds nothing to the value: the result equals the plain clock time 12:00.
  EXPECT_DOUBLE_EQ(PxVCard::ParseDateTimeStamp("20240101T120000Z"),
                   EncodeDateTime(2024, 1, 1, 12, 0, 0, 0));
  // The offset is dropped, not applied: 06:00 at +02:00 stays 06:00 and does not become 04:00. The
  // fraction .250 arrives as 250 milliseconds.
  EXPECT_DOUBLE_EQ(PxVCard::ParseDateTimeStamp("1850-06-01T06:00:00.250+02:00"),
                   EncodeDateTime(1850, 6, 1, 6, 0, 0, 250));
  // The function has no separate error result, so 0 stands for no value. It comes back both for
  // text that lacks a needed part and for text of the right shape whose numbers are out of range.
  EXPECT_EQ(PxVCard::ParseDateTimeStamp("20240101"), 0);          // no time
  EXPECT_EQ(PxVCard::ParseDateTimeStamp("--0101T120000"), 0);     // no year
  EXPECT_EQ(PxVCard::ParseDateTimeStamp("20241301T120000"), 0);   // month 13
  EXPECT_EQ(PxVCard::ParseDateTimeStamp("20240101T250000"), 0);   // hour 25
}

TEST(PxVCard, CollectsOnlyTheCardWithoutEmptyLines) {
  TCardUnderTest card;
  // BEGIN:VCARD is found in any case and with blanks around it. Collecting ends at the first
  // END:VCARD that closes the card, so neither "FN:Other" nor the second card may reach FullName.
  card.ReadFromStrings(Lines({"From: someone", "", "  begin:vcard  ", "FN:Ann", "",
                              "END:VCARD", "FN:Other", "BEGIN:VCARD", "FN:Second"}));
  // The begin line keeps its blanks and its lower case: matching ignores them, but the raw form
  // stores the line as it came. The empty line is the only one dropped inside the card.
  EXPECT_EQ(Items(card.RawForm()), (Strings{"  begin:vcard  ", "FN:Ann", "END:VCARD"}));
  EXPECT_EQ(card.FullName().FormattedName(), "Ann");

  // A nested card is collected with the outer one; its properties are the agent's.
  TCardUnderTest nested;
  nested.ReadFromStrings(Lines({"BEGIN:VCARD", "FN:Outer", "AGENT:", "BEGIN:VCARD",
                                "TEL:111", "END:VCARD", "TEL:222", "END:VCARD", "TEL:333"}));
  // Eight lines run from the outer BEGIN to the outer END. Had the inner END:VCARD closed the
  // card, there would be six and TEL:222 would be lost; TEL:333 lies behind the end and is not
  // collected.
  EXPECT_EQ(nested.RawForm().Count(), 8);
  ASSERT_EQ(nested.Telephones().Count(), 1);
  EXPECT_EQ(nested.Telephones().Items(0)->Number(), "222");
  // The whole inner card is one entry, with a CRLF after each line including the last.
  EXPECT_EQ(Items(nested.Agents()), (Strings{"BEGIN:VCARD\r\nTEL:111\r\nEND:VCARD\r\n"}));

  TCardUnderTest none;
  // Without a BEGIN line nothing is collected, so the FN line is not read as a property either.
  none.ReadFromStrings(Lines({"FN:Nobody"}));
  EXPECT_EQ(none.RawForm().Count(), 0);
  EXPECT_EQ(none.FullName().FormattedName(), "");
}

// The agent's card in each form a card can carry it: its properties stay the agent's, the
// holder's properties after it are still read, and the agent's text reads as a card of its own.
TEST(PxVCard, AgentCardsStayTheAgents) {
  // What each agent text must split into, whichever way the card carried it. The three card forms
  // below have to give exactly these lines.
  const std::vector<std::string> agentCard = {"BEGIN:VCARD", "FN:Bob Assistant",
                                              "EMAIL:bob@example.com", "END:VCARD"};
  struct TCase {
    const char* What;
    std::vector<std::string> AgentLines;
    const char* Agent;  // the Agents entry, nullptr: the agent's card text
  };
  // In the escaped form the card holds a backslash and an n, which become line breaks in the
  // agent's text. The fold falls inside a word: "Bob Assis" and " tant" join to "Bob Assistant"
  // once the blank that marks the fold is gone.
  const TCase cases[] = {
      {"AGENT: then the card", {"AGENT:", "BEGIN:VCARD", "FN:Bob Assistant",
                                "EMAIL:bob@example.com", "END:VCARD"}, nullptr},
      {"the card begins on the AGENT line", {"AGENT:BEGIN:VCARD", "FN:Bob Assistant",
                                             "EMAIL:bob@example.com", "END:VCARD"}, nullptr},
      {"escaped text, folded",
       {"AGENT:BEGIN:VCARD\\nFN:Bob Assis", " tant\\nEMAIL:bob@example.com\\nEND:VCARD"},
       nullptr},
      {"a URI", {"AGENT;VALUE=uri:CID:bob@example.com"}, "CID:bob@example.com"},
  };
  for (const TCase& c : cases) {
    // The holder's name and address come before the agent on purpose. If the agent's lines leaked,
    // FN would replace "Alice Person" and EMAIL would add a second address, and the checks below
    // would see both.
    TStringList lines = Lines({"BEGIN:VCARD", "VERSION:2.1", "FN:Alice Person",
                               "EMAIL:alice@example.com"});
    for (const std::string& l : c.AgentLines) lines.Add(l);
    // The telephone comes after the agent, so it is found only if reading goes on at the right
    // line once the agent has ended.
    for (const char* l : {"TEL:555", "END:VCARD"}) lines.Add(l);
    TCardUnderTest card;
    card.ReadFromStrings(lines);
    EXPECT_EQ(card.FullName().FormattedName(), "Alice Person") << c.What;
    ASSERT_EQ(card.EMailAddresses().Count(), 1) << c.What;
    EXPECT_EQ(card.EMailAddresses().Items(0)->Address(), "alice@example.com") << c.What;
    ASSERT_EQ(card.Telephones().Count(), 1) << c.What;
    EXPECT_EQ(card.Telephones().Items(0)->Number(), "555") << c.What;
    ASSERT_EQ(card.Agents().Count(), 1) << c.What;
    // A URI is stored as text and holds no card to read. Its own colon stays in the value: only
    // the colon that ends the parameters is a separator.
    if (c.Agent) {
      EXPECT_EQ(card.Agents()[0], c.Agent) << c.What;
      continue;
    }
    TStringList agentLines;
    agentLines.SetText(card.Agents()[0]);
    EXPECT_EQ(Items(agentLines), agentCard) << c.What;
    // A fresh card, because lists grow and single values stay from one reading to the next; the
    // holder's data would blur the counts.
    TCardUnderTest agent;
    agent.ReadFromStrings(agentLines);
    EXPECT_EQ(agent.FullName().FormattedName(), "Bob Assistant") << c.What;
    ASSERT_EQ(agent.EMailAddresses().Count(), 1) << c.What;
    EXPECT_EQ(agent.EMailAddresses().Items(0)->Address(), "bob@example.com") << c.What;
  }
}

// Agents nested 20,000 deep: read without recursion, none of them reaches the holder.
TEST(PxVCard, DeeplyNestedAgentsStayApart) {
  // Deep enough that a reader calling itself once per nested card would risk running out of stack.
  constexpr int Depth = 20000;
  TStringList lines = Lines({"BEGIN:VCARD", "FN:Alice Person"});
  for (int i = 0; i < Depth; ++i) {
    lines.Add("AGENT:");
    lines.Add("BEGIN:VCARD");
    lines.Add("FN:Agent " + std::to_string(i));
    lines.Add("EMAIL:agent" + std::to_string(i) + "@example.com");
  }
  // All the cards are closed here in one run, the innermost first, so the reader must count the
  // depth to find which END belongs to the holder.
  for (int i = 0; i < Depth; ++i) lines.Add("END:VCARD");
  lines.Add("TEL:555");
  lines.Add("END:VCARD");
  lines.Add("FN:After the card");

  TCardUnderTest card;
  card.ReadFromStrings(lines);
  // One less than the input, since only "FN:After the card" lies behind the holder's END:VCARD.
  EXPECT_EQ(card.RawForm().Count(), lines.Count() - 1);
  EXPECT_EQ(card.FullName().FormattedName(), "Alice Person");
  EXPECT_EQ(card.EMailAddresses().Count(), 0);
  ASSERT_EQ(card.Telephones().Count(), 1);
  ASSERT_EQ(card.Agents().Count(), 1);
  TStringList agentLines;
  agentLines.SetText(card.Agents()[0]);
  // Each level has five lines: AGENT:, BEGIN, FN, EMAIL and END. The first AGENT: line belongs to
  // the holder and not to the agent's text, which leaves 20000 * 5 - 1 = 99999.
  EXPECT_EQ(agentLines.Count(), Depth * 5 - 1);
  TCardUnderTest agent;
  agent.ReadFromStrings(agentLines);
  EXPECT_EQ(agent.FullName().FormattedName(), "Agent 0");
  ASSERT_EQ(agent.EMailAddresses().Count(), 1);
  EXPECT_EQ(agent.EMailAddresses().Items(0)->Address(), "agent0@example.com");
  // Reading the agent's text takes off one level only: Agent 0 holds one agent, and the remaining
  // cards are inside that entry.
  EXPECT_EQ(agent.Agents().Count(), 1);
}

// An embedded object over the limit is refused with the error once the card is read: the
// properties after it are read, and the object keeps what it held.
TEST(PxVCard, EmbeddedObjectOverTheLimitIsRefused) {
  EXPECT_EQ(TPxVCard().MaxEmbeddedObjectSize(), 16 * 1024 * 1024);
  const std::string line40(40, 'A');
  struct TCase {
    const char* What;
    std::vector<std::string> Object;
    bool Refused;
  } cases[] = {
      {"data lines at the limit", {"PHOTO;ENCODING=BASE64:" + line40, " " + line40, " " + line40},
       false},
      {"data lines over it", {"PHOTO;ENCODING=BASE64:" + line40, " " + line40, " " + line40 + "A"},
       true},
      {"a folded URL over it", {"PHOTO;VALUE=URI:http://" + line40, " " + line40, " " + line40},
       true},
  };
  for (const TCase& c : cases) {
    TStringList lines = Lines({"BEGIN:VCARD", "LOGO;VALUE=URI:http://example.com/l.png"});
    for (const std::string& l : c.Object) lines.Add(l);
    for (const char* l : {"FN:After", "END:VCARD"}) lines.Add(l);
    TCardUnderTest card;
    card.SetMaxEmbeddedObjectSize(120);
    // Gives the photo an earlier value. None of the PHOTO lines names a type, so after a refusal
    // this one must still be there.
    card.Photo().SetObjectType("TYPE=GIF");
    if (!c.Refused) {
      card.ReadFromStrings(lines);
      // The data stays in three entries, one for each line, and is not joined.
      EXPECT_EQ(card.Photo().EmbeddedData().Count(), 3) << c.What;
      continue;
    }
    try {
      // The exception leaves only after the whole card has been read, so the card is filled and
      // can be used after the catch. The checks below rely on that.
      card.ReadFromStrings(lines);
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EPxVCardObjectTooLarge& e) {
      // The message names the property and the limit in force, so the caller can tell which object
      // is absent.
      EXPECT_STREQ(e.what(), "The vCard's PHOTO is larger than 120 bytes; it was not read.");
    }
    EXPECT_EQ(card.FullName().FormattedName(), "After") << c.What;
    EXPECT_EQ(card.Logo().ObjectURL(), "http://example.com/l.png") << c.What;
    // A refused object must not be changed in part: no data, no URL, the earlier type, and no
    // base64 flag although the line says ENCODING=BASE64.
    EXPECT_EQ(card.Photo().EmbeddedData().Count(), 0) << c.What;
    EXPECT_EQ(card.Photo().ObjectURL(), "") << c.What;
    EXPECT_EQ(card.Photo().ObjectType(), "TYPE=GIF") << c.What;
    EXPECT_FALSE(card.Photo().Base64Encoded()) << c.What;
  }
}

TEST(PxVCard, ReadsItsOwnRawFormAgain) {
  TCardUnderTest card;
  card.RawForm().Assign(Lines({"note", "BEGIN:VCARD", "", "FN:Ann", "END:VCARD", "FN:After"}));
  // The source is the very list that the reader fills. Clearing the raw form before the input has
  // been taken from it would leave nothing to read.
  card.ReadFromStrings(card.RawForm());
  EXPECT_EQ(Items(card.RawForm()), (Strings{"BEGIN:VCARD", "FN:Ann", "END:VCARD"}));
  EXPECT_EQ(card.FullName().FormattedName(), "Ann");
}

TEST(PxVCard, ReadsTextNamesAndLists) {
  TCardUnderTest card;
  card.ReadFromStrings(Lines({
      "BEGIN:VCARD", "VERSION:2.1", "N:Smith;John;Paul Peter;Dr.;Jr.", "fn:John Smith",
      "NICKNAME:Jo,,Johnny", "SORT-STRING:Smith", "TITLE:Engineer", "ROLE:Lead",
      "ORG:Acme;Research;;Lab", "CATEGORIES:Friends,Work", "NOTE:One", "NOTE:Two: with colon",
      "URL:http://example.com/a", "URL:", "MAILER:Mutt", "PRODID:-//Praxo//EN", "UID:u-1",
      "CLASS:PUBLIC", "TZ:-05:00", "GEO:37.386013;-122.082932", "X-CUSTOM:ignored",
      "END:VCARD"}));
  const TPxVCardName& n = card.FullName();
  EXPECT_EQ(n.SurName(), "Smith");
  EXPECT_EQ(n.FirstName(), "John");
  // The additional names share one field of N and are split at the blank: "Paul Peter" gives two
  // entries.
  EXPECT_EQ(Items(n.OtherNames()), (Strings{"Paul", "Peter"}));
  EXPECT_EQ(n.Prefix(), "Dr.");
  EXPECT_EQ(n.Suffix(), "Jr.");
  EXPECT_EQ(n.FormattedName(), "John Smith");
  // The empty name between the two commas is dropped.
  EXPECT_EQ(Items(n.NickNames()), (Strings{"Jo", "Johnny"}));
  EXPECT_EQ(n.SortName(), "Smith");
  EXPECT_EQ(card.BusinessInfo().Title(), "Engineer");
  EXPECT_EQ(card.BusinessInfo().Role(), "Lead");
  EXPECT_EQ(card.BusinessInfo().Organization(), "Acme");
  // Here the empty entry is kept, unlike in the nicknames, so "Lab" stays the third division. The
  // first field of ORG is the organization and not a division.
  EXPECT_EQ(Items(card.BusinessInfo().Divisions()), (Strings{"Research", "", "Lab"}));
  EXPECT_EQ(Items(card.Categories()), (Strings{"Friends", "Work"}));
  EXPECT_EQ(Items(card.Comments()), (Strings{"One", "Two: with colon"}));
  // The second URL property has no value and adds no entry.
  EXPECT_EQ(Items(card.URLs()), (Strings{"http://example.com/a"}));
  EXPECT_EQ(card.EMailProgram(), "Mutt");
  EXPECT_EQ(card.ProductID(), "-//Praxo//EN");
  EXPECT_EQ(card.UniqueID(), "u-1");
  EXPECT_EQ(card.Classification(), "PUBLIC");
  EXPECT_EQ(card.Geography().TimeZoneStr(), "-05:00");
  // Numbers keep two decimals and are cut, not rounded: 37.386013 becomes 37.38 and not 37.39. The
  // sign is kept, as the longitude shows.
  EXPECT_DOUBLE_EQ(card.Geography().Latitude(), 37.38);
  EXPECT_DOUBLE_EQ(card.Geography().Longitude(), -122.08);
  EXPECT_DOUBLE_EQ(card.VCardVersion(), 2.1);

  // A second card adds to the lists and replaces the single values.
  card.ReadFromStrings(Lines({"BEGIN:VCARD", "FN:Other", "NOTE:Three", "END:VCARD"}));
  EXPECT_EQ(card.FullName().FormattedName(), "Other");
  EXPECT_EQ(card.Comments().Count(), 3);
  // The second card has no N property, and reading does not reset what a card leaves out.
  EXPECT_EQ(card.FullName().SurName(), "Smith");
}

TEST(PxVCard, Numbers) {
  struct TCase {
    const char* Text;
    double Value;
  };
  // The parts before and after the point are read on their own, and one that cannot be read counts
  // as 0: "12.x" gives 12 and "x.25" gives 0.25. A comma in the whole part is skipped and decimals
  // past the second are cut, so "1,234.567" gives 1234.56.
  const TCase cases[] = {{"2.1", 2.1},       {"3.0", 3},          {"4", 4},
                         {"-0.5", -0.5},     {"1,234.567", 1234.56}, {"abc", 0},
                         {"12.x", 12},       {"x.25", 0.25},      {"", 0}};
  for (const TCase& c : cases) {
    TCardUnderTest card;
    card.ReadFromStrings(Lines({"BEGIN:VCARD", std::string("VERSION:") + c.Text, "END:VCARD"}));
    EXPECT_DOUBLE_EQ(card.VCardVersion(), c.Value) << c.Text;
  }
  // A whole part longer than a double holds is unreadable too (not infinity).
  const std::string huge(400, '9');
  TCardUnderTest card;
  // 400 nines are more than a double can hold, whose largest value is about 1.8e308. The whole
  // part then counts as 0 and the fraction remains, so the version is 0.5; the latitude has no
  // fraction and is 0. The longitude after the semicolon is still read.
  card.ReadFromStrings(Lines({"BEGIN:VCARD", "VERSION:" + huge + ".5",
                              "GEO:-" + huge + ";1.5", "END:VCARD"}));
  EXPECT_DOUBLE_EQ(card.VCardVersion(), 0.5);
  EXPECT_DOUBLE_EQ(card.Geography().Latitude(), 0);
  EXPECT_DOUBLE_EQ(card.Geography().Longitude(), 1.5);
}

TEST(PxVCard, TextPropertiesTakeTheValueAfterTheirParameters) {
  TCardUnderTest card;
  card.ReadFromStrings(Lines({"BEGIN:VCARD", "FN;CHARSET=UTF-8:Jos\xc3\xa9", "URL;WORK:http://x/y",
                              "N;LANGUAGE=en:Doe;Jane", "END:VCARD"}));
  EXPECT_EQ(card.FullName().FormattedName(), "Jos\xc3\xa9");
  EXPECT_EQ(Items(card.URLs()), (Strings{"http://x/y"}));
  EXPECT_EQ(card.FullName().SurName(), "Doe");
  EXPECT_EQ(card.FullName().FirstName(), "Jane");
}

TEST(PxVCard, FoldedLinesAreJoinedKeepingBlanksAtTheFold) {
  TCardUnderTest card;
  // Only the first blank or tab of a continuation line marks the fold; what follows it is text. "
  // more than" keeps one blank and joins as "over more than", while " ld" keeps none and makes
  // "Fold".
  card.ReadFromStrings(Lines({"BEGIN:VCARD", "NOTE:A note that goes over", "  more than",
                              "\t one line", "FN:Fo", " ld", "END:VCARD"}));
  EXPECT_EQ(Items(card.Comments()), (Strings{"A note that goes over more than one line"}));
  EXPECT_EQ(card.FullName().FormattedName(), "Fold");
}

TEST(PxVCard, TelephonesAddressesLabelsAndEMail) {
  TCardUnderTest card;
  card.ReadFromStrings(Lines({
      "BEGIN:VCARD", "TEL;HOME;FAX:123", "TEL:456", "TEL;type=work,cell:789",
      "TEL;X-ODD:000", "ADR:;;1 Main St;Springfield;IL;62701;USA", "ADR;HOME;pref:Box 5",
      "LABEL;TYPE=POSTAL:1 Main St", "EMAIL;INTERNET;PREF:a@example.com",
      "EMAIL;aol:b@example.com", "EMAIL;TYPE=X400;TYPE=CIS:c", "EMAIL:d@example.com",
      "END:VCARD"}));
  using P = TPxPhoneAttribute;
  const auto& tel = card.Telephones();
  ASSERT_EQ(tel.Count(), 4);
  EXPECT_TRUE(tel.Items(0)->PhoneAttributes() == (TPxPhoneAttributes{P::tpaHome, P::tpaFax}));
  EXPECT_EQ(tel.Items(0)->Number(), "123");
  // Without parameters a telephone counts as a voice number.
  EXPECT_TRUE(tel.Items(1)->PhoneAttributes() == TPxPhoneAttributes(P::tpaVoice));
  EXPECT_TRUE(tel.Items(2)->PhoneAttributes() == (TPxPhoneAttributes{P::tpaWork, P::tpaCellular}));
  // An unknown word gives an empty set, not the voice default: the default applies only where the
  // property has no parameters at all.
  EXPECT_TRUE(tel.Items(3)->PhoneAttributes().Empty());

  using A = TPxCardAddressAttribute;
  const auto& adr = card.Addresses();
  ASSERT_EQ(adr.Count(), 2);
  // An address without parameters gets these four attributes. As soon as one is given, as in the
  // second address, only the given ones count.
  EXPECT_TRUE(adr.Items(0)->AddressAttributes() ==
              (TPxCardAddressAttributes{A::tatInternational, A::tatPostal, A::tatParcel,
                                        A::tatWork}));
  EXPECT_EQ(adr.Items(0)->POBox(), "");
  // Fields go by position: the PO box is first and the street third, so the two leading semicolons
  // in the line must be kept as empty fields.
  EXPECT_EQ(adr.Items(0)->StreetAddress(), "1 Main St");
  EXPECT_EQ(adr.Items(0)->Locality(), "Springfield");
  EXPECT_EQ(adr.Items(0)->Region(), "IL");
  EXPECT_EQ(adr.Items(0)->PostalCode(), "62701");
  EXPECT_EQ(adr.Items(0)->Nation(), "USA");
  EXPECT_TRUE(adr.Items(1)->AddressAttributes() ==
              (TPxCardAddressAttributes{A::tatHome, A::tatPreferred}));
  EXPECT_EQ(adr.Items(1)->POBox(), "Box 5");
  // The second address has a single field; those missing after it read as empty text.
  EXPECT_EQ(adr.Items(1)->Nation(), "");
  ASSERT_EQ(card.MailingLabels().Count(), 1);
  EXPECT_TRUE(card.MailingLabels().Items(0)->AddressAttributes() ==
              TPxCardAddressAttributes(A::tatPostal));
  EXPECT_EQ(Items(card.MailingLabels().Items(0)->MailingLabel()), (Strings{"1 Main St"}));

  using E = TPxVCardEMailType;
  const auto& mail = card.EMailAddresses();
  ASSERT_EQ(mail.Count(), 4);
  EXPECT_EQ(mail.Items(0)->EMailType(), E::ematInternet);
  EXPECT_TRUE(mail.Items(0)->Preferred());
  EXPECT_EQ(mail.Items(0)->Address(), "a@example.com");
  // The lower-case "aol" is not recognised, so the address falls back to the Internet type.
  EXPECT_EQ(mail.Items(1)->EMailType(), E::ematInternet);  // type words are upper case only
  EXPECT_FALSE(mail.Items(1)->Preferred());
  EXPECT_EQ(mail.Items(2)->EMailType(), E::ematX400);  // the first type word wins
  EXPECT_EQ(mail.Items(3)->Address(), "d@example.com");

  // Items copy each other.
  TPxVCardEMailAddresses copy;
  copy.Assign(mail);
  EXPECT_EQ(copy.Items(2)->EMailType(), E::ematX400);
  EXPECT_EQ(copy.Items(0)->Address(), "a@example.com");
}

TEST(PxVCard, EmbeddedObjects) {
  TCardUnderTest card;
  card.ReadFromStrings(Lines({
      "BEGIN:VCARD", "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQ", "  SkZJRgAB", "", "\tAQEASABI",
      "LOGO;VALUE=URI:http://example.com/", " logo.png", "SOUND;ENCODING=b;TYPE=OGG:",
      " T2dnUw==", "KEY;encoding=base64;PGP:abc", "FN:After", "END:VCARD"}));
  EXPECT_TRUE(card.Photo().Base64Encoded());
  EXPECT_EQ(card.Photo().ObjectType(), "TYPE=JPEG");
  // Data lines lose all their leading blanks, not just the one at the fold, and the empty line
  // between them does not end the object. Compare the folded NOTE, where the second blank is kept.
  EXPECT_EQ(Items(card.Photo().EmbeddedData()), (Strings{"/9j/4AAQ", "SkZJRgAB", "AQEASABI"}));
  EXPECT_EQ(card.Photo().ObjectURL(), "");
  // A folded URL becomes one string, whereas folded data stays a list of lines.
  EXPECT_EQ(card.Logo().ObjectURL(), "http://example.com/logo.png");
  EXPECT_EQ(card.Logo().ObjectType(), "");
  EXPECT_EQ(card.Logo().EmbeddedData().Count(), 0);
  EXPECT_TRUE(card.Sound().Base64Encoded());  // the RFC 2426 name of base64
  // The value starts on the line after the property, and the empty rest of the first line adds no
  // entry.
  EXPECT_EQ(Items(card.Sound().EmbeddedData()), (Strings{"T2dnUw=="}));
  EXPECT_FALSE(card.Key().Base64Encoded());  // the base64 words are upper case only
  // A word without a name is kept as the type as it stands, while "TYPE=JPEG" above keeps its
  // prefix. The encoding parameter is not taken for a type, even in lower case.
  EXPECT_EQ(card.Key().ObjectType(), "PGP");
  EXPECT_EQ(card.FullName().FormattedName(), "After");
}

TEST(PxVCard, Dates) {
  struct TCase {
    const char* Line;
    TDateTime Value;
  };
  // The VALUE parameter decides which forms are accepted: DATE refuses a text with a time, and
  // TIME takes "0630" as a clock, which the date-or-time reader would take for a year. Without
  // VALUE a date, a date with a time, or a time after "T" is read.
  const TCase cases[] = {
      {"BDAY:1990-05-17", EncodeDate(1990, 5, 17)},
      {"BDAY:19900517T063000", EncodeDateTime(1990, 5, 17, 6, 30, 0, 0)},
      {"BDAY;VALUE=DATE:1990-05-17", EncodeDate(1990, 5, 17)},
      {"BDAY;VALUE=DATE:19900517T0630", 0},  // a date alone
      {"BDAY;VALUE=DATE-TIME:19900517T0630", EncodeDateTime(1990, 5, 17, 6, 30, 0, 0)},
      {"BDAY;VALUE=TIMESTAMP:19900517T0630Z", EncodeDateTime(1990, 5, 17, 6, 30, 0, 0)},
      {"BDAY;VALUE=TIME:0630", EncodeTime(6, 30, 0, 0)},
      {"BDAY;VALUE=DATE-AND-OR-TIME:T0630", EncodeTime(6, 30, 0, 0)},
      {"BDAY:T0630", EncodeTime(6, 30, 0, 0)},
      {"BDAY:1850-01-02T12:00", EncodeDateTime(1850, 1, 2, 12, 0, 0, 0)},
      {"BDAY:May 17", 0},
      // Dates the platform holds no value for read as 0, like text that is no date.
      {"BDAY:--0415", 0},
      {"BDAY:1990-02-30", 0},
      {"BDAY:19900517T2500", 0},
  };
  for (const TCase& c : cases) {
    TCardUnderTest card;
    // The name after the date shows that a date reading as 0 does not stop the card from being
    // read.
    card.ReadFromStrings(Lines({"BEGIN:VCARD", c.Line, "FN:Read on", "END:VCARD"}));
    EXPECT_DOUBLE_EQ(card.BirthDay(), c.Value) << c.Line;
    EXPECT_EQ(card.FullName().FormattedName(), "Read on") << c.Line;
  }
  TCardUnderTest card;
  card.ReadFromStrings(Lines({"BEGIN:VCARD", "REV:20240101T120000Z", "END:VCARD"}));
  EXPECT_DOUBLE_EQ(card.LastRevised(), EncodeDateTime(2024, 1, 1, 12, 0, 0, 0));
}

TEST(PxVCard, QuotedPrintableValues) {
  TCardUnderTest card;
  card.ReadFromStrings(Lines({
      "BEGIN:VCARD", "NOTE;ENCODING=QUOTED-PRINTABLE:caf=E9 =3D ok",
      // Continuation lines are joined without the soft break, and a line after a soft break
      // goes on even when it holds a ':'.
      "NOTE;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:first line=0D=0A=", "second: line =",
      "   third", "LABEL;QUOTED-PRINTABLE;WORK:1 Main St=0D=0ASpringfield", "END:VCARD"}));
  // The byte E9 comes out as the two UTF-8 bytes of the same letter, also where the property names
  // no charset. In the second note =0D=0A is a real line break and stays, while a bare "=" at the
  // line end vanishes with its break. The blank before that "=" is kept and those that begin "
  // third" are dropped, which leaves one blank between the words.
  EXPECT_EQ(Items(card.Comments()),
            (Strings{"caf\xc3\xa9 = ok", "first line\r\nsecond: line third"}));
  ASSERT_EQ(card.MailingLabels().Count(), 1);
  EXPECT_TRUE(card.MailingLabels().Items(0)->AddressAttributes() ==
              TPxCardAddressAttributes(TPxCardAddressAttribute::tatWork));
  EXPECT_EQ(card.MailingLabels().Items(0)->MailingLabel()[0], "1 Main St\r\nSpringfield");
  // Decoding and joining work on the value alone; the raw form keeps the encoded line. Index 1 is
  // the line after BEGIN:VCARD.
  EXPECT_EQ(card.RawForm()[1], "NOTE;ENCODING=QUOTED-PRINTABLE:caf=E9 =3D ok");  // as read

  // On the last line of a card that never ends, the value stops at the end of the list.
  TCardUnderTest open;
  // The "=" promises another line that does not exist. It is removed all the same, and the reader
  // must not look past the last line.
  open.ReadFromStrings(Lines({"BEGIN:VCARD", "FN:Open", "NOTE;QUOTED-PRINTABLE:end=", }));
  EXPECT_EQ(Items(open.Comments()), (Strings{"end"}));
  TCardUnderTest soft;
  // Here the promised line exists but no END:VCARD follows, so the value takes "b" and then stops.
  soft.ReadFromStrings(Lines({"BEGIN:VCARD", "NOTE;QUOTED-PRINTABLE:a=", "b"}));
  EXPECT_EQ(Items(soft.Comments()), (Strings{"ab"}));
}
