// The texts are constants of the header; this file keeps the unit's pair complete.
#include "Protocols/zlib/PxZLibConst.h"
