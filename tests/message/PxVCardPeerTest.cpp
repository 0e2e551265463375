// The vCard reader against Python's vobject (/usr/bin/python3): cards that vobject writes
// (version 3.0) and hand-written cards (version 2.1, and agents' cards in both versions' forms)
// are read by both, and the fields compared one by one in a common listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "PxTestProcess.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/message/PxVCard.h"
#include "rtl/PxFormat.h"

using namespace Praxo;

namespace {

// Lists what vobject reads from the card on standard input (or, with "write", from a card it
// writes itself, printed first and followed by a line "--"), one "FIELD=value" line a field.
// The attribute words are those of the reader's vocabularies; GEO is listed apart.
const char* const PythonListing = R"PY(
import sys, base64, datetime, vobject

PHONE = ["HOME","MSG","WORK","PREF","VOICE","FAX","CELL","VIDEO","BBS","MODEM","CAR","ISDN","PCS","PAGER"]
ADDR = ["HOME","DOM","INTL","POSTAL","PARCEL","WORK","PREF"]
MAIL = ["AOL","APPLELINK","ATTMAIL","CIS","EWORLD","INTERNET","IBMMAIL","MCIMAIL","POWERSHARE","PRODIGY","TLX","X400"]
URLWORDS = ["URI", "URL"]

def esc(s):
    return s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n')

def words(ch):
    w = list(ch.singletonparams)
    for k, vals in ch.params.items():
        if k.upper() == 'TYPE':
            w += vals
    return w

def attrs(ch, vocab, default):
    if not ch.params and not ch.singletonparams:
        return ','.join(sorted(default))
    return ','.join(sorted({x.upper() for x in words(ch) if x.upper() in vocab}))

def text(v):
    return ' '.join(v) if isinstance(v, list) else v

def date(v):
    for f in ('%Y-%m-%d', '%Y%m%d', '%Y%m%dT%H%M%SZ', '%Y-%m-%dT%H:%M:%SZ', '%Y%m%dT%H%M%S'):
        try:
            return datetime.datetime.strptime(v, f).strftime('%Y-%m-%d %H:%M:%S')
        except ValueError:
            pass
    return None

def listing(card):
    out = []
    def add(k, v):
        out.append(k + '=' + esc(v))
    for ch in card.getChildren():
        n = ch.name.upper()
        if n in ('FN', 'MAILER', 'TZ', 'TITLE', 'ROLE', 'PRODID', 'SORT-STRING', 'UID', 'CLASS'):
            if ch.value:
                add(n, ch.value)
        elif n == 'N':
            v = ch.value
            others = [p for p in text(v.additional).replace(' ', ',').split(',') if p]
            add('N', '|'.join([text(v.family), text(v.given), ','.join(others), text(v.prefix),
                               text(v.suffix)]))
        elif n in ('NICKNAME', 'CATEGORIES'):
            v = ch.value if isinstance(ch.value, list) else ch.value.split(',')
            for p in v:
                if p:
                    add(n, p)
        elif n == 'NOTE':
            add('NOTE', ch.value)
        elif n == 'URL':
            if ch.value:
                add('URL', ch.value)
        elif n == 'ORG':
            add('ORG', ch.value[0])
            for d in ch.value[1:]:
                add('DIV', d)
        elif n == 'VERSION':
            add('VERSION', '%.2f' % float(ch.value))
        elif n in ('BDAY', 'REV'):
            d = date(ch.value)
            if d:
                add(n, d)
        elif n == 'GEO':
            lat, lon = ch.value.split(';')
            print('GEO ' + lat + ' ' + lon, file=sys.stderr)
        elif n == 'TEL':
            add('TEL', attrs(ch, PHONE, ['VOICE']) + '|' + ch.value)
        elif n == 'EMAIL':
            w = words(ch)
            kind = next((x for x in w if x in MAIL), 'INTERNET')
            pref = '1' if any(x.upper() == 'PREF' for x in w) else '0'
            add('EMAIL', kind + '|' + pref + '|' + ch.value)
        elif n == 'ADR':
            v = ch.value
            add('ADR', '|'.join([attrs(ch, ADDR, ['INTL', 'POSTAL', 'PARCEL', 'WORK']),
                                 text(v.box), text(v.extended), text(v.street), text(v.city),
                                 text(v.region), text(v.code), text(v.country)]))
        elif n == 'LABEL':
            add('LABEL', attrs(ch, ADDR, ['INTL', 'POSTAL', 'PARCEL', 'WORK']) + '|' + ch.value)
        elif n in ('PHOTO', 'LOGO', 'SOUND', 'KEY'):
            values = [v.upper() for v in ch.params.get('VALUE', [])]
            singles = [s.upper() for s in ch.singletonparams]
            if any(v in URLWORDS for v in values) or any(s in URLWORDS for s in singles):
                add(n + '.url', ch.value)
            else:
                enc = [e for e in ch.params.get('ENCODING', [])]
                if any(e in ('b', 'B', 'BASE64') for e in enc) or 'BASE64' in ch.singletonparams:
                    add(n + '.base64', '1')
                data = ch.value if isinstance(ch.value, bytes) else ch.value.encode('latin-1')
                add(n + '.data', data.hex())
            if 'TYPE' in ch.params:
                add(n + '.type', 'TYPE=' + ch.params['TYPE'][-1])
            else:
                kinds = [s for s in ch.singletonparams if s.upper() not in ('BASE64',) + tuple(URLWORDS)]
                if kinds:
                    add(n + '.type', kinds[-1])
    # An agent's card, nested (version 2.1) or as the AGENT text value (3.0): its fields are the
    # agent's and listed apart.
    for ch in card.getChildren():
        nested = None
        if isinstance(ch, vobject.base.Component) and ch.name.upper() == 'VCARD':
            nested = ch  # read as readOne reads a card at the top
            nested.setBehavior(vobject.vcard.VCard3_0)
            nested.transformChildrenToNative()
        elif ch.name.upper() == 'AGENT' and ch.value.upper().startswith('BEGIN:VCARD'):
            nested = vobject.readOne(ch.value)
        elif ch.name.upper() == 'AGENT' and ch.value:
            add('AGENT', ch.value)
        if nested is not None:
            out.extend('AGENT.' + line for line in listing(nested))
    out.sort(key=lambda line: line.split('=', 1)[0])
    return out

if len(sys.argv) > 1 and sys.argv[1] == 'write':
    c = vobject.vCard()
    c.add('n').value = vobject.vcard.Name(family='Smith', given='John', additional='Paul Peter',
                                          prefix='Dr.', suffix='Jr.')
    c.add('fn').value = 'John Smith'
    c.add('nickname').value = 'Johnny'
    t = c.add('tel'); t.value = '+1 555 1234'; t.type_param = ['HOME', 'VOICE']
    t = c.add('tel'); t.value = '+1 555 9876'; t.type_param = 'CELL'
    e = c.add('email'); e.value = 'john@example.com'; e.type_param = ['INTERNET', 'PREF']
    e = c.add('email'); e.value = 'jsmith@example.org'
    a = c.add('adr')
    a.value = vobject.vcard.Address(street='1 Main St', city='Springfield', region='IL',
                                    code='62701', country='USA', box='PO 5', extended='Apt 2')
    a.type_param = 'WORK'
    a = c.add('adr'); a.value = vobject.vcard.Address(street='9 Elm Rd', city='Shelbyville')
    l = c.add('label'); l.value = '1 Main St'; l.type_param = 'POSTAL'
    c.add('org').value = ['Acme', 'Research', 'Lab']
    c.add('title').value = 'Engineer'
    c.add('role').value = 'Lead'
    c.add('categories').value = ['Friends', 'Work']
    c.add('note').value = ('A long note that goes on and on so that the writer has to fold it '
                           'over more than one line of text and then again once more')
    c.add('note').value = 'Second note'
    c.add('bday').value = '1990-05-17'
    c.add('rev').value = '20240101T120000Z'
    c.add('geo').value = '37.386013;-122.082932'
    c.add('tz').value = '-05:00'
    c.add('mailer').value = 'Mutt'
    c.add('prodid').value = '-//Praxo test//EN'
    c.add('uid').value = 'urn:uuid:12345678-1234-1234-1234-123456789012'
    c.add('class').value = 'PUBLIC'
    c.add('sort-string').value = 'Smith'
    c.add('url').value = 'http://example.com/john'
    p = c.add('photo'); p.value = bytes(range(256)) * 3; p.encoding_param = 'b'; p.type_param = 'JPEG'
    g = c.add('logo'); g.value = 'http://example.com/logo.png'; g.value_param = 'URI'
    text_out = c.serialize()
    sys.stdout.write(text_out)
    sys.stdout.write('--\n')
    card = vobject.readOne(text_out)
else:
    card = vobject.readOne(sys.stdin.read(), allowQP=True)
for line in listing(card):
    print(line)
)PY";

// Must give the same text as esc in the Python script, or equal values would compare as different.
// Working one character at a time means a backslash added for a line break is not escaped again;
// the script gets this by replacing backslashes first. A value holding a, CR, LF and b becomes the
// six characters a\r\nb, which keeps every field on one line of the listing.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Turns a flag set into the comma-separated words that attrs prints. Position i in the table is
// cast to the enumerator with value i, so the table has to follow the order of the enum. An empty
// set gives an empty string.
template <class E, std::size_t N>
std::string Words(TPxFlags<E> set, const std::array<const char*, N>& words) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < N; ++i)
    if (set.Contains(static_cast<E>(i))) found.emplace_back(words[i]);
  // The script sorts its words too, so the order in which a card names them does not matter:
  // TEL;WORK;VOICE and TEL;VOICE;WORK both give VOICE,WORK.
  std::sort(found.begin(), found.end());
  std::string out;
  for (const std::string& w : found) out += (out.empty() ? "" : ",") + w;
  return out;
}

// The position of each word is its enumerator's value, as Words casts the index. Moving or
// inserting a word here without the same change in the enum would label attributes wrongly.
constexpr std::array<const char*, 14> PhoneWords = {"HOME", "MSG",   "WORK", "PREF", "VOICE",
                                                    "FAX",  "CELL",  "VIDEO", "BBS", "MODEM",
                                                    "CAR",  "ISDN",  "PCS",  "PAGER"};
// Serves both ADR and LABEL, whose items carry the same kind of attribute set, and follows its
// enum's order in the same way.
constexpr std::array<const char*, 7> AddressWords = {"HOME",   "DOM",  "INTL", "POSTAL",
                                                     "PARCEL", "WORK", "PREF"};
// Indexed directly by an item's EMailType, so each value of that enum needs its entry at the
// matching place.
constexpr std::array<const char*, 12> MailWords = {
    "AOL",     "APPLELINK", "ATTMAIL",    "CIS",     "EWORLD", "INTERNET",
    "IBMMAIL", "MCIMAIL",   "POWERSHARE", "PRODIGY", "TLX",    "X400"};

// Gives the form the script's date function prints, whatever form the card used: 19651231 lists as
// 1965-12-31 00:00:00 and 20080424T195243Z as 2008-04-24 19:52:43, with no shift for the Z.
// Milliseconds are decoded but left out, as the script has none.
std::string DateText(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  return PraxoFormat("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", {y, mo, d, h, mi, s});
}

// Two lower-case digits a byte, high half first, to match Python's bytes.hex(): the byte 233
// splits into 14 and 9 and gives e9.
std::string Hex(const TPxBytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Derives from the reader so that the listing can use FGeography and FLastRevised directly as
// members. It adds no state, so reading works as in TPxVCard and the listing can be taken at any
// time afterwards.
class TListedCard : public TPxVCard {
 public:
  // Lets ExpectGeoCut compare the coordinates, which Listing leaves out because the two readers
  // keep them with different precision.
  const TPxVCardGeog& Geography() const { return FGeography; }

  // The card's fields in the listing the Python side prints.
  std::vector<std::string> Listing() const {
    std::vector<std::string> out;
    // The key ends at the first equals sign, which the sort below relies on, so a key must not
    // contain one; a value may.
    auto add = [&](const std::string& key, std::string_view value) {
      out.push_back(key + "=" + Escape(value));
    };
    // For fields that the script lists only when they have a value. An absent field and an empty
    // one thus look alike in both listings.
    auto addSet = [&](const std::string& key, std::string_view value) {
      if (!value.empty()) add(key, value);
    };
    const TPxVCardName& n = FullName();
    addSet("FN", n.FormattedName());
    // The reader has no separate mark for a missing N field, so the line depends on a surname or a
    // first name being there. The five parts are joined in card order; the name the script writes
    // gives N=Smith|John|Paul,Peter|Dr.|Jr.
    if (!n.SurName().empty() || !n.FirstName().empty()) {
      std::string others;
      for (const std::string& o : n.OtherNames()) others += (others.empty() ? "" : ",") + o;
      add("N", n.SurName() + "|" + n.FirstName() + "|" + others + "|" + n.Prefix() + "|" +
                   n.Suffix());
    }
    for (const std::string& s : n.NickNames()) add("NICKNAME", s);
    addSet("SORT-STRING", n.SortName());
    addSet("MAILER", EMailProgram());
    addSet("TZ", FGeography.TimeZoneStr());
    addSet("TITLE", BusinessInfo().Title());
    addSet("ROLE", BusinessInfo().Role());
    addSet("PRODID", ProductID());
    addSet("UID", UniqueID());
    addSet("CLASS", Classification());
    // The first component of ORG is the organization and the rest are divisions: Acme, Research
    // and Lab give one ORG line and two DIV lines, in that order.
    if (!BusinessInfo().Organization().empty()) add("ORG", BusinessInfo().Organization());
    for (const std::string& s : BusinessInfo().Divisions()) add("DIV", s);
    for (const std::string& s : Categories()) add("CATEGORIES", s);
    for (const std::string& s : Comments()) add("NOTE", s);
    for (const std::string& s : URLs()) add("URL", s);
    // Zero stands for a card without a version. Two decimals on both sides make the text equal
    // despite floating point: 2.1 lists as 2.10 and 3.0 as 3.00.
    if (VCardVersion() != 0) add("VERSION", PraxoFormat("%.2f", {VCardVersion()}));
    // A zero date is taken as not set, which matches the script leaving out a date it cannot
    // parse.
    if (BirthDay() != 0) add("BDAY", DateText(BirthDay()));
    if (FLastRevised != 0) add("REV", DateText(FLastRevised));
    // A number without parameters is expected to carry VOICE, the script's default, so TEL:+49 30
    // 5678 has to list as TEL=VOICE|+49 30 5678. The reader must have set that attribute itself,
    // as nothing is filled in here.
    for (int i = 0; i < Telephones().Count(); ++i) {
      const TPxCardPhoneNumber* t = Telephones().Items(i);
      add("TEL", Words(t->PhoneAttributes(), PhoneWords) + "|" + t->Number());
    }
    // Preference is listed apart from the kind, because PREF is not one of the mail words.
    // EMAIL;CIS:12345.678 gives CIS|0|12345.678, and an address without parameters is expected as
    // INTERNET with 0.
    for (int i = 0; i < EMailAddresses().Count(); ++i) {
      const TPxVCardEMailItem* e = EMailAddresses().Items(i);
      add("EMAIL", std::string(MailWords[static_cast<std::size_t>(e->EMailType())]) + "|" +
                       (e->Preferred() ? "1" : "0") + "|" + e->Address());
    }
    // The parts keep the order of the ADR value, and empty ones keep their bars, so a value read
    // into the wrong part shows up. The address without a type lists as
    // INTL,PARCEL,POSTAL,WORK|||9 Elm Rd|Shelbyville|||.
    for (int i = 0; i < Addresses().Count(); ++i) {
      const TPxCardAddressItem* a = Addresses().Items(i);
      add("ADR", Words(a->AddressAttributes(), AddressWords) + "|" + a->POBox() + "|" +
                     a->ExtendedAddress() + "|" + a->StreetAddress() + "|" + a->Locality() +
                     "|" + a->Region() + "|" + a->PostalCode() + "|" + a->Nation());
    }
    for (int i = 0; i < MailingLabels().Count(); ++i) {
      const TPxVCardMailingLabelItem* l = MailingLabels().Items(i);
      // Each stored string gives a LABEL line of its own, while the script prints one for each
      // LABEL property. The listings agree only if a label of several lines is kept as one string,
      // with its line breaks then escaped by add.
      for (const std::string& line : l->MailingLabel())
        add("LABEL", Words(l->AddressAttributes(), AddressWords) + "|" + line);
    }
    // The four embedded objects are listed by the same steps. Their order here has no effect on
    // the result, since the keys differ and the list is sorted at the end.
    const std::pair<const char*, const TPxVCardEmbeddedObject*> objects[] = {
        {"PHOTO", &Photo()}, {"LOGO", &Logo()}, {"SOUND", &Sound()}, {"KEY", &Key()}};
    for (const auto& [name, object] : objects) {
      const std::string key(name);
      addSet(key + ".url", object->ObjectURL());
      if (object->Base64Encoded()) add(key + ".base64", "1");
      if (object->EmbeddedData().Count() > 0) {
        // The stored lines are joined before decoding, because a base64 group may run over a line
        // end and padding belongs only at the end of the whole. Two lines of four characters
        // decode as one run of eight into six bytes. Data not marked as base64 is compared by its
        // characters' own bytes.
        std::string data;
        for (const std::string& line : object->EmbeddedData()) data += line;
        add(key + ".data", object->Base64Encoded() ? Hex(TPxDecoderMIME::DecodeBytes(data))
                                                   : Hex(TPxBytes(data.begin(), data.end())));
      }
      // The type keeps the form the card used: TYPE=JPEG lists as PHOTO.type=TYPE=JPEG, and the
      // bare word JPEG as PHOTO.type=JPEG.
      addSet(key + ".type", object->ObjectType());
    }
    for (const std::string& agent : Agents()) {
      // An agent may be plain text, such as a URI, or a whole card. Plain text is listed as it is;
      // only a text that begins as a card is parsed further.
      if (!StartsText(agent, "BEGIN:VCARD")) {
        add("AGENT", agent);
        continue;
      }
      // A new card object keeps the agent's fields apart from the holder's. The call to Listing
      // repeats for an agent of the agent, whose lines would then start with AGENT.AGENT.
      TListedCard agentCard;
      TStringList lines;
      lines.SetText(agent);
      agentCard.ReadFromStrings(lines);
      for (const std::string& line : agentCard.Listing()) out.push_back("AGENT." + line);
    }
    // Sorting by key alone, and stably, removes the difference in field order between the two
    // sides but keeps repeated fields in card order. Two TEL lines that the reader had swapped
    // would still fail. Comparing whole lines would hide that.
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
    });
    return out;
  }
};

// Accepts LF and CRLF line ends and makes no extra entry for a final line break. Empty lines
// inside the text are kept, since the blank line after base64 data in a version 2.1 card is part
// of what the reader must handle: a, CRLF, CRLF, b gives a, an empty line and b.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Folded lines stay separate here, with their leading blanks, so joining them is left to the
// reader under test.
TStringList CardLines(std::string_view text) {
  TStringList list;
  for (const std::string& l : SplitLines(text)) list.Add(l);
  return list;
}

// GEO: vobject keeps the text, the reader two decimals of each number (cut, not rounded).
void ExpectGeoCut(const TListedCard& card, const std::string& pythonErr) {
  // The script prints GEO on standard error to keep it out of the compared listing, so other
  // output may stand before it. The ASSERT below leaves only this helper; the calling test goes
  // on.
  const std::size_t at = pythonErr.find("GEO ");
  ASSERT_NE(at, std::string::npos) << pythonErr;
  std::istringstream in(pythonErr.substr(at + 4));
  std::string latText, lonText;
  in >> latText >> lonText;
  // The script splits at the semicolon, so if that was escaped in the card, its backslash is left
  // at the end of the latitude.
  if (!latText.empty() && latText.back() == '\\') latText.pop_back();
  const double lat = std::stod(latText);
  const double lon = std::stod(lonText);
  // trunc cuts towards zero, which matters for negative numbers: 37.386013 becomes 37.38 and
  // -122.082932 becomes -122.08, where floor would give -122.09.
  EXPECT_DOUBLE_EQ(card.Geography().Latitude(), std::trunc(lat * 100) / 100);
  EXPECT_DOUBLE_EQ(card.Geography().Longitude(), std::trunc(lon * 100) / 100);
}

}  // namespace

TEST(PxVCardPeer, ReadsCardsVobjectWritesAsVobjectDoes) {
  // One run supplies both the card and the expected listing, so the card is read here from exactly
  // the text that vobject read back.
  const auto python = PxTest::RunPython(PythonListing, {"write"});
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  // The first line feed of the mark is the end of the card's last line. Taking split + 1
  // characters keeps it with the card, and split + 4 steps over the whole mark to the listing.
  const std::size_t split = python.Out.find("\n--\n");
  ASSERT_NE(split, std::string::npos) << python.Out;
  const std::string cardText = python.Out.substr(0, split + 1);
  const std::vector<std::string> expected = SplitLines(python.Out.substr(split + 4));
  // The card is the one meant: base64 photo, a long note folded at a blank.
  ASSERT_NE(cardText.find("PHOTO;ENCODING=b;TYPE=JPEG:"), std::string::npos) << cardText;
  // The first blank is the fold mark and the second belongs to the note. A reader that strips all
  // leading blanks would run two words together, and this makes sure the card has such a place.
  ASSERT_NE(cardText.find("\r\n  "), std::string::npos) << cardText;

  TListedCard card;
  card.ReadFromStrings(CardLines(cardText));
  EXPECT_EQ(card.Listing(), expected) << cardText;
  // Equality alone would also hold for two nearly empty listings, so a lower limit makes sure that
  // the card's fields were really listed.
  EXPECT_GE(expected.size(), 30u);
  ExpectGeoCut(card, python.Err);
}

TEST(PxVCardPeer, ReadsHandWrittenVersion21CardsAsVobjectDoes) {
  // In the nested card, fields of the holder follow the agent's END:VCARD, so the inner end must
  // not finish the outer card. In the last card the doubled backslashes put a backslash and an n
  // into the text, not a line break, and the fold falls between EMAIL and its parameter, so
  // unfolding has to come before unescaping.
  const char* const cards[] = {
      // quoted-printable values over several lines, bare parameter words, a base64 photo
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N:Gump;Forrest;;Mr.\r\n"
      "FN:Forrest Gump\r\n"
      "ORG:Bubba Gump Shrimp Co.\r\n"
      "TITLE:Shrimp Man\r\n"
      "TEL;WORK;VOICE:(111) 555-1212\r\n"
      "TEL;HOME;VOICE:(404) 555-1212\r\n"
      "TEL;CELL:(404) 555-0000\r\n"
      "ADR;WORK;PREF:;;100 Waters Edge;Baytown;LA;30314;United States of America\r\n"
      "LABEL;WORK;PREF;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:100 Waters Edge=0D=0A=\r\n"
      "Baytown LA 30314=0D=0AUnited States of America\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9 au lait and a long note th=\r\n"
      "at goes on=3D over three lines=\r\n"
      "=20and ends here\r\n"
      "EMAIL;PREF;INTERNET:forrestgump@example.com\r\n"
      "EMAIL;CIS:12345.678\r\n"
      "PHOTO;JPEG;ENCODING=BASE64:\r\n"
      " AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss\r\n"
      " LS4vMDEyMzQ1Njc4OTo7PD0+Pw==\r\n"
      "\r\n"
      "REV:20080424T195243Z\r\n"
      "END:VCARD\r\n",
      // a quoted-printable name and folded plain values
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:M=FCller;J=FCrgen\r\n"
      "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=FCrgen M=FCller\r\n"
      "BDAY:19651231\r\n"
      "NOTE:A plain note folded\r\n"
      "  at a blank\r\n"
      "URL:http://example.com/~jm\r\n"
      "TEL;FAX;WORK:+49 30 1234\r\n"
      "TEL:+49 30 5678\r\n"
      "ADR;HOME:;;Hauptstr. 1;Berlin;;10115;Germany\r\n"
      "KEY;ENCODING=BASE64:\r\n"
      " AQID\r\n"
      " BAUG\r\n"
      "\r\n"
      "END:VCARD\r\n",
      // an agent's card nested in the holder's, with the holder's fields after it
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N:Person;Alice\r\n"
      "FN:Alice Person\r\n"
      "EMAIL;INTERNET:alice@example.com\r\n"
      "AGENT:\r\n"
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N:Assistant;Bob\r\n"
      "FN:Bob Assistant\r\n"
      "EMAIL;INTERNET:bob@example.com\r\n"
      "TEL;WORK:(111) 555-0001\r\n"
      "END:VCARD\r\n"
      "TEL;HOME:(111) 555-0002\r\n"
      "TITLE:Director\r\n"
      "END:VCARD\r\n",
      // the agent's card as the escaped text value of version 3.0, and an agent by URI
      "BEGIN:VCARD\r\n"
      "VERSION:3.0\r\n"
      "N:Person;Alice;;;\r\n"
      "FN:Alice Person\r\n"
      "AGENT:BEGIN:VCARD\\nVERSION:3.0\\nN:Assistant\\;Bob\\;\\;\\;\\nFN:Bob Assistant\\nEMAIL\r\n"
      " \\;TYPE=INTERNET:bob@example.com\\nEND:VCARD\r\n"
      "AGENT;VALUE=uri:CID:carol@example.com\r\n"
      "EMAIL;TYPE=INTERNET:alice@example.com\r\n"
      "END:VCARD\r\n",
  };
  for (const char* text : cards) {
    // Without the word write, the script reads the card from standard input. It gets the text
    // unchanged, while the reader gets it split into lines.
    const auto python = PxTest::RunPython(PythonListing, {}, text);
    ASSERT_EQ(python.ExitCode, 0) << python.Err;
    // A new object for each card, so that no field of the card before can reach this listing. A
    // difference is reported with the card's text and the loop goes on, but a failed Python run
    // ends the test.
    TListedCard card;
    card.ReadFromStrings(CardLines(text));
    EXPECT_EQ(card.Listing(), SplitLines(python.Out)) << text;
  }
}
