// Failures of the RAR layer: UnRAR's result codes with the stage of the
// failed call, and what the engine makes of them.
#pragma once

#include <cstdint>
#include <string>

#include "records.h"
#include "result.h"

namespace hz {

// UnRAR's stage of a failed call.
enum class RarStage : std::uint8_t { Open = 0, ReadHeader = 1, Process = 2 };

// UnRAR's text for a result code at a stage.
std::string rar_code_text(int code, RarStage stage);

// The engine error of a result code: damage Corrupt, an unknown format or
// encryption Unsupported, a missing password NeedPassword, a wrong one
// WrongPassword, anything else Other; Corrupt and Other carry UnRAR's text.
ArchiveError error_from_rar(int code, RarStage stage);

}  // namespace hz

namespace hz::rar {

struct RarFailure {
  int code = 21;
  RarStage stage = RarStage::Process;
  std::string text;  // when set, replaces UnRAR's text for the code
  bool cancelled = false;
  bool operator==(const RarFailure&) const = default;
};

template <class T>
using RarResult = Expected<T, RarFailure>;

// The engine error of a failure: Cancelled for a cancel, Other with the text
// where one is set, otherwise error_from_rar(code, stage).
ArchiveError rar_error(const RarFailure& f);

}  // namespace hz::rar
