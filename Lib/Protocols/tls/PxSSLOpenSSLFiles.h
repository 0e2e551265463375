// Loading certificates, keys, PKCS#12 bundles, DH parameters and trusted roots for a TLS
// context. File names are UTF-8 paths (the system's own file names, whatever their characters).
// Each loader keeps OpenSSL's conventions: a result above 0 on success, 0 on failure with the
// reason on OpenSSL's error queue (which the context's exceptions then show); none raises.
#pragma once

#include <string>

#include "Protocols/tls/PxSSLOpenSSLHeaders.h"

namespace Praxo::PxSSLOpenSSL {

/// type: SSL_FILETYPE_PEM or SSL_FILETYPE_ASN1. Encrypted PEM keys ask the context's password
/// callback.
int UseKeyFile(SSL_CTX* context, const std::string& fileName, int type);
int UseCertFile(SSL_CTX* context, const std::string& fileName, int type);
/// The first certificate of a PEM file as the context's own, the rest as its chain.
int UseCertChainFile(SSL_CTX* context, const std::string& fileName);
/// The key, or the certificate (with the bundle's CA certificates as the chain), of a PKCS#12
/// file; the pass phrase comes from the context's password callback. A bundle with legacy
/// encryption (RC2, 3DES) is read again once with OpenSSL's legacy provider loaded.
int UsePKCS12Key(SSL_CTX* context, const std::string& fileName);
int UsePKCS12Cert(SSL_CTX* context, const std::string& fileName);
int UseDHParamsFile(SSL_CTX* context, const std::string& fileName, int type);
/// The subject names of the certificates of a PEM file, each once (nullptr on failure).
STACK_OF(X509_NAME) * ReadClientCAFile(const std::string& fileName);
/// Certificates and revocation lists of a file, and a hashed directory, into the store; 1 when
/// a file or directory was given and everything given loaded, 0 otherwise.
int StoreLoadLocations(X509_STORE* store, const std::string& fileName,
                       const std::string& directory);
int CtxLoadVerifyLocations(SSL_CTX* context, const std::string& fileName,
                           const std::string& directory);
/// The certificates (and, for the second, revocation lists) of a file into the lookup's store;
/// the count loaded, 0 on failure. An empty name gives 1 for certificates alone.
int LoadCertsFromFile(X509_LOOKUP* lookup, const std::string& fileName, int type);
int LoadCertsAndCrlsFromFile(X509_LOOKUP* lookup, const std::string& fileName, int type);

}  // namespace Praxo::PxSSLOpenSSL
