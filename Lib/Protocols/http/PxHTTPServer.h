// The HTTP server component that applications place (TPxHTTPServer, declared with its frame in
// PxCustomHTTPServer.h), and the server's event types by their own names.
#pragma once

#include "Protocols/http/PxCustomHTTPServer.h"

namespace Praxo {

/// OnCommandGet, OnCommandOther: (context, request, response).
using TPxHTTPCommandEvent = TPxCustomHTTPServer::TCommandEvent;
/// OnCommandError: (context, request, response, the exception).
using TPxHTTPCommandError = TPxCustomHTTPServer::TCommandErrorEvent;
/// OnCreatePostStream: (context, request headers, in-out stream for the body).
using TPxHTTPCreatePostStream = TPxCustomHTTPServer::TCreatePostStreamEvent;
/// OnDoneWithPostStream: (context, request, in-out whether the server frees the stream).
using TPxHTTPDoneWithPostStream = TPxCustomHTTPServer::TDoneWithPostStreamEvent;
/// OnParseAuthentication: (context, scheme, data, in-out user name and password, in-out handled).
using TPxHTTPParseAuthenticationEvent = TPxCustomHTTPServer::TParseAuthenticationEvent;
/// OnHeadersAvailable: (context, URI, headers, in-out whether to go on).
using TPxHTTPHeadersAvailableEvent = TPxCustomHTTPServer::THeadersAvailableEvent;
/// OnHeadersBlocked: (context, headers, in-out response number, text and content).
using TPxHTTPHeadersBlockedEvent = TPxCustomHTTPServer::THeadersBlockedEvent;
/// OnHeaderExpectations: (context, the Expect value, in-out whether to go on).
using TPxHTTPHeaderExpectationsEvent = TPxCustomHTTPServer::THeaderExpectationsEvent;
/// OnQuerySSLPort: (port, in-out whether it speaks TLS).
using TPxHTTPQuerySSLPortEvent = TPxCustomHTTPServer::TQuerySSLPortEvent;
/// OnCreateSession: (context, in-out the new session).
using TPxHTTPCreateSession = TPxCustomHTTPServer::TCreateSessionEvent;
/// OnInvalidSession: (context, request, response, in-out whether to go on, the unknown ID).
using TPxHTTPInvalidSessionEvent = TPxCustomHTTPServer::TInvalidSessionEvent;
/// OnSessionStart and OnSessionEnd of the server and of its session list: (the session).
using TPxHTTPSessionStartEvent = TPxHTTPCustomSessionList::TSessionEvent;
using TPxHTTPSessionEndEvent = TPxHTTPCustomSessionList::TSessionEvent;

}  // namespace Praxo
