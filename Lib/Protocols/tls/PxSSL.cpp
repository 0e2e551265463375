/*
 * Routes the traffic of a TLS socket handler either through the plain socket stack or through the
 * encrypting calls, and keeps the list of available TLS implementations. FPassThrough is tested on
 * every transfer, so one connection can start in the clear and switch to TLS later. RegisterSSL
 * adds an implementation's description and its client and server classes to a registry shared by
 * the whole program.
 */
#include "Protocols/tls/PxSSL.h"

#include "rtl/PxSysUtils.h"

namespace Praxo {

TPxSSLIOHandlerSocketBase::TPxSSLIOHandlerSocketBase() = default;
TPxSSLIOHandlerSocketBase::~TPxSSLIOHandlerSocketBase() = default;

long TPxSSLIOHandlerSocketBase::ReadDataFromSource(std::span<std::uint8_t> buffer) {
  if (FPassThrough) return TPxIOHandlerStack::ReadDataFromSource(buffer);
  return RecvEnc(buffer);
}

long TPxSSLIOHandlerSocketBase::ReadDataFromSourceWithin(std::span<std::uint8_t> buffer, int ms) {
  if (FPassThrough) return TPxIOHandlerStack::ReadDataFromSourceWithin(buffer, ms);
  // Names TPxIOHandler explicitly to step over the stack's own timed read, which serves the clear
  // connection.
  return TPxIOHandler::ReadDataFromSourceWithin(buffer, ms);
}

long TPxSSLIOHandlerSocketBase::WriteDataToTarget(const TPxBytes& buffer, std::size_t offset,
                                                  std::size_t length) {
  if (FPassThrough) return TPxIOHandlerStack::WriteDataToTarget(buffer, offset, length);
  return SendEnc(buffer, offset, length);
}

std::int64_t TPxSSLIOHandlerSocketBase::SendFileToTarget(TPxBytes& head, int fileHandle,
                                                         std::int64_t count) {
  // Under TLS the file must not go out by the stack's direct route, which would bypass SendEnc.
  // The -1 is returned before head or the file is touched.
  if (!FPassThrough) return -1;
  return TPxIOHandlerStack::SendFileToTarget(head, fileHandle, count);
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerSSLBase::MakeClientIOHandler(TPxYarn*) {
  return MakeClientIOHandler();
}

TPxSSLRegEntry& TPxSSLRegistry::Add() {
  return FItems.emplace_back();
}

// Valid indexes run from 0 to Count() - 1: with two entries, -1 and 2 both raise EListError. The
// negative test must precede the cast to an unsigned type.
const TPxSSLRegEntry& TPxSSLRegistry::GetItem(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<std::size_t>(index)];
}

// Replaces an existing entry only; an index equal to Count() raises instead of appending.
void TPxSSLRegistry::SetItem(int index, const TPxSSLRegEntry& entry) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  FItems[static_cast<std::size_t>(index)] = entry;
}

namespace PxSSL {

TPxSSLRegistry& GSSLRegistry() {
  // Built on the first call, so registrations made during static initialisation find it ready in
  // whatever order they run.
  static TPxSSLRegistry registry;
  return registry;
}

void RegisterSSL(std::string productName, std::string vendor, std::string copyright,
                 std::string description, std::string url, TPxClientSSLClass clientClass,
                 TPxServerSSLClass serverClass) {
  // Entries are not compared, so registering the same product twice leaves two.
  TPxSSLRegEntry& entry = GSSLRegistry().Add();
  entry.ProductName = std::move(productName);
  entry.Vendor = std::move(vendor);
  entry.Copyright = std::move(copyright);
  entry.Description = std::move(description);
  entry.URL = std::move(url);
  entry.ClientClass = std::move(clientClass);
  entry.ServerClass = std::move(serverClass);
}

}  // namespace PxSSL
}  // namespace Praxo
