// The parser lives with the other small systems' parsers.
#pragma once

#include "Protocols/ftp/listing/PxFTPListParseSmallSystems.h"
