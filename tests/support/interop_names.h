// The short names the tests written in the engine's own namespaces (hz,
// hz::sevenz, hz::rar ...) use from the shared helpers, declared once.
#pragma once

#include <filesystem>

#include "test_support.h"

namespace hz {

namespace fs = std::filesystem;
using test::run;
using test::sh_quote;
using test::TempDir;

}  // namespace hz
