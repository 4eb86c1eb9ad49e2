// The failure rules of each format.
#include "read/failure_rules.h"

namespace hz {

namespace {

using K = ArchiveErrorKind;

// Each format's rules, extraction first, then test; in each: placement,
// entry {stops, ends the walk}, walk {stops, label, label while opening,
// under the last entry}, the io failure as it came, the partial file.

constexpr WalkRule kWalkEndsCall{kEveryKind, "", "", false};

// ZIP: a failed entry is recorded unless it is the cancel or a password
// failure; a name or folder that cannot be made is the entry's failure. A
// central directory that cannot be read ends an extraction; a test records
// it.
const FailureRules kZip{
    {PlacementFailure::OfTheEntry, {kCancelOrPassword, false}, kWalkEndsCall, AsItCame::Ignored, PartialFile::Removed},
    {PlacementFailure::OfTheEntry,
     {kCancelOrPassword, false},
     {kCancelOnly, "", "(archive index)", false},
     AsItCame::Ignored,
     PartialFile::Removed},
};

// 7z: entries are decoded block by block, so only the cancel stops at an
// entry (the walker's AES rule may end the call too); a name or folder that
// cannot be made ends the walk as damage would. Extraction records the
// decoder's own text.
const FailureRules kSevenZ{
    {PlacementFailure::EndsWalk,
     {kCancelOnly, false},
     {KindSet::all_but({K::Corrupt, K::Io, K::Other}), "(rest of archive)", "", false},
     AsItCame::Text,
     PartialFile::Removed},
    {PlacementFailure::EndsWalk,
     {kCancelOnly, false},
     {kCancelOrPassword, "(archive)", "(archive header)", false},
     AsItCame::Ignored,
     PartialFile::Removed},
};

// RAR: after a failed extraction or test the layer's handle may be spent,
// so one failure ends the walk. Extraction goes on past damage only. The
// layer removes what it could not finish itself.
const FailureRules kRar{
    {PlacementFailure::EndsCall,
     {KindSet::all_but({K::Corrupt}), true},
     kWalkEndsCall,
     AsItCame::Ignored,
     PartialFile::Kept},
    {PlacementFailure::EndsCall,
     {kCancelOrPassword, true},
     {kNoKind, "(archive header)", "(archive header)", false},
     AsItCame::Ignored,
     PartialFile::Kept},
};

// tar: a failure of the stream ends the reader. Extraction goes on after
// any failure but the cancel and records the io failure's own text, the
// rest of the archive under one label; a test ends at the first failure,
// recording a stream failure under the entry whose header was read last.
const FailureRules kTar{
    {PlacementFailure::EndsCall,
     {kCancelOnly, false},
     {kCancelOnly, "(rest of archive)", "", false},
     AsItCame::KindAndText,
     PartialFile::Kept},
    {PlacementFailure::EndsCall,
     {kCancelOnly, true},
     {kCancelOnly, "", "", true},
     AsItCame::Ignored,
     PartialFile::Kept},
};

// Single-file archives: the write is the only io step of extraction; its
// failure is recorded with its own text and keeps the bytes decoded up to
// it under keep_going.
const FailureRules kStream{
    {PlacementFailure::EndsCall,
     {kCancelOnly, false},
     kWalkEndsCall,
     AsItCame::KindAndText,
     PartialFile::KeptUnderKeepGoing},
    {PlacementFailure::EndsCall, {kCancelOnly, false}, kWalkEndsCall, AsItCame::Ignored, PartialFile::Removed},
};

// The kind the rules decide on.
ArchiveErrorKind kind_of(const OperationRules& rules, const ArchiveError& error, const FailureFacts& facts) {
  if (rules.as_it_came == AsItCame::KindAndText && facts.as_it_came)
    return facts.as_it_came->is_cancel() ? K::Cancelled : K::Io;
  return error.kind;
}

}  // namespace

const FailureRules& failure_rules(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::Zip:
      return kZip;
    case ArchiveFormat::SevenZ:
      return kSevenZ;
    case ArchiveFormat::Rar:
      return kRar;
    default:
      return is_tar_family(format) ? kTar : kStream;
  }
}

bool entry_failure_stops(const OperationRules& rules, const ArchiveError& error, const FailureFacts& facts) {
  return rules.entry.stops.has(kind_of(rules, error, facts));
}

std::optional<std::string> walk_failure_label(const OperationRules& rules, const ArchiveError& error,
                                              const FailureFacts& facts) {
  if (rules.walk.stops.has(kind_of(rules, error, facts))) return std::nullopt;
  if (rules.walk.under_last_entry) return std::string(facts.last_label);
  std::string_view label = facts.opening_failed ? rules.walk.label_opening : rules.walk.label;
  if (label.empty()) return std::nullopt;
  return std::string(label);
}

std::string recorded_text(const OperationRules& rules, const ArchiveError& error, const FailureFacts& facts) {
  if (rules.as_it_came != AsItCame::Ignored && facts.as_it_came) return facts.as_it_came->text();
  return error_message(error);
}

bool keeps_partial(const OperationRules& rules, bool keep_going, const FailureFacts& facts) {
  switch (rules.partial) {
    case PartialFile::Removed:
      return false;
    case PartialFile::Kept:
      return true;
    case PartialFile::KeptUnderKeepGoing:
      return keep_going && facts.as_it_came && !facts.as_it_came->is_cancel();
  }
  return false;
}

}  // namespace hz
