// Shared pieces of the coder tests: the common test data helpers under the names the coder tests
// use.
#pragma once

#include "PxTestData.h"

namespace Praxo::CoderTest {

using PxTest::Bytes;
using PxTest::Fill;
using PxTest::RandomBytes;
using PxTest::StreamText;
using PxTest::Text;

}  // namespace Praxo::CoderTest
