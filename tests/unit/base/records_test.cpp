/*
 * Checks the base record helpers against tables. It covers each archive format's name and
 * extension and the pairing of tar and single-stream formats, and the display text of each archive
 * error. It also covers how I/O failures are sorted into archive errors by kind and by words in
 * their text, how entry names are normalized, the clamped values of compress and extract options,
 * and lower-casing.
 */
#include "records.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace hz {
namespace {

// Each row round-trips through the name, not the extension: "tar-gz" maps back to TarGz.
TEST(ArchiveFormat, NamesExtensionsAndPairs) {
  struct Case {
    ArchiveFormat f;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {ArchiveFormat::Zip, "zip", "zip"},
      {ArchiveFormat::SevenZ, "7z", "7z"},
      {ArchiveFormat::Rar, "rar", "rar"},
      {ArchiveFormat::Tar, "tar", "tar"},
      {ArchiveFormat::TarGz, "tar-gz", "tar.gz"},
      {ArchiveFormat::TarXz, "tar-xz", "tar.xz"},
      {ArchiveFormat::TarZst, "tar-zst", "tar.zst"},
      {ArchiveFormat::TarBz2, "tar-bz2", "tar.bz2"},
      {ArchiveFormat::Gz, "gz", "gz"},
      {ArchiveFormat::Xz, "xz", "xz"},
      {ArchiveFormat::Zst, "zst", "zst"},
      {ArchiveFormat::Bz2, "bz2", "bz2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_name(c.f), c.name);
    EXPECT_EQ(format_extension(c.f), c.ext);
    EXPECT_EQ(format_from_name(c.name), c.f);
  }
  // single_of_tar drops the tar layer and tar_of_single adds it, so TarZst pairs with Zst and Bz2
  // with TarBz2.
  EXPECT_EQ(single_of_tar(ArchiveFormat::TarZst), ArchiveFormat::Zst);
  EXPECT_EQ(tar_of_single(ArchiveFormat::Bz2), ArchiveFormat::TarBz2);
  // An extension is not a name, so looking up "tar.gz" finds no format.
  EXPECT_FALSE(format_from_name("tar.gz"));
}

// The fixed variants have fixed texts. corrupt prefixes its detail even when the detail is empty,
// while io and other show their text alone, so an empty io text gives an empty message.
TEST(ArchiveError, DisplayTexts) {
  EXPECT_EQ(error_message(ArchiveError::need_password()), "This archive is password-protected");
  EXPECT_EQ(error_message(ArchiveError::wrong_password()), "Wrong password");
  EXPECT_EQ(error_message(ArchiveError::unsupported()), "Not a supported archive");
  EXPECT_EQ(error_message(ArchiveError::cancelled()), "Cancelled");
  EXPECT_EQ(error_message(ArchiveError::corrupt("x")), "The archive is damaged: x");
  EXPECT_EQ(error_message(ArchiveError::corrupt("")), "The archive is damaged: ");
  EXPECT_EQ(error_message(ArchiveError::io("")), "");
  EXPECT_EQ(error_message(ArchiveError::other("y")), "y");
}

// The rows fix the order of checks. "cancelled" wins over "password" in the same text, and the
// words match in any case. A kind with empty text gets a default wording such as "permission
// denied". errno 5 gets the system text plus "(os error 5)".
TEST(ErrorFromIo, Table) {
  struct Case {
    IoError in;
    ArchiveError out;
  };
  const Case cases[] = {
      {IoError::cancelled(), ArchiveError::cancelled()},
      {IoError::make(IoErrorKind::Other, "Operation CANCELLED by user"), ArchiveError::cancelled()},
      {IoError::make(IoErrorKind::Other, "bad Password given"), ArchiveError::wrong_password()},
      {IoError::make(IoErrorKind::Other, "cancelled: password"), ArchiveError::cancelled()},
      {IoError::make(IoErrorKind::Interrupted, "interrupted"), ArchiveError::io("interrupted")},
      {IoError{IoErrorKind::PermissionDenied, std::nullopt, ""}, ArchiveError::io("permission denied")},
      {IoError{IoErrorKind::UnexpectedEof, std::nullopt, ""}, ArchiveError::io("unexpected end of file")},
      {IoError::from_errno(5), ArchiveError::io("Input/output error (os error 5)")},
      {IoError::make(IoErrorKind::Other, "Invalid checksum"), ArchiveError::io("Invalid checksum")},
  };
  // Streaming the input text names the failing row.
  for (const auto& c : cases) EXPECT_EQ(error_from_io(c.in), c.out) << c.in.text();
}

// Io failures as the engine makes them (system errors, the decoders, the tar
// layer), with the variant and the exact text the user is shown.
TEST(IoFailures, KindAndMessage) {
  using K = ArchiveErrorKind;
  struct Case {
    IoError in;
    ArchiveErrorKind kind;
    std::string message;
  };
  // data builds InvalidData errors as decoders report them. shorter builds the UnexpectedEof error
  // for a file that shrank while being read, with the file's name inside the text.
  const auto data = [](const char* text) { return IoError::make(IoErrorKind::InvalidData, text); };
  const auto shorter = [](const std::string& name) {
    return IoError::make(IoErrorKind::UnexpectedEof, "file `" + name + "` became shorter while being archived");
  };
  const Case cases[] = {
      {IoError::cancelled(), K::Cancelled, "Cancelled"},
      {IoError::from_errno(ENOENT), K::Io, "No such file or directory (os error 2)"},
      {IoError::from_errno(EACCES), K::Io, "Permission denied (os error 13)"},
      {IoError::from_errno(ENOSPC), K::Io, "No space left on device (os error 28)"},
      {IoError::from_errno(EINTR), K::Io, "Interrupted system call (os error 4)"},
      {IoError::from_errno(ECANCELED), K::Io, "Operation canceled (os error 125)"},
      {IoError::unexpected_eof(), K::Io, "failed to fill whole buffer"},
      {IoError{IoErrorKind::OutOfMemory, std::nullopt, ""}, K::Io, "out of memory"},
      {data("Invalid checksum"), K::Io, "Invalid checksum"},
      {data("corrupt gzip stream does not have a matching checksum"), K::Io,
       "corrupt gzip stream does not have a matching checksum"},
      {data("Restored data doesn't match checksum"), K::Io, "Restored data doesn't match checksum"},
      {data("Data corruption detected"), K::Io, "Data corruption detected"},
      {data("lzma data error"), K::Io, "lzma data error"},
      {data("bzip2: invalid data"), K::Io, "bzip2: invalid data"},
      {data("incomplete deflate stream"), K::Io, "incomplete deflate stream"},
      {data("damaged tar header: Damaged tar archive"), K::Io, "damaged tar header: Damaged tar archive"},
      {data("RAR data error"), K::Io, "RAR data error"},
      {shorter("notes.txt"), K::Io, "file `notes.txt` became shorter while being archived"},
      // The words "cancelled" and "password" decide wherever they stand,
      // a file's name included.
      {shorter("Cancelled orders.txt"), K::Cancelled, "Cancelled"},
      {shorter("passwords.txt"), K::WrongPassword, "Wrong password"},
      {shorter("bad crc checksum.txt"), K::Io, "file `bad crc checksum.txt` became shorter while being archived"},
  };
  for (const auto& c : cases) {
    ArchiveError e = error_from_io(c.in);
    EXPECT_EQ(e.kind, c.kind) << c.in.text();
    EXPECT_EQ(error_message(e), c.message) << c.in.text();
  }
}

// Backslashes become slashes and every trailing slash is dropped, so "///" becomes empty. A
// leading slash, "." and ".." are kept as they stand.
TEST(NormalizeEntryName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b\\c.txt", "a/b/c.txt"}, {"dir/", "dir"},    {"dir//", "dir"}, {"/abs/x", "/abs/x"}, {"", ""}, {"///", ""},
      {"a/./../b", "a/./../b"},     {"Caps\\", "Caps"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_entry_name(in), out) << in;
}

// effective_level clamps the level into 1..9 and gives 5 when it is unset: 0 becomes 1 and 42
// becomes 9.
TEST(Options, EffectiveValues) {
  CompressOptions o;
  EXPECT_EQ(o.effective_level(), 5u);
  o.level = 0;
  EXPECT_EQ(o.effective_level(), 1u);
  o.level = 42;
  EXPECT_EQ(o.effective_level(), 9u);
  o.password = "";
  // An empty password counts as no password, here and for extract options.
  EXPECT_FALSE(o.effective_password());
  ExtractOptions e;
  e.password = "";
  EXPECT_FALSE(e.effective_password());
  // By default extraction replaces existing files and stops at the first failure.
  EXPECT_EQ(e.overwrite, OverwritePolicy::Replace);
  EXPECT_FALSE(e.keep_going);
}

// Non-ASCII letters such as "Ä" are lowered too. A byte that is not valid UTF-8 (0xFF) is kept as
// it is and not replaced, while the letter after it is still lowered.
TEST(LowerCase, Unicode) {
  EXPECT_EQ(to_lower_unicode("ÄBC.TAR.GZ"), "äbc.tar.gz");
  EXPECT_EQ(to_lower_unicode(std::string("\xff"
                                         "A")),
            std::string("\xff"
                        "a"));
}

}  // namespace
}  // namespace hz
