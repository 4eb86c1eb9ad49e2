// What a failure does during extraction and test, per format, as data: one
// FailureRules value per format, read by the operations (operations.cpp).
//
// Three failures are told apart: placing an extracted entry (making its
// folder, finding its name), one entry's data, and the walk between entries
// (reading the next header, or the archive's index). Each either ends the
// call or is recorded, under keep_going and in a test, with a label and a
// text. What the rules read beyond the failure's kind (the io failure as it
// came, whether the archive's index failed to open, the last entry's label)
// the walker tells through FailureFacts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "records.h"

namespace hz {

// A set of failure kinds.
class KindSet {
 public:
  constexpr KindSet() = default;
  constexpr KindSet(std::initializer_list<ArchiveErrorKind> kinds) {
    for (ArchiveErrorKind k : kinds) bits_ |= bit(k);
  }
  static constexpr KindSet all_but(std::initializer_list<ArchiveErrorKind> kinds) {
    KindSet s{};
    s.bits_ = 0xFF;
    for (ArchiveErrorKind k : kinds) s.bits_ &= std::uint8_t(~bit(k));
    return s;
  }
  constexpr bool has(ArchiveErrorKind k) const { return (bits_ & bit(k)) != 0; }

 private:
  static constexpr std::uint8_t bit(ArchiveErrorKind k) { return std::uint8_t(1u << unsigned(k)); }
  std::uint8_t bits_ = 0;
};

// The cancel and a missing or wrong password: they end every call unless a
// format says otherwise.
inline constexpr KindSet kCancelOrPassword = {ArchiveErrorKind::Cancelled, ArchiveErrorKind::NeedPassword,
                                              ArchiveErrorKind::WrongPassword};
inline constexpr KindSet kCancelOnly = {ArchiveErrorKind::Cancelled};
inline constexpr KindSet kEveryKind = KindSet::all_but({});
inline constexpr KindSet kNoKind = {};

// Where a failure to place an extracted entry goes: to the entry's failures,
// to the walk's (which ends it), or straight to the caller.
enum class PlacementFailure : std::uint8_t { OfTheEntry, EndsWalk, EndsCall };

// What a failed extracted file leaves behind.
enum class PartialFile : std::uint8_t {
  Removed,
  Kept,                // the format's own writer has removed what it must
  KeptUnderKeepGoing,  // kept under keep_going unless the failure as it came is the cancel
};

// A failure of one entry's data.
struct EntryRule {
  KindSet stops;           // kinds that end the call
  bool ends_walk = false;  // a recorded failure also ends the walk
};

// A failure of the walk between entries: the kinds in `stops` end the call;
// the others are recorded under `label`, or under `label_opening` when the
// archive's index or header failed to open. An empty label ends the call.
struct WalkRule {
  KindSet stops;
  std::string_view label;
  std::string_view label_opening;
  bool under_last_entry = false;  // the label is the last entry's label
};

// Where the walker kept the io failure as it came, what of it counts.
enum class AsItCame : std::uint8_t {
  Ignored,      // the converted failure decides and is recorded
  Text,         // its own text is recorded
  KindAndText,  // and whether it is the cancel decides, not its conversion
};

// The rules of one operation (extraction or test).
struct OperationRules {
  PlacementFailure placement = PlacementFailure::EndsCall;
  EntryRule entry;
  WalkRule walk;
  AsItCame as_it_came = AsItCame::Ignored;
  PartialFile partial = PartialFile::Removed;
};

struct FailureRules {
  OperationRules extract;
  OperationRules test;
};

// The rules of a format.
const FailureRules& failure_rules(ArchiveFormat format);

// What a walker knows of a failure beyond its kind.
struct FailureFacts {
  const IoError* as_it_came = nullptr;  // the io failure of the current entry or of the last next()
  bool opening_failed = false;          // the archive's index or header failed to open
  std::string_view last_label;          // of the entry whose header was read last
};

// Whether a failure of one entry's data ends the call.
bool entry_failure_stops(const OperationRules& rules, const ArchiveError& error, const FailureFacts& facts);

// The label a failure of the walk is recorded under, or none when it ends
// the call.
std::optional<std::string> walk_failure_label(const OperationRules& rules, const ArchiveError& error,
                                              const FailureFacts& facts);

// The text a recorded failure carries.
std::string recorded_text(const OperationRules& rules, const ArchiveError& error, const FailureFacts& facts);

// Whether the file whose writing failed stays where it is.
bool keeps_partial(const OperationRules& rules, bool keep_going, const FailureFacts& facts);

}  // namespace hz
