#pragma once
#include "testing/python.h"

namespace vantrel::crypto::testing {

using vantrel::testing::run_python;

}  // namespace vantrel::crypto::testing
