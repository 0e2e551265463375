// The SNMP version 1 client (RFC 1157): requests to an agent and its responses, traps sent, and
// traps received on a second socket bound to the trap port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/PxUDPClient.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TPxSNMP;

/// A variable binding that cannot be read: a number that does not fit its type, or a
/// constructed item where a name or a simple value belongs.
PX_DECLARE_EXCEPTION(EPxSNMPError, EPxException);

/// One SNMP message: the header fields and the variable bindings as text, encoded into and
/// decoded from Buffer. Values are text in the 8-bit sense (byte b is character U+00b); each
/// line of MIBValue carries its value type (a BER tag: 2 INTEGER, 4 OCTET STRING, 5 NULL,
/// 6 OBJECT IDENTIFIER, 64 IpAddress, 65 Counter, 66 Gauge, 67 TimeTicks, 68 Opaque) as an int
/// in its object slot; a value without one counts as 4.
class TSNMPInfo {
 public:
  /// With an owner, takes its community and its Port.
  explicit TSNMPInfo(TPxSNMP* owner = nullptr);
  virtual ~TSNMPInfo();
  TSNMPInfo(const TSNMPInfo&) = delete;
  TSNMPInfo& operator=(const TSNMPInfo&) = delete;

  TPxSNMP* Owner() const { return FOwner; }
  const std::string& Community() const { return FCommunity; }
  /// A community other than the current one clears the message first.
  void SetCommunity(std::string_view value);

  /// Version 0; community, port (the owner's TrapPort for its Trap, its Port otherwise) and host
  /// from the owner, or empty, 0 and empty without one; PDU type, ID and error fields 0; no
  /// bindings.
  void Clear();

  /// Appends a binding (the value list first padded with empty lines to the name list's length).
  void MIBAdd(std::string_view mib, std::string_view value, int valueType = 4);
  void MIBDelete(int index);
  /// The value of the first binding named mib (ASCII case folded); empty when there is none.
  std::string MIBGet(std::string_view mib) const;

  std::string GetValue(int index) const;
  std::string GetValueOID(int index) const;
  int GetValueType(int index) const;
  int GetValueCount() const;
  std::string Value(int index) const { return GetValue(index); }
  std::string ValueOID(int index) const { return GetValueOID(index); }
  int ValueType(int index) const { return GetValueType(index); }
  int ValueCount() const { return GetValueCount(); }

  /// The encoded request: SEQUENCE { Version, community, PDU { ID, ErrorStatus, ErrorIndex,
  /// bindings } }.
  TPxBytes EncodeBuf();
  /// Fills the fields from an encoded response. A binding that cannot be read raises
  /// EPxSNMPError (the bindings before it are kept).
  void DecodeBuf(const TPxBytes& buffer);
  /// Builds Buffer for a trap: SEQUENCE { Version, community, PDU { Enterprise, Host as agent
  /// address, GenTrap, SpecTrap, TimeTicks, bindings } }.
  bool EncodeTrap();
  /// Fills the fields from Buffer holding a trap; raises EPxSNMPError as DecodeBuf does.
  bool DecodeTrap();

  TPxBytes Buffer;
  /// Destination of a query or trap, source of a reply; for a received trap, the agent address
  /// from its PDU.
  std::string Host;
  std::uint16_t Port = 0;
  std::string Enterprise;
  int GenTrap = 0;
  int SpecTrap = 0;
  int Version = 0;
  /// 160 GetRequest, 161 GetNextRequest, 162 GetResponse, 163 SetRequest, 164 Trap.
  int PDUType = 0;
  int TimeTicks = 0;
  int ID = 0;
  int ErrorStatus = 0;
  int ErrorIndex = 0;
  TStringList MIBOID;
  TStringList MIBValue;

 private:
  void PadValues();
  /// The bindings SEQUENCE of the current lists.
  TPxBytes EncodeBindings() const;
  /// Reads the common header and the PDU fields of a response or a trap.
  void Decode(const TPxBytes& buffer, bool trap);

  TPxSNMP* FOwner;
  std::string FCommunity;
};

class TPxSNMP : public TPxUDPClient {
 public:
  TPxSNMP();
  ~TPxSNMP() override;

  std::uint16_t TrapPort() const { return FTrapPort; }
  /// Another port closes the trap binding, so that the next ReceiveTrap binds the new one.
  void SetTrapPort(std::uint16_t value);
  const std::string& Community() const { return FCommunity; }
  /// Another community is set on Query, Reply and Trap too (each clears itself).
  void SetCommunity(std::string_view value);

  TSNMPInfo& Query() { return *FQuery; }
  TSNMPInfo& Reply() { return *FReply; }
  TSNMPInfo& Trap() { return *FTrap; }

  /// Frees the trap binding, then the client binding.
  void CloseBinding() override;

  /// Sends Query to Query.Host and Query.Port and waits ReceiveTimeout for the agent's answer in
  /// Reply. True when an answer came and its ErrorStatus is 0; false without an answer (Reply's
  /// Buffer empty) or with an error status (Reply decoded). The answer is a whole GetResponse
  /// carrying Query's ID; other datagrams are skipped while the wait lasts. An answer with a
  /// binding that cannot be read raises EPxSNMPError.
  bool SendQuery();
  /// A GetRequest of one name with the community to host; on success value is the answer's value.
  bool QuickSend(std::string_view mib, std::string_view community, std::string_view host,
                 std::string& value);
  /// Sends Trap to Trap.Host and Trap.Port.
  bool SendTrap();
  /// Waits ReceiveTimeout (-1 or 0: without limit) for a trap on TrapPort and decodes it into
  /// Trap; false when none came.
  bool ReceiveTrap();
  /// Builds Trap from the arguments (each name with the value of the same index and that value
  /// line's type) and sends it.
  bool QuickSendTrap(std::string_view host, std::string_view enterprise,
                     std::string_view community, std::uint16_t port, int generic, int specific,
                     const TStrings& names, const TStrings& values);
  /// ReceiveTrap; on success copies the trap's fields out and fills names and values (with their
  /// types); false with nothing copied otherwise.
  bool QuickReceiveTrap(std::string& host, std::string& enterprise, std::string& community,
                        std::uint16_t& port, int& generic, int& specific, int& seconds,
                        TStrings& names, TStrings& values);

 protected:
  friend class TSNMPInfo;
  /// The socket traps are received on, bound to TrapPort (on the client's BoundIP and IP
  /// version) on first need.
  TPxSocketHandle* GetTrapBinding();

 private:
  /// Fixes the client binding's peer to Query's host and port and drops datagrams that are
  /// still queued from earlier exchanges.
  void PrepareQueryBinding();

  std::string FCommunity;
  std::uint16_t FTrapPort = 162;
  std::unique_ptr<TPxSocketHandle> FTrapBinding;
  std::unique_ptr<TSNMPInfo> FQuery;
  std::unique_ptr<TSNMPInfo> FReply;
  std::unique_ptr<TSNMPInfo> FTrap;
  /// The peer the client binding is connected to.
  std::string FConnectedHost;
  std::uint16_t FConnectedPort = 0;
  bool FQueryConnected = false;
};

}  // namespace Praxo
