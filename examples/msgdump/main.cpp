// msgdump: loads a stored message file and prints its part tree, one line per part:
//   path  content-type  charset  transfer-encoding  file-name  decoded-length  sha256
// separated by tabs. The first line ("body") is the message's own body text; parts follow with
// their position in the tree ("1", "2.1", ...), containers with "-" for length and digest. Text is
// counted as its UTF-8 lines joined by LF, attachments as their decoded bytes.
//
//   msgdump FILE
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/message/PxAttachment.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxConvert.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"

using namespace Praxo;

namespace {

std::string Digest(const std::string& bytes) {
  TPxHashSHA256 hash;
  return LowerCase(hash.HashBytesAsHex(TPxBytes(bytes.begin(), bytes.end())));
}

std::string JoinedText(const TStrings& lines) {
  std::string text;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string AttachmentBytes(TPxAttachment& attachment) {
  TMemoryStream data;
  attachment.SaveToStream(data);
  return std::string(reinterpret_cast<const char*>(data.Memory()), std::size_t(data.Size()));
}

void PrintLine(const std::string& path, const std::string& type, const std::string& charSet,
               const std::string& transfer, const std::string& fileName,
               const std::string* content) {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", path.c_str(), type.c_str(), charSet.c_str(),
              transfer.c_str(), fileName.c_str(),
              content ? std::to_string(content->size()).c_str() : "-",
              content ? Digest(*content).c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: msgdump FILE\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  PxSSLOpenSSL::LoadOpenSSLLibrary();
  try {
    TPxMessage message;
    message.LoadFromFile(argv[1]);
    const std::string body = JoinedText(message.Body());
    PrintLine("body", message.ContentType(), message.CharSet(),
              message.ContentTransferEncoding(), "", &body);
    // Each part's path: its parent's path and its number among the parent's children.
    TPxMessageParts& parts = message.MessageParts();
    std::vector<std::string> paths(std::size_t(parts.Count()));
    std::map<int, int> childCount;
    for (int i = 0; i < parts.Count(); ++i) {
      TPxMessagePart* part = parts.Items(i);
      const int parent = part->ParentPart();
      const int number = ++childCount[parent];
      paths[std::size_t(i)] = parent >= 0 && parent < i
                                  ? paths[std::size_t(parent)] + "." + std::to_string(number)
                                  : std::to_string(number);
      const bool container = StartsText(part->ContentType(), "multipart/");
      std::string content;
      if (!container) {
        if (auto* text = dynamic_cast<TPxText*>(part))
          content = JoinedText(text->Body());
        else if (auto* attachment = dynamic_cast<TPxAttachment*>(part))
          content = AttachmentBytes(*attachment);
      }
      // A container's boundary is the writer's choice, not part of the tree.
      const std::string type = container ? PxGlobalProtocols::RemoveHeaderEntry(
                                               part->ContentType(), "boundary",
                                               TPxHeaderQuotingType::QuoteMIME)
                                         : part->ContentType();
      PrintLine(paths[std::size_t(i)], type, part->CharSet(),
                part->ContentTransfer(), part->FileName(), container ? nullptr : &content);
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "msgdump: %s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
  return 0;
}
