// The SNMP messages and the client against a datagram socket of the test playing the agent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Protocols/netservices/PxASN1Util.h"
#include "Protocols/netservices/PxSNMP.h"
#include "PxNetServicesTestUtil.h"
#include "PxTestPorts.h"
#include "core/PxSocketHandle.h"

using namespace Praxo;
using PxNetTest::Hex;
using PxNetTest::ToHex;

namespace {

// A datagram socket on 127.0.0.1 that plays the agent or the trap receiver.
struct TestSocket {
  TPxSocketHandle Handle;
  // No port is set, so the system chooses one and Port tells which. From Bind on, datagrams queue
  // in the socket, so a client may send before the test's thread has reached Receive.
  TestSocket() {
    Handle.SetIP("127.0.0.1");
    Handle.AllocateSocket(SOCK_DGRAM);
    Handle.Bind();
  }
  std::uint16_t Port() const { return Handle.Port(); }
  // One datagram within the time, or empty; its sender goes to peerPort.
  TPxBytes Receive(std::uint16_t& peerPort, int timeoutMs = 5000) {
    // On a time-out peerPort keeps its former value.
    if (!Handle.Select(timeoutMs)) return {};
    // No UDP datagram is larger than this, so none is cut; the buffer then shrinks to the length
    // received.
    TPxBytes buffer(65536);
    std::string ip;
    TPxIPVersion version;
    buffer.resize(Handle.ReceiveFrom(buffer, ip, peerPort, version));
    return buffer;
  }
  void Send(std::uint16_t port, const TPxBytes& data) {
    Handle.SendTo("127.0.0.1", port, data, TPxIPVersion::Id_IPv4);
  }
};

// A GetResponse to request 0 with one binding of an OCTET STRING value.
TPxBytes Response(const std::string& oid, const std::string& value, int errorStatus = 0) {
  // The request id stays 0, which is also the id that QuickSend sends, so this answers any
  // QuickSend. An error status gets index 1, the only binding there is.
  TSNMPInfo info;
  info.SetCommunity("public");
  info.PDUType = 0xA2;
  info.ErrorStatus = errorStatus;
  info.ErrorIndex = errorStatus ? 1 : 0;
  info.MIBAdd(oid, value, 4);
  return info.EncodeBuf();
}

const char* const SysDescr = "1.3.6.1.2.1.1.1.0";

// A message of the PDU type with the request id, error fields 0 and the bindings' bytes (each a
// whole binding item) as they stand.
TPxBytes Message(int pduType, int id, const TPxBytes& bindings) {
  using namespace PxASN1Util;
  // Built from the inside out, because each BER length counts finished contents. The pieces are
  // joined by hand so that a test can put in bindings that TSNMPInfo would not write. With id 4242
  // (hexadecimal 1092) the PDU's contents begin 02 02 10 92.
  TPxBytes pdu = BerMakeItem(BerEncodeInteger(id), ASN1_INT);
  // Error status and error index, both 0.
  for (int i = 0; i < 2; ++i) {
    TPxBytes zero = BerMakeItem(BerEncodeInteger(0), ASN1_INT);
    pdu.insert(pdu.end(), zero.begin(), zero.end());
  }
  TPxBytes list = BerMakeItem(bindings, ASN1_SEQ);
  pdu.insert(pdu.end(), list.begin(), list.end());
  // The whole message is version 0 (SNMPv1), community and PDU, in this order.
  TPxBytes message = BerMakeItem(BerEncodeInteger(0), ASN1_INT);
  TPxBytes community = BerMakeItem(ToBytes("public"), ASN1_OCTSTR);
  message.insert(message.end(), community.begin(), community.end());
  TPxBytes pduItem = BerMakeItem(pdu, pduType);
  message.insert(message.end(), pduItem.begin(), pduItem.end());
  return BerMakeItem(message, ASN1_SEQ);
}

// One binding of the name's OID bytes and the value item's bytes.
TPxBytes Binding(const TPxBytes& oidContent, const TPxBytes& valueItem) {
  using namespace PxASN1Util;
  // Both arguments go in unchecked, which lets tests give a name or value that the decoder has to
  // refuse.
  TPxBytes content = BerMakeItem(oidContent, ASN1_OBJID);
  content.insert(content.end(), valueItem.begin(), valueItem.end());
  return BerMakeItem(content, ASN1_SEQ);
}

}  // namespace

TEST(SNMPInfo, ValuesOfEveryTypeEncodeAndDecodeBack) {
  // Text that is no number encodes as 0, and NULL drops its text. 4294967295 takes five octets,
  // since BER integers are signed and FF FF FF FF alone would be -1. In the identifier, 1.3 shares
  // one byte: 1 * 40 + 3 = 43, hexadecimal 2B.
  struct Case {
    int type;
    std::string value;
    const char* item;  // the encoded value item
  } cases[] = {
      {2, "-5", "02 01 FB"},
      {2, "300", "02 02 01 2C"},
      {2, "junk", "02 01 00"},
      {4, "abc", "04 03 61 62 63"},
      {4, "\xC3\xA9", "04 01 E9"},  // 8-bit text: U+00E9 is byte E9
      {5, "ignored", "05 00"},
      {6, "1.3.6.1.4.1", "06 05 2B 06 01 04 01"},
      {64, "10.0.0.1", "40 04 0A 00 00 01"},
      {65, "4294967295", "41 05 00 FF FF FF FF"},
      {66, "7", "42 01 07"},
      {67, "123456", "43 03 01 E2 40"},
      {68, "\x01\x02", "44 02 01 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    TSNMPInfo query;
    query.SetCommunity("public");
    query.PDUType = 0xA3;
    query.MIBAdd("1.3.6.1.2.1.1.4.0", c.value, c.type);
    TPxBytes message = query.EncodeBuf();
    TPxBytes item = Hex(c.item);
    // Guards the subtraction from end() below. The value of the only binding is the last item of
    // the message, so its bytes are the message's tail.
    ASSERT_GE(message.size(), item.size());
    EXPECT_EQ(ToHex(TPxBytes(message.end() - static_cast<long>(item.size()), message.end())),
              c.item);

    TSNMPInfo decoded;
    decoded.DecodeBuf(message);
    EXPECT_EQ(decoded.Community(), "public");
    EXPECT_EQ(decoded.PDUType, 0xA3);
    ASSERT_EQ(decoded.ValueCount(), 1);
    EXPECT_EQ(decoded.ValueOID(0), "1.3.6.1.2.1.1.4.0");
    // Name and type must survive for each row. The text could not for all of them: "junk" went out
    // as 0 and "ignored" not at all.
    EXPECT_EQ(decoded.ValueType(0), c.type);
  }
}

TEST(SNMPInfo, BindingListsAndClear) {
  TPxSNMP snmp;
  snmp.SetHost("192.0.2.1");
  snmp.SetTrapPort(1162);
  TSNMPInfo& query = snmp.Query();
  // Clear also refills the destination from the component: host and port for the query, the trap
  // port for the trap.
  query.Clear();
  EXPECT_EQ(query.Port, 161);
  EXPECT_EQ(query.Host, "192.0.2.1");
  EXPECT_EQ(query.Community(), "public");
  snmp.Trap().Clear();
  EXPECT_EQ(snmp.Trap().Port, 1162);

  query.MIBOID.Add("1.3.6.1.2.1.1.4.0");  // a name without a value line
  query.MIBAdd("1.3.6.1.2.1.1.5.0", "host", 4);
  // MIBAdd filled in the missing value before adding its own pair, so names and values still match
  // by index; the filler is an empty text of type 4.
  ASSERT_EQ(query.ValueCount(), 2);  // padded first
  EXPECT_EQ(query.Value(0), "");
  EXPECT_EQ(query.ValueType(0), 4);
  EXPECT_EQ(query.MIBGet("1.3.6.1.2.1.1.5.0"), "host");
  // An unknown name reads as empty, just like a binding with an empty value such as the padded
  // one.
  EXPECT_EQ(query.MIBGet("1.3.6.1.2.1.1.9.0"), "");
  // Later bindings move up, so index 0 now names the former second one.
  query.MIBDelete(0);
  EXPECT_EQ(query.ValueOID(0), "1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(query.ValueCount(), 1);

  // Another community clears the message; the same one keeps it.
  query.ID = 7;
  // ID serves as a marker here: it survives an unchanged community and falls back to 0 with the
  // bindings when the community changes.
  query.SetCommunity("public");
  EXPECT_EQ(query.ID, 7);
  query.SetCommunity("private");
  EXPECT_EQ(query.ID, 0);
  EXPECT_EQ(query.ValueCount(), 0);
  EXPECT_EQ(query.Community(), "private");
  // The component's community reaches all three messages.
  snmp.SetCommunity("other");
  EXPECT_EQ(snmp.Query().Community(), "other");
  EXPECT_EQ(snmp.Reply().Community(), "other");
  EXPECT_EQ(snmp.Trap().Community(), "other");
}

TEST(SNMPInfo, TrapEncodesAndDecodesBack) {
  TSNMPInfo trap;
  trap.SetCommunity("traps");
  trap.PDUType = 0xA4;
  trap.Host = "10.1.2.3";
  trap.Enterprise = "1.3.6.1.4.1.99999";
  trap.GenTrap = 6;
  trap.SpecTrap = 17;
  trap.TimeTicks = 4242;
  trap.MIBAdd("1.3.6.1.2.1.1.5.0", "box", 4);
  trap.MIBAdd("1.3.6.1.2.1.1.7.0", "72", 2);
  // The encoded message is left in Buffer, and DecodeTrap below reads its own object's Buffer, so
  // copying that field stands for the network.
  ASSERT_TRUE(trap.EncodeTrap());

  TSNMPInfo received;
  received.Buffer = trap.Buffer;
  ASSERT_TRUE(received.DecodeTrap());
  EXPECT_EQ(received.Community(), "traps");
  EXPECT_EQ(received.PDUType, 0xA4);
  EXPECT_EQ(received.Enterprise, "1.3.6.1.4.1.99999");
  // Host travels inside the trap PDU as the agent address, so it comes back without any socket.
  EXPECT_EQ(received.Host, "10.1.2.3");
  EXPECT_EQ(received.GenTrap, 6);
  EXPECT_EQ(received.SpecTrap, 17);
  EXPECT_EQ(received.TimeTicks, 4242);
  ASSERT_EQ(received.ValueCount(), 2);
  EXPECT_EQ(received.Value(0), "box");
  EXPECT_EQ(received.Value(1), "72");
  EXPECT_EQ(received.ValueType(1), 2);
}

TEST(SNMPInfo, MalformedDatagramsDecodeInBoundedTimeAndMemory) {
  TPxBytes valid = Response(SysDescr, "Linux box");
  TSNMPInfo full;
  full.DecodeBuf(valid);
  ASSERT_EQ(full.ValueCount(), 1);
  ASSERT_EQ(full.Value(0), "Linux box");

  // Ten hand-made inputs, mostly wrong lengths: a header without one, lengths beyond the data, the
  // indefinite form 80 and nested headers that each claim 127 bytes.
  std::vector<TPxBytes> inputs = {
      {},
      Hex("30"),
      Hex("30 84 7F FF FF FF"),
      Hex("30 85 01 00 00 00 00 02 01 00"),
      Hex("30 80 02 01 00"),
      Hex("30 03 02 01"),
      Hex("30 7F 30 7F 30 7F 30 7F 30 7F"),
      Hex("30 0A 02 01 00 04 00 A2 03 30 FF"),
      // A message that declares more than it holds, bindings after a cut binding header.
      Hex("30 40 02 01 00 04 06 70 75 62 6C 69 63 A2 33 02 01 00 02 01 00 02 01 00 30 28 "
          "30 84 FF FF FF FF 06 02 2B 06"),
      // Bindings that are nothing but empty SEQUENCEs.
      Hex("30 16 02 01 00 04 00 A2 0F 02 01 00 02 01 00 02 01 00 30 04 30 00 30 00"),
  };
  // Every prefix of a valid response, and every byte of it replaced by 0xFF and by 0x84.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    inputs.emplace_back(valid.begin(), valid.begin() + static_cast<long>(n));
    // FF and 84 read as a length announce 127 or 4 further length octets, and 00 makes an item
    // empty. With the prefix this adds four inputs for each of the 49 bytes of the valid response,
    // 206 in all.
    for (std::uint8_t b : {0xFF, 0x84, 0x00}) {
      TPxBytes changed = valid;
      changed[n] = b;
      inputs.push_back(changed);
    }
  }
  // Each decodes, or raises the SNMP error for a binding it cannot read; either way each binding
  // kept takes at least four bytes of the datagram.
  for (const TPxBytes& input : inputs) {
    SCOPED_TRACE(ToHex(input));
    TSNMPInfo reply;
    try {
      // Only the SNMP error is tolerated; another exception, such as one from a failed allocation,
      // ends the test.
      reply.DecodeBuf(input);
    } catch (const EPxSNMPError&) {
    }
    EXPECT_LE(static_cast<std::size_t>(reply.ValueCount()), input.size() / 4);
    TSNMPInfo trap;
    trap.Buffer = input;
    try {
      // DecodeTrap returns true whenever it does not raise, even for an empty buffer.
      EXPECT_TRUE(trap.DecodeTrap());
    } catch (const EPxSNMPError&) {
    }
    EXPECT_LE(static_cast<std::size_t>(trap.ValueCount()), input.size() / 4);
  }
  // The declared length bounds the bindings: a binding after it is not read.
  TPxBytes padded = valid;
  TPxBytes extra = Response("1.3.6.1.2.1.1.5.0", "x");
  // The first 26 bytes are everything before the binding: outer header 2, version 3, community 8,
  // PDU header 2, id and error fields 9, list header 2. So just one well-formed binding is
  // appended, behind the end that the first header declares.
  padded.insert(padded.end(), extra.begin() + 26, extra.end());
  TSNMPInfo bounded;
  bounded.DecodeBuf(padded);
  EXPECT_EQ(bounded.ValueCount(), 1);
}

TEST(SNMPClient, QuickSendSendsAGetRequestAndReadsTheResponse) {
  TestSocket agent;
  TPxSNMP snmp;
  snmp.SetPort(agent.Port());
  std::string value;
  std::thread agentThread([&] {
    std::uint16_t peerPort = 0;
    TPxBytes request = agent.Receive(peerPort);
    // The lengths add up from the inside: 0C (12) is the name's 10 bytes and the empty value's 2,
    // 0E adds a header, 19 (25) adds the three 3-byte integers, and 26 (38) adds version and
    // community. The id is 0 and the value an empty OCTET STRING.
    EXPECT_EQ(ToHex(request),
              "30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 00 02 01 00 02 01 00 30 0E "
              "30 0C 06 08 2B 06 01 02 01 01 01 00 04 00");
    agent.Send(peerPort, Response(SysDescr, "Linux box"));
  });
  bool ok = snmp.QuickSend(SysDescr, "public", "127.0.0.1", value);
  // Joined before any check, so the thread is finished with the sockets and locals it uses by
  // reference.
  agentThread.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, "Linux box");
  EXPECT_EQ(snmp.Reply().PDUType, 0xA2);
  // Taken from the datagram's sender; the response itself names no host.
  EXPECT_EQ(snmp.Reply().Host, "127.0.0.1");
  EXPECT_EQ(snmp.Reply().Port, agent.Port());
}

TEST(SNMPClient, ErrorStatusNoAnswerAndUnreachablePort) {
  TestSocket agent;
  TPxSNMP snmp;
  snmp.SetHost("127.0.0.1");
  snmp.SetPort(agent.Port());
  snmp.SetReceiveTimeout(300);
  std::thread agentThread([&] {
    std::uint16_t peerPort = 0;
    agent.Receive(peerPort);
    agent.Send(peerPort, Response(SysDescr, "", 2));
    agent.Receive(peerPort);  // the second request goes unanswered
  });
  // A text that no answer contains, so the checks show that a failed query leaves the caller's
  // variable as it was.
  std::string value = "kept";
  EXPECT_FALSE(snmp.QuickSend(SysDescr, "public", "127.0.0.1", value));
  EXPECT_EQ(snmp.Reply().ErrorStatus, 2);
  EXPECT_EQ(snmp.Reply().ErrorIndex, 1);
  EXPECT_EQ(value, "kept");
  EXPECT_FALSE(snmp.QuickSend(SysDescr, "public", "127.0.0.1", value));
  // Silence leaves no data, while the error reply above left a status and index.
  EXPECT_TRUE(snmp.Reply().Buffer.empty());
  // The join is also needed because the variable gets a new thread below: assigning to a
  // std::thread that is still joinable terminates the program.
  agentThread.join();

  // Queries leave the trap port alone: one that another program holds does not stop them.
  TestSocket trapReceiver;
  snmp.SetTrapPort(trapReceiver.Port());
  agentThread = std::thread([&] {
    std::uint16_t peerPort = 0;
    agent.Receive(peerPort);
    agent.Send(peerPort, Response(SysDescr, "up"));
  });
  EXPECT_TRUE(snmp.QuickSend(SysDescr, "public", "127.0.0.1", value));
  agentThread.join();
  EXPECT_EQ(value, "up");

  // A port nobody listens on answers "unreachable": no answer, not an error.
  std::uint16_t closed = PxTest::FreeLoopbackPort();
  snmp.SetPort(closed);
  snmp.SetReceiveTimeout(2000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(snmp.QuickSend(SysDescr, "public", "127.0.0.1", value));
  EXPECT_TRUE(snmp.Reply().Buffer.empty());
  // Well under the time-out of 2000 ms, so the client took the refusal as the end of the query and
  // did not wait it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(SNMPClient, ALateReplyOrAStrangersDatagramIsNotTheAnswer) {
  TestSocket agent;
  TestSocket stranger;
  TPxSNMP snmp;
  snmp.SetPort(agent.Port());
  snmp.SetReceiveTimeout(200);
  std::string value;
  // The first request times out; its reply arrives while nobody waits.
  EXPECT_FALSE(snmp.QuickSend(SysDescr, "public", "127.0.0.1", value));
  std::uint16_t clientPort = 0;
  ASSERT_FALSE(agent.Receive(clientPort).empty());
  agent.Send(clientPort, Response(SysDescr, "stale"));
  // Gives the stale reply time to reach the client's socket before the next query goes out. Both
  // queries have id 0, so the id cannot tell it from the right answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  snmp.SetReceiveTimeout(5000);
  std::thread agentThread([&] {
    std::uint16_t peerPort = 0;
    agent.Receive(peerPort);
    // Another socket answers first, with the agent's reply after it.
    stranger.Send(peerPort, Response(SysDescr, "forged"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    agent.Send(peerPort, Response(SysDescr, "fresh"));
  });
  EXPECT_TRUE(snmp.QuickSend(SysDescr, "public", "127.0.0.1", value));
  agentThread.join();
  EXPECT_EQ(value, "fresh");
  EXPECT_EQ(snmp.Reply().Port, agent.Port());
}

TEST(SNMPClient, TrapsSentAndReceived) {
  TPxSNMP receiver;
  receiver.SetBoundIP("127.0.0.1");
  receiver.SetTrapPort(PxTest::FreeLoopbackPort());
  receiver.SetReceiveTimeout(1);
  // Nothing yet: false, with the trap's host and port emptied.
  EXPECT_FALSE(receiver.ReceiveTrap());
  EXPECT_EQ(receiver.Trap().Host, "");
  EXPECT_EQ(receiver.Trap().Port, 0);

  TPxSNMP sender;
  sender.SetBoundIP("127.0.0.1");
  TStringList names{"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.3.0"};
  TStringList values;
  values.AddObject("box", 4);
  values.AddObject("500", 67);
  // A community other than the component's does not undo the destination.
  ASSERT_TRUE(sender.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.99999", "traps",
                                   receiver.TrapPort(), 6, 3, names, values));
  std::string host, enterprise, community;
  std::uint16_t port = 0;
  // Starts at -1 so that the 0 expected below must have been written; the sender never sets its
  // TimeTicks.
  int generic = 0, specific = 0, seconds = -1;
  TStringList gotNames, gotValues;
  receiver.SetReceiveTimeout(5000);
  ASSERT_TRUE(receiver.QuickReceiveTrap(host, enterprise, community, port, generic, specific,
                                        seconds, gotNames, gotValues));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(enterprise, "1.3.6.1.4.1.99999");
  EXPECT_EQ(community, "traps");
  // The port reported is the one the trap was sent from, not the trap port it was sent to.
  EXPECT_EQ(port, sender.Binding().Port());
  EXPECT_EQ(generic, 6);
  EXPECT_EQ(specific, 3);
  EXPECT_EQ(seconds, 0);
  ASSERT_EQ(gotNames.Count(), 2);
  EXPECT_EQ(gotNames[1], "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(gotValues[0], "box");
  EXPECT_EQ(gotValues[1], "500");
  // Each value carries its type as an int object; the assertion protects the dereference that
  // follows.
  ASSERT_NE(gotValues.ObjectAs<int>(1), nullptr);
  EXPECT_EQ(*gotValues.ObjectAs<int>(1), 67);

  // ReceiveTimeout 0 waits until a trap comes; a new TrapPort is listened on from then on.
  std::uint16_t oldPort = receiver.TrapPort();
  std::uint16_t newPort = PxTest::FreeLoopbackPort();
  receiver.SetTrapPort(newPort);
  receiver.SetReceiveTimeout(0);
  // The delay makes sure that the receiver is already waiting: if 0 meant "do not wait",
  // ReceiveTrap would return false before a trap exists. The first trap goes to the old port, so
  // reading enterprise ...1 would show that the receiver still listened there.
  std::thread late([&sender, oldPort, newPort] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sender.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.1", "public", oldPort, 1, 0, {}, {});
    sender.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.2", "public", newPort, 2, 0, {}, {});
  });
  EXPECT_TRUE(receiver.ReceiveTrap());
  late.join();
  EXPECT_EQ(receiver.Trap().Enterprise, "1.3.6.1.4.1.2");
  EXPECT_EQ(receiver.Trap().GenTrap, 2);
}

TEST(SNMPClient, OnlyAWholeGetResponseToTheRequestIsTheAnswer) {
  using namespace PxASN1Util;
  TestSocket agent;
  TPxSNMP snmp;
  snmp.SetHost("127.0.0.1");
  snmp.SetPort(agent.Port());
  // Not 0, so a reply that merely keeps the default id cannot match.
  const int id = 4242;
  const TPxBytes good =
      Message(0xA2, id, Binding(OidTextToBer(SysDescr), BerMakeItem(ToBytes("fresh"), 4)));
  TPxBytes cut = good;
  // The lengths still declare the three missing bytes.
  cut.resize(cut.size() - 3);
  // The header up to the error status, its lengths made to agree: no bindings list.
  TPxBytes noBindings = Hex("30 1E 02 01 00 04 06 70 75 62 6C 69 63 A2 11 02 02 10 92 02 01 00 "
                            "02 01 00 00 00 00 00 00 00");
  // 25 bytes remain. The outer length becomes 23 and the PDU length, at index 14, becomes 10: the
  // id takes 4 bytes and the two error fields 3 each. Every declared length is then right and only
  // the bindings list is absent.
  noBindings.resize(noBindings.size() - 6);
  noBindings[1] = static_cast<std::uint8_t>(noBindings.size() - 2);
  noBindings[14] = static_cast<std::uint8_t>(noBindings.size() - 15);
  TPxBytes text = ToBytes("hello agent");
  // Each of these must be passed over without an error. The last three are complete messages with
  // the right id, but have the wrong PDU type or a binding with a name and no value.
  const std::pair<const char*, TPxBytes> noAnswers[] = {
      {"30 00", Hex("30 00")},
      {"plain text", text},
      {"cut short", cut},
      {"cut after the error status", noBindings},
      {"another request id",
       Message(0xA2, id + 1, Binding(OidTextToBer(SysDescr), BerMakeItem(ToBytes("x"), 4)))},
      {"a SetRequest PDU",
       Message(0xA3, id, Binding(OidTextToBer(SysDescr), BerMakeItem(ToBytes("x"), 4)))},
      {"a GetRequest PDU",
       Message(0xA0, id, Binding(OidTextToBer(SysDescr), BerMakeItem(ToBytes("x"), 4)))},
      {"a binding of one item", Message(0xA2, id, BerMakeItem(BerMakeItem(OidTextToBer(SysDescr),
                                                                          ASN1_OBJID), ASN1_SEQ))},
  };
  snmp.SetReceiveTimeout(5000);
  for (const auto& [what, datagram] : noAnswers) {
    SCOPED_TRACE(what);
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // by its name.
    std::thread agentThread([&, &datagram = datagram] {
      std::uint16_t peerPort = 0;
      agent.Receive(peerPort);
      agent.Send(peerPort, datagram);  // skipped: the answer follows
      agent.Send(peerPort, good);
    });
    // Clear goes first, since it would wipe the id and binding set after it.
    snmp.Query().Clear();
    snmp.Query().PDUType = 0xA0;
    snmp.Query().ID = id;
    snmp.Query().MIBAdd(SysDescr, "", 4);
    bool ok = snmp.SendQuery();
    agentThread.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(snmp.Reply().MIBGet(SysDescr), "fresh");
    // The buffer is the good datagram byte for byte, with nothing left in it from the skipped one.
    EXPECT_EQ(snmp.Reply().Buffer, good);
  }
  // Alone, such a datagram leaves the query unanswered at the time-out.
  snmp.SetReceiveTimeout(300);
  std::thread agentThread([&] {
    std::uint16_t peerPort = 0;
    agent.Receive(peerPort);
    agent.Send(peerPort, Hex("30 00"));
  });
  auto start = std::chrono::steady_clock::now();
  // The query is still the one from the last round of the loop and is sent again as it stands.
  EXPECT_FALSE(snmp.SendQuery());
  agentThread.join();
  // The unusable datagram must not cut the wait short; 250 instead of 300 ms leaves room for timer
  // tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(snmp.Reply().Buffer.empty());

  // An answer beyond the 8 KiB of a default buffer comes whole.
  snmp.SetReceiveTimeout(5000);
  // The value alone is larger than 8 KiB, so a cut answer could not compare equal.
  const std::string longValue(20000, 'v');
  agentThread = std::thread([&] {
    std::uint16_t peerPort = 0;
    agent.Receive(peerPort);
    agent.Send(peerPort, Message(0xA2, id, Binding(OidTextToBer(SysDescr),
                                                   BerMakeItem(ToBytes(longValue), 4))));
  });
  EXPECT_TRUE(snmp.SendQuery());
  agentThread.join();
  EXPECT_EQ(snmp.Reply().MIBGet(SysDescr), longValue);
}

TEST(SNMPClient, BindingsThatCannotBeReadFailTheQuery) {
  using namespace PxASN1Util;
  TPxBytes nested = BerMakeItem(ToBytes("x"), 4);
  // 1500 levels inside each other: a decoder that followed them would go as deep as the sender
  // likes. The expected error shows that it stops at the first constructed item.
  for (int i = 0; i < 1500; ++i) nested = BerMakeItem(nested, ASN1_SEQ);
  TPxBytes tooLargeSubId = OidTextToBer("1.3.6.1.4.1");
  // Base 128 with continuation bits: 90 gives 16 * 2^28 = 2^32 and the final 01 adds 1. Kept in 32
  // bits it would wrap to 1 and pass for another name.
  for (std::uint8_t b : Hex("90 80 80 80 01")) tooLargeSubId.push_back(b);  // 2^32 + 1
  const TPxBytes sysDescr = OidTextToBer(SysDescr);
  // The number in each error text is the binding's position counted from 1. The oversized values
  // lie just past their limits or far beyond: 2^32 in five octets for INTEGER, 2^64 in nine for
  // the counter.
  struct Case {
    const char* what;
    TPxBytes bindings;
    const char* error;
  } cases[] = {
      {"100-octet INTEGER", Binding(sysDescr, BerMakeItem(TPxBytes(100, 0x01), ASN1_INT)),
       "SNMP variable binding 1 holds a number that does not fit its type"},
      {"2^32 as INTEGER", Binding(sysDescr, BerMakeItem(Hex("01 00 00 00 00"), ASN1_INT)),
       "SNMP variable binding 1 holds a number that does not fit its type"},
      {"9-octet Counter",
       Binding(sysDescr, BerMakeItem(Hex("01 00 00 00 00 00 00 00 00"), ASN1_COUNTER)),
       "SNMP variable binding 1 holds a number that does not fit its type"},
      {"sub-identifier 2^32 + 1 in the name",
       Binding(tooLargeSubId, BerMakeItem(ToBytes("x"), 4)),
       "SNMP variable binding 1 holds a number that does not fit its type"},
      {"sub-identifier 2^32 + 1 in the value, second binding",
       [&] {
         // The first binding is sound, so the error has to name binding 2.
         TPxBytes two = Binding(sysDescr, BerMakeItem(ToBytes("x"), 4));
         TPxBytes second = Binding(sysDescr, BerMakeItem(tooLargeSubId, ASN1_OBJID));
         two.insert(two.end(), second.begin(), second.end());
         return two;
       }(),
       "SNMP variable binding 2 holds a number that does not fit its type"},
      {"nested SEQUENCE as the value", Binding(sysDescr, nested),
       "SNMP variable binding 1 is malformed: a constructed item where a simple one belongs"},
  };
  TestSocket agent;
  TPxSNMP snmp;
  snmp.SetHost("127.0.0.1");
  snmp.SetPort(agent.Port());
  snmp.SetReceiveTimeout(5000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TPxBytes answer = Message(0xA2, 0, c.bindings);
    TSNMPInfo decoded;
    EXPECT_THROW(decoded.DecodeBuf(answer), EPxSNMPError);
    // At most the sound first binding of the two-binding case can have been kept.
    EXPECT_LE(decoded.ValueCount(), 1);
    std::thread agentThread([&] {
      std::uint16_t peerPort = 0;
      agent.Receive(peerPort);
      agent.Send(peerPort, answer);
    });
    std::string value = "kept";
    // Unlike the datagrams skipped in the previous test, these are whole responses to the request,
    // so the unreadable binding reaches the caller as an error instead of ending in a time-out.
    try {
      snmp.QuickSend(SysDescr, "public", "127.0.0.1", value);
      // ADD_FAILURE and not FAIL: a return from here would destroy a thread that is still
      // joinable, which terminates the program.
      ADD_FAILURE() << "no error";
    } catch (const EPxSNMPError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    agentThread.join();
    EXPECT_EQ(value, "kept");
  }
}
