// Stored messages of other programs' test corpora: every one loads; its part tree and attachment
// bytes equal what Python's email package (policy default) reads, apart from the differences
// listed below; saved again it stays the same through further rounds, and what the library writes
// parses in Python without defects, in reformime (maildrop) to the same tree and in munpack
// (mpack) to the same attachment bytes. ClamAV's two mails decode to clam.exe exactly.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PxStoredMessage.h"
#include "PxTestProcess.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/message/PxAttachment.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxConvert.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

const std::string PythonData = "/usr/lib/python3.11/test/test_email/data/";
const std::string EnmimeData = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata/";
const std::string ClamData = "/usr/share/clamav-testfiles/";

// Where the library reads a message otherwise than Python does, on purpose: the file (relative
// to its corpus) and why.
const std::map<std::string, std::string> IntendedDifferences = {
    // Nested messages (message/rfc822, message/delivery-status, message/external-body, the
    // parts of a digest) are parts of their own, kept whole; Python reads into them.
    {"msg_02.txt", "digest: nested messages kept whole"},
    {"msg_05.txt", "message/rfc822 kept whole"},
    {"msg_06.txt", "message/rfc822 kept whole"},
    {"msg_11.txt", "message/rfc822 kept whole"},
    {"msg_16.txt", "message/delivery-status and message/rfc822 kept whole"},
    {"msg_28.txt", "message/rfc822 kept whole"},
    {"msg_30.txt", "digest: nested messages kept whole"},
    {"msg_36.txt", "message/external-body kept whole"},
    {"msg_42.txt", "message/rfc822 kept whole; a part without Content-Type"},
    {"msg_43.txt", "message/delivery-status kept whole"},
    {"msg_46.txt", "message/rfc822 kept whole"},
    // Without MIME-Version a message is plain text, whatever its Content-Type says.
    {"msg_17.txt", "no MIME-Version: plain body"},
    {"msg_25.txt", "no MIME-Version: plain body"},
    {"msg_31.txt", "no MIME-Version: plain body"},
    {"msg_41.txt", "no MIME-Version: plain body"},
    // The boundary parameter in the RFC 2231 form (boundary*=) is not read.
    {"msg_33.txt", "boundary in RFC 2231 form"},
    // A part without Content-Type is an attachment (Python: text/plain).
    {"msg_34.txt", "part without Content-Type"},
    {"low-quality/bad-header-start.raw", "part without Content-Type"},
    {"low-quality/empty-header.raw", "part without Content-Type"},
    {"low-quality/missing-content-type2.raw", "part without Content-Type"},
    {"parts/badboundary.raw", "part without Content-Type"},
    {"parts/barren-content-type.raw", "empty Content-Type"},
    {"parts/empty-ctype-bad-content.raw", "Content-Type is not a media type"},
    {"parts/empty-header.raw", "part without Content-Type"},
    {"parts/missing-ctype.raw", "part without Content-Type"},
    // A media type without subtype is kept as it stands (Python: text/plain).
    {"msg_14.txt", "Content-Type \"text\" kept"},
    // The header block ends only at an empty line: a line without a colon is a header line.
    {"msg_35.txt", "header without empty line"},
    {"mail/erroneous.raw", "not a message: read as header lines"},
    {"attach/fake.png", "not a message: read as header lines"},
    {"mail/qp-utf8-header-no-break.raw", "header without empty line"},
    // Boundaries reused by nested multiparts, and boundary lines inside text, are read by the
    // boundary stack's top only.
    {"msg_15.txt", "nested multipart reuses its parent's boundary"},
    {"msg_38.txt", "boundary lines of outer levels inside nested parts"},
    {"msg_39.txt", "boundary lines of outer levels inside nested parts"},
    // A boundary line must match whole: "--boundary-->" does not close the part.
    {"mail/epilogue-sample.raw", "closing boundary line with trailing text"},
    // A part header line without colon and indent stays in the part header (Python: it starts
    // the body).
    {"low-quality/bad-header-wrap.raw", "part header line without colon"},
};

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files = {ClamData + "clam.mail", ClamData + "clam.exe.mbox.base64"};
  for (int i = 1; i <= 46; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "msg_%02d.txt", i);
    files.push_back(PythonData + name);
  }
  files.push_back(PythonData + "msg_12a.txt");
  for (const char* sub : {"attach", "encode", "low-quality", "mail", "parts"}) {
    const std::string dir = EnmimeData + sub + "/";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* entry = readdir(d))
        if (entry->d_name[0] != '.') files.push_back(dir + entry->d_name);
      closedir(d);
    }
  }
  std::sort(files.begin() + 2, files.end());
  return files;
}

std::string ShortName(const std::string& path) {
  if (path.starts_with(PythonData)) return path.substr(PythonData.size());
  if (path.starts_with(EnmimeData)) return path.substr(EnmimeData.size());
  return path.substr(ClamData.size());
}

std::string Sha256(const std::string& bytes) {
  TPxHashSHA256 hash;
  return LowerCase(hash.HashBytesAsHex(TPxBytes(bytes.begin(), bytes.end())));
}

std::string AttachmentBytes(TPxAttachment& attachment) {
  TMemoryStream data;
  attachment.SaveToStream(data);
  return std::string(reinterpret_cast<const char*>(data.Memory()), std::size_t(data.Size()));
}

// The media type of a content type, up to its first parameter (or the first blank of a
// malformed value).
std::string MediaType(std::string_view contentType) {
  contentType = contentType.substr(0, contentType.find(';'));
  std::string type = LowerCase(Trim(contentType));
  type = type.substr(0, type.find_first_of(" \t"));
  return type.empty() ? "none" : type;
}

// One leaf of a message's tree: its media type and, for base64 and quoted-printable
// attachments, the digest of its decoded bytes.
struct Leaf {
  std::string Type;
  std::string Digest;
  std::string FileName;
};

std::vector<Leaf> LibraryLeaves(TPxMessage& message) {
  std::vector<Leaf> leaves;
  TPxMessageParts& parts = message.MessageParts();
  for (int i = 0; i < parts.Count(); ++i) {
    TPxMessagePart* part = parts.Items(i);
    if (StartsText(part->ContentType(), "multipart/")) continue;
    Leaf leaf{MediaType(part->ContentType()), "", part->FileName()};
    const std::string transfer = LowerCase(part->ContentTransfer());
    auto* attachment = dynamic_cast<TPxAttachment*>(part);
    if (attachment && (transfer == "base64" || transfer == "quoted-printable"))
      leaf.Digest = Sha256(AttachmentBytes(*attachment));
    leaves.push_back(leaf);
  }
  if (leaves.empty()) leaves.push_back({MediaType(message.ContentType()), "", ""});
  return leaves;
}

// Python's leaves of each file ("LEAF type digest" lines after "FILE path"), with the digest
// of base64 and quoted-printable payloads, and the count of defects found.
const char* PythonLeaves = R"(
import email, email.policy, hashlib, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    print('FILE', path)
    defects = len(message.defects)
    for part in message.walk():
        if part is not message:
            defects += len(part.defects)
        if part.is_multipart():
            continue
        digest = '-'
        if part.get('content-transfer-encoding', '').strip().lower() in ('base64', 'quoted-printable'):
            digest = hashlib.sha256(part.get_payload(decode=True) or b'').hexdigest()
        print('LEAF', part.get_content_type(), digest, sep='\t')
    print('DEFECTS', defects)
)";

struct PythonView {
  std::vector<Leaf> Leaves;
  int Defects = 0;
};

std::map<std::string, PythonView> ReadWithPython(const std::vector<std::string>& files) {
  PxTest::ProcessResult result = PxTest::RunPython(PythonLeaves, files);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  std::map<std::string, PythonView> views;
  std::istringstream lines(result.Out);
  std::string line;
  PythonView* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.starts_with("FILE ")) {
      current = &views[line.substr(5)];
    } else if (line.starts_with("LEAF\t") && current) {
      const std::size_t tab = line.find('\t', 5);
      Leaf leaf{line.substr(5, tab - 5), line.substr(tab + 1), ""};
      if (leaf.Digest == "-") leaf.Digest.clear();
      current->Leaves.push_back(leaf);
    } else if (line.starts_with("DEFECTS ") && current) {
      current->Defects = std::stoi(line.substr(8));
    }
  }
  return views;
}

std::string Msgdump(const std::string& file) {
  PxTest::ProcessResult result = PxTest::RunProcess({PRAXO_BINARY_DIR "/examples/msgdump", file});
  EXPECT_EQ(result.ExitCode, 0) << file << ": " << result.Err;
  return result.Out;
}

class MessageCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    PxProtocolsPackage::Startup();
    ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  }
};

TEST_F(MessageCorpus, ClamAVMailsDecodeToTheExecutable) {
  const std::string expected = PxTest::ReadFile(ClamData + "clam.exe");
  ASSERT_EQ(expected.size(), 544u);
  for (const char* name : {"clam.mail", "clam.exe.mbox.base64"}) {
    TPxMessage message;
    message.LoadFromFile(ClamData + name);
    int found = 0;
    for (int i = 0; i < message.MessageParts().Count(); ++i) {
      auto* attachment = dynamic_cast<TPxAttachment*>(message.MessageParts().Items(i));
      if (attachment && attachment->FileName() == "clam.exe") {
        EXPECT_EQ(AttachmentBytes(*attachment), expected) << name;
        ++found;
      }
    }
    EXPECT_EQ(found, 1) << name;
  }
}

TEST_F(MessageCorpus, EveryMessageLoadsAsPythonReadsIt) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_GT(files.size(), 140u);
  const std::map<std::string, PythonView> python = ReadWithPython(files);
  int compared = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(ShortName(file));
    TPxMessage message;
    ASSERT_NO_THROW(message.LoadFromFile(file));
    if (IntendedDifferences.count(ShortName(file))) continue;
    const std::vector<Leaf> ours = LibraryLeaves(message);
    const std::vector<Leaf>& theirs = python.at(file).Leaves;
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].Type, MediaType(theirs[i].Type)) << "leaf " << i;
      if (!ours[i].Digest.empty()) {
        EXPECT_EQ(ours[i].Digest, theirs[i].Digest) << "leaf " << i;
      }
    }
    ++compared;
  }
  EXPECT_EQ(compared + int(IntendedDifferences.size()), int(files.size()));
}

// reformime's sections as "section type" lines; it reads into nested messages, which the
// library keeps whole, so sections below a message/* section are left out.
std::string ReformimeTree(const std::string& file) {
  PxTest::ProcessResult result =
      PxTest::RunProcess({"/bin/sh", "-c", "exec reformime -i < \"$0\"", file});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  std::string tree;
  std::istringstream lines(result.Out);
  std::string line;
  std::string section;
  std::string nestedMessage;  // a message/* section whose subsections are skipped
  while (std::getline(lines, line)) {
    if (line.starts_with("section: ")) section = line.substr(9);
    if (!line.starts_with("content-type: ")) continue;
    if (!nestedMessage.empty() && section.starts_with(nestedMessage + ".")) continue;
    const std::string type = MediaType(line.substr(14));
    tree += section + " " + type + "\n";
    nestedMessage = type.starts_with("message/") ? section : "";
  }
  return tree;
}

// The library's tree in reformime's numbering: "1" for the message, "1.n" for the parts below.
// Without MIME-Version a message is text/plain to a MIME reader.
std::string LibraryTree(TPxMessage& message) {
  if (message.Encoding() != TPxMessageEncoding::meMIME) return "1 text/plain\n";
  TPxMessageParts& parts = message.MessageParts();
  std::string tree = "1 " + MediaType(message.ContentType()) + "\n";
  // A single-part message: its one part is the message's own body.
  if (!StartsText(message.ContentType(), "multipart/")) return tree;
  std::vector<std::string> ids(std::size_t(parts.Count()));
  std::map<int, int> children;
  for (int i = 0; i < parts.Count(); ++i) {
    TPxMessagePart* part = parts.Items(i);
    const int parent = part->ParentPart();
    const std::string prefix = parent >= 0 && parent < i ? ids[std::size_t(parent)] : "1";
    ids[std::size_t(i)] = prefix + "." + std::to_string(++children[parent]);
    tree += ids[std::size_t(i)] + " " + MediaType(part->ContentType()) + "\n";
  }
  return tree;
}

bool PlainFileName(const std::string& name) {
  if (name.empty() || !std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

std::string Listed(const std::set<std::string>& files) {
  std::string out;
  for (const std::string& file : files) out += "  " + file + "\n";
  return out;
}

// Files whose saved form changes in a further round: none.
const std::set<std::string> UnstableAfterSaving = {};

// Files whose tree reformime reads otherwise: a header block without an empty line; a
// Content-Type whose parameter follows without ";" (reformime joins them into one type).
const std::set<std::string> OtherTreeInReformime = {"mail/qp-utf8-header-no-break.raw",
                                                    "mail/mime-bad-content-type.raw",
                                                    "mail/mime-blank-media-name.raw"};

// Attachments munpack writes otherwise: a message/external-body part, whose body munpack does
// not unpack.
const std::set<std::string> OtherBytesInMunpack = {"msg_36.txt draft-ietf-mboned-mix-00.txt"};

// Files whose saved form Python reports defects in: multipart messages without parts, whose
// body holds no line of their boundary, as in the original; nested messages are written as
// base64 attachments (the writer's default), which Python reads as messages without a header
// separator; a header block without an empty line stays one.
const std::set<std::string> DefectsInPython = {
    // A multipart message without parts: no boundary line in the body, or no usable boundary
    // parameter, as in the original.
    "mail/header-only.raw", "msg_17.txt", "msg_25.txt", "msg_31.txt", "msg_41.txt",
    // The first header line is a continuation line, as in the original.
    "low-quality/bad-header-start.raw",
    // Nested messages written as base64 attachments.
    "msg_05.txt", "msg_11.txt", "msg_16.txt", "msg_28.txt", "msg_36.txt", "msg_46.txt",
    // No empty line after the header block in the original.
    "attach/fake.png", "mail/erroneous.raw", "mail/qp-utf8-header-no-break.raw", "msg_19.txt",
    "msg_35.txt",
};

TEST_F(MessageCorpus, ResavedMessagesAreStableAndReadTheSameElsewhere) {
  const std::vector<std::string> files = CorpusFiles();
  PxTest::TempDir dir;
  std::vector<std::string> rawFiles;
  std::set<std::string> unstable, otherTree, otherBytes;
  std::map<std::string, std::string> reasons;
  for (std::size_t n = 0; n < files.size(); ++n) {
    const std::string& file = files[n];
    const std::string name = ShortName(file);
    const std::string first = dir.File("first-" + std::to_string(n) + ".eml");
    const std::string second = dir.File("second-" + std::to_string(n) + ".eml");
    const std::string third = dir.File("third-" + std::to_string(n) + ".eml");
    TPxMessage original;
    original.LoadFromFile(file);
    original.SaveToFile(first);
    TPxMessage resaved;
    resaved.LoadFromFile(first);
    resaved.SaveToFile(second);
    TPxMessage again;
    again.LoadFromFile(second);
    again.SaveToFile(third);
    // Once saved, a message keeps its tree and its bytes through every further round.
    if (Msgdump(second) != Msgdump(third)) unstable.insert(name);

    // What other programs read of the library's output: the raw form of the second file.
    const std::string raw = dir.File("raw-" + std::to_string(n) + ".eml");
    PxTest::WriteFile(raw, PxTest::MailForm(PxTest::ReadFile(second)));
    rawFiles.push_back(raw);
    const std::string reformime = ReformimeTree(raw), library = LibraryTree(again);
    if (reformime != library) {
      otherTree.insert(name);
      reasons[name] += "reformime:\n" + reformime + "library:\n" + library;
    }

    // munpack writes every attachment with a plain file name of its own under that name.
    const std::string unpacked = dir.File("unpacked-" + std::to_string(n));
    ::mkdir(unpacked.c_str(), 0700);
    PxTest::RunProcess({"munpack", "-q", "-C", unpacked, raw});
    std::map<std::string, int> names;
    for (int i = 0; i < again.MessageParts().Count(); ++i)
      ++names[again.MessageParts().Items(i)->FileName()];
    for (int i = 0; i < again.MessageParts().Count(); ++i) {
      auto* attachment = dynamic_cast<TPxAttachment*>(again.MessageParts().Items(i));
      if (!attachment || !PlainFileName(attachment->FileName()) ||
          names[attachment->FileName()] > 1 || LowerCase(attachment->ContentTransfer()) != "base64")
        continue;
      if (PxTest::ReadFile(unpacked + "/" + attachment->FileName()) != AttachmentBytes(*attachment))
        otherBytes.insert(name + " " + attachment->FileName());
    }
  }
  EXPECT_EQ(unstable, UnstableAfterSaving) << Listed(unstable);
  EXPECT_EQ(otherTree, OtherTreeInReformime) << Listed(otherTree) << [&] {
    std::string all;
    for (const auto& [file, text] : reasons) all += file + "\n" + text;
    return all;
  }();
  EXPECT_EQ(otherBytes, OtherBytesInMunpack) << Listed(otherBytes);
  // Python finds no defect in what the library wrote, apart from the files listed.
  const std::map<std::string, PythonView> python = ReadWithPython(rawFiles);
  std::set<std::string> defects;
  for (std::size_t n = 0; n < rawFiles.size(); ++n)
    if (python.at(rawFiles[n]).Defects != 0) defects.insert(ShortName(files[n]));
  EXPECT_EQ(defects, DefectsInPython) << Listed(defects);
}

}  // namespace
