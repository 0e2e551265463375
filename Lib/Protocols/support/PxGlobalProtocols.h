// The protocol support library's shared routines. The unit is large, so its routines are kept in
// one header per area; this header brings them all in.
#pragma once

#include "Protocols/support/PxGlobalProtocolsCharsets.h"   // charsets and text encodings
#include "Protocols/support/PxGlobalProtocolsDates.h"      // Internet dates
#include "Protocols/support/PxGlobalProtocolsHeaders.h"    // header items, parameters, media types
#include "Protocols/support/PxGlobalProtocolsMeta.h"       // the HTML meta http-equiv scanner
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"  // the media-type table
#include "Protocols/support/PxGlobalProtocolsText.h"       // strings, lists, bytes, files, hosts, clock
