/*
 * Turns UnRAR result codes into UnRAR's message text and into engine errors. The stage of the
 * failed call picks among a code's texts.
 */
#include "rar/rar_error.h"

namespace hz {

std::string rar_code_text(int code, RarStage stage) {
  switch (code) {
    case 10:
      return "Archive end";
    case 11:
      return "Not enough memory";
    case 12:
      // E.g. code 12 reads as a damaged archive header while opening, a damaged file header while
      // reading headers, and a CRC error while processing.
      return stage == RarStage::Open         ? "Archive header damaged"
             : stage == RarStage::ReadHeader ? "File header damaged"
                                             : "File CRC error";
    case 13:
      return "Not a RAR archive";
    case 14:
      return stage == RarStage::Open ? "Unknown encryption" : "Unknown archive format";
    case 15:
      return stage == RarStage::Process ? "Could not open next volume" : "Could not open archive";
    case 16:
      return "Could not create file";
    case 17:
      return "Could not close file";
    case 18:
      return "Read error";
    case 19:
      return "Write error";
    case 20:
      return "Archive comment was truncated to fit to buffer";
    case 22:
      return "Password for encrypted archive not specified";
    case 23:
      return "Cannot open file source for reference record";
    case 24:
      return "Wrong password was specified";
    // Unlisted codes, such as RarFailure's default 21, give this text.
    default:
      return "Unknown error";
  }
}

ArchiveError error_from_rar(int code, RarStage stage) {
  switch (code) {
    case 10:
    case 12:
    case 13:
      // Damage and non-RAR input map to Corrupt, carrying the staged text.
      return ArchiveError::corrupt(rar_code_text(code, stage));
    case 14:
      return ArchiveError::unsupported();
    case 22:
      return ArchiveError::need_password();
    case 24:
      return ArchiveError::wrong_password();
    default:
      return ArchiveError::other(rar_code_text(code, stage));
  }
}

}  // namespace hz

namespace hz::rar {

ArchiveError rar_error(const RarFailure& f) {
  // A cancel outranks any text or code, and a set text outranks the code.
  if (f.cancelled) return ArchiveError::cancelled();
  if (!f.text.empty()) return ArchiveError::other(f.text);
  return error_from_rar(f.code, f.stage);
}

}  // namespace hz::rar
