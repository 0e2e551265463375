// The protocol support library's shared routines. The unit is large, so its routines are kept in
// one header per area; this header brings them all in.
#pragma once

#include "Protocols/PxGlobalProtocolsCharsets.h"   // charsets and text encodings
#include "Protocols/PxGlobalProtocolsDates.h"      // Internet dates
#include "Protocols/PxGlobalProtocolsHeaders.h"    // header items, parameters, media types
#include "Protocols/PxGlobalProtocolsMeta.h"       // the HTML meta http-equiv scanner
#include "Protocols/PxGlobalProtocolsMimeTable.h"  // the media-type table
#include "Protocols/PxGlobalProtocolsText.h"       // strings, lists, bytes, files, hosts, clock
