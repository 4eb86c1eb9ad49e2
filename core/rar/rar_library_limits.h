// What libarchive's RAR readers give up on as beyond them, told from the
// archive's own headers before libarchive is given an entry: such an entry
// answers code 14 (Unsupported) at once, so that a failure libarchive
// reports afterwards is always about the bytes it was given.
//
// libarchive reads every header from the start of the archive up to the
// entry it decodes, so a header it stops at keeps it from that entry and
// every one after.
#pragma once

#include "rar/rar_blocks.h"

namespace hz::rar {

// Whether libarchive stops at this header (main, file or service): RAR 4
// solid files; RAR 5 main-header records other than the locator, files of
// unknown size, host systems other than Windows and Unix, dictionaries over
// 64 MiB.
bool library_stops_at(RarVersion version, const Block& b);

// Whether libarchive decodes the data of a file whose header it reached:
// RAR 4 stored data only (it knows no compression but RAR 3.x/4.x, which
// our own decoder reads); RAR 5 stored data and methods 1 to 5 of the
// RAR 5.0 algorithm.
bool library_decodes(RarVersion version, const FileFields& f);

}  // namespace hz::rar
