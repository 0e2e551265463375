// The message texts of the TLS components: their errors, and the types of the extended status
// event of an OpenSSL info callback.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsOpenSSL {

/// Errors
inline constexpr TPxResourceString RSOSSLCouldNotLoadSSLLibrary{"RSOSSLCouldNotLoadSSLLibrary",
                                                                "Could not load SSL library."};
inline constexpr TPxResourceString RSOSSLModeNotSet{"RSOSSLModeNotSet", "Mode has not been set."};
// TPxExplicitTLSClient::TLSHandshake raises this when input is still unread after the start-TLS
// command was accepted. The text travels in the inner exception of EPxTLSClientTLSHandShakeFailed,
// whose own message is only the general "SSL negotiation failed."
inline constexpr TPxResourceString RSOSSLClearTextBeforeHandshake{
    "RSOSSLClearTextBeforeHandshake", "Data arrived in the clear before the TLS handshake."};
// In OpenSSL the method is chosen first and the context is created from it, so this failure comes
// before any context exists.
inline constexpr TPxResourceString RSOSSLGetMethodError{"RSOSSLGetMethodError",
                                                        "Error getting SSL method."};
inline constexpr TPxResourceString RSOSSLCreatingContextError{"RSOSSLCreatingContextError",
                                                              "Error creating SSL context."};
inline constexpr TPxResourceString RSOSSLLoadingRootCertError{"RSOSSLLoadingRootCertError",
                                                              "Could not load root certificate."};
inline constexpr TPxResourceString RSOSSLLoadingCertError{"RSOSSLLoadingCertError",
                                                          "Could not load certificate."};
// The hint about the password is there because an encrypted private key cannot be read with a
// wrong one.
inline constexpr TPxResourceString RSOSSLLoadingKeyError{"RSOSSLLoadingKeyError",
                                                         "Could not load key, check password."};
inline constexpr TPxResourceString RSOSSLLoadingDHParamsError{"RSOSSLLoadingDHParamsError",
                                                              "Could not load DH Parameters."};
// OpenSSL rejects a cipher list when not one cipher in it can be selected.
inline constexpr TPxResourceString RSOSSLSettingCipherError{"RSOSSLSettingCipherError",
                                                            "SetCipher failed."};
inline constexpr TPxResourceString RSOSSLCreatingSessionError{"RSOSSLCreatingSessionError",
                                                              "Error creating SSL session."};
inline constexpr TPxResourceString RSOSSLDataBindingError{"RSOSSLDataBindingError",
                                                          "Error binding data to SSL socket."};
// Concerns tying the socket's descriptor to the SSL object, which has to succeed before a
// handshake can use that socket.
inline constexpr TPxResourceString RSOSSLFDSetError{"RSOSSLFDSetError",
                                                    "Error setting File Descriptor for SSL"};
// Connect is the client side of the handshake and accept, below, the server side; the status types
// further down are split the same way.
inline constexpr TPxResourceString RSOSSLConnectError{"RSOSSLConnectError",
                                                      "Error connecting with SSL."};
inline constexpr TPxResourceString RSOSSLAcceptError{"RSOSSLAcceptError",
                                                     "Error accepting connection with SSL."};
// Takes one string, set in quotes: "Connect Loop" gives SSL status: "Connect Loop".
inline constexpr TPxResourceString RSOSSLStatusString{"RSOSSLStatusString", "SSL status: \"%s\""};

/// Types of the extended status event (OnStatusInfoEx)
inline constexpr TPxResourceString RSOSSLHandshakeStart{"RSOSSLHandshakeStart", "Handshake Start"};
inline constexpr TPxResourceString RSOSSLHandshakeDone{"RSOSSLHandshakeDone", "Handshake Done"};
// In OpenSSL's info callback, a loop event reports a state change inside a handshake that is still
// running.
inline constexpr TPxResourceString RSOSSLConnectLoop{"RSOSSLConnectLoop", "Connect Loop"};
// The suffix keeps this short event label apart from RSOSSLConnectError, the full error sentence
// above; both live in one namespace, so they cannot share a name.
inline constexpr TPxResourceString RSOSSLConnectErrorStatus{"RSOSSLConnectErrorStatus",
                                                            "Connect Error"};
inline constexpr TPxResourceString RSOSSLConnectFailed{"RSOSSLConnectFailed", "Connect Failed"};
// OpenSSL's exit event comes with a return value: 0 means the handshake failed, a negative value
// an error or a call that has to be repeated.
inline constexpr TPxResourceString RSOSSLConnectExit{"RSOSSLConnectExit", "Connect Exit"};
inline constexpr TPxResourceString RSOSSLAcceptLoop{"RSOSSLAcceptLoop", "Accept Loop"};
// Has its suffix for the same reason as the connect label: RSOSSLAcceptError is already taken by
// an error message.
inline constexpr TPxResourceString RSOSSLAcceptErrorStatus{"RSOSSLAcceptErrorStatus",
                                                           "Accept Error"};
inline constexpr TPxResourceString RSOSSLAcceptFailed{"RSOSSLAcceptFailed", "Accept Failed"};
inline constexpr TPxResourceString RSOSSLAcceptExit{"RSOSSLAcceptExit", "Accept Exit"};
// The three alert texts each need one string in front. This one names no direction; of the next
// two, read is an alert received from the peer and write is one sent to it.
inline constexpr TPxResourceString RSOSSLAlert{"RSOSSLAlert", "%s Alert"};
inline constexpr TPxResourceString RSOSSLReadAlert{"RSOSSLReadAlert", "%s Read Alert"};
inline constexpr TPxResourceString RSOSSLWriteAlert{"RSOSSLWriteAlert", "%s Write Alert"};

}  // namespace Praxo::PxResourceStringsOpenSSL
