#include "update/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "io/io_error.h"
#include "update/https_get.h"
#include "update/sha256.h"
#include "update/update_folder.h"

namespace hz::app {

std::atomic<std::uint64_t> DOWNLOAD_DONE{0};
std::atomic<std::uint64_t> DOWNLOAD_TOTAL{0};

namespace {

std::string system_text(int code) { return IoError::from_errno(code).text(); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The file a download of this process verified, held open (read only) so
// that its identity cannot pass to another file while it is remembered,
// with the digest it was verified against.
struct VerifiedFile {
  std::mutex lock;
  std::string path;
  std::string sha256;
  int fd = -1;
};

VerifiedFile& verified() {
  static VerifiedFile v;
  return v;
}

void remember_verified(const std::string& path, int fd, std::string sha256) {
  VerifiedFile& v = verified();
  std::lock_guard guard(v.lock);
  if (v.fd >= 0) ::close(v.fd);
  v.path = path;
  v.fd = fd;
  v.sha256 = std::move(sha256);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Writes all of `piece`; a write that a signal interrupts is repeated.
std::optional<std::string> write_fully(int fd, std::span<const std::uint8_t> piece) {
  while (!piece.empty()) {
    ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_text(errno);
    piece = piece.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// One download's working file in the update folder, and its digest,
// filled piece by piece.
class Receiver {
 public:
  explicit Receiver(std::string name) : final_(std::move(name)), working_(final_ + ".partial") {}
  ~Receiver() { close(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::optional<std::string> begin() {
    if (!digest_.ready()) return std::string("SHA-256 is not available");
    auto folder = UpdateFolder::open();
    if (!folder) return folder.error();
    folder_.emplace(std::move(*folder));
    // Removed first, then created new: a link or a file left at this name
    // is replaced, never followed or reused.
    ::unlinkat(folder_->fd(), working_.c_str(), 0);
    fd_ = ::openat(folder_->fd(), working_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return system_text(errno);
    return std::nullopt;
  }

  std::optional<std::string> take(std::span<const std::uint8_t> piece) {
    digest_.add(piece);
    if (auto failed = write_fully(fd_, piece)) return failed;
    DOWNLOAD_DONE.fetch_add(piece.size());
    return std::nullopt;
  }

  std::string digest_hex() { return digest_.hex(); }

  std::filesystem::path final_path() const { return folder_->path() / final_; }

  // Makes the written file executable by its owner, closes it and moves it
  // to the final name; gives a read-only descriptor of that file (a file
  // held open for writing could not be started), or the system's text.
  Expected<int, std::string> finish() {
    if (fd_ < 0) return unexpected(std::string("the download wrote no file"));
    if (::fchmod(fd_, 0700) != 0) return unexpected(system_text(errno));
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) return unexpected(system_text(errno));
    close();
    ::unlinkat(folder_->fd(), final_.c_str(), 0);
    if (::renameat(folder_->fd(), working_.c_str(), folder_->fd(), final_.c_str()) != 0) {
      int code = errno;
      ::close(reader);
      return unexpected(system_text(code));
    }
    // Another download of the same name may have replaced the working file
    // meanwhile; only the file written here counts as verified.
    struct stat mine, now;
    if (::fstat(reader, &mine) != 0 || ::fstatat(folder_->fd(), final_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(mine, now)) {
      ::close(reader);
      return unexpected("The download was replaced while it was being checked: " + final_path().string());
    }
    return reader;
  }

  // Deletes the working file (after a digest mismatch).
  void discard() {
    close();
    if (folder_) ::unlinkat(folder_->fd(), working_.c_str(), 0);
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string final_, working_;
  std::optional<UpdateFolder> folder_;
  int fd_ = -1;
  Sha256 digest_;
};

}  // namespace

ordered_json update_progress_json() {
  ordered_json j = ordered_json::object();
  j["done"] = DOWNLOAD_DONE.load();
  j["total"] = DOWNLOAD_TOTAL.load();
  return j;
}

std::string download_file_name(std::string_view url) {
  auto slash = url.rfind('/');
  std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  name = name.substr(0, name.find('?'));
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return "update";
  return std::string(name);
}

bool digest_matches(std::string_view hex, std::string_view given) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = given.find_first_not_of(kSpace);
  given = first == std::string_view::npos ? std::string_view() : given.substr(first);
  given = given.substr(0, given.find_last_not_of(kSpace) + 1);
  if (given.size() != hex.size()) return false;
  for (std::size_t i = 0; i < hex.size(); ++i)
    if (ascii_lower(given[i]) != ascii_lower(hex[i])) return false;
  return true;
}

Expected<std::string, std::string> fetch_update_file(const UpdateSettings& settings, const std::string& url,
                                                     const std::string& sha256, std::uint64_t size) {
  const std::string prefix = settings.prefix();
  if (!url.starts_with(prefix)) return unexpected(std::string(kUnexpectedAddress));
  DOWNLOAD_DONE.store(0);
  DOWNLOAD_TOTAL.store(size);

  Receiver receiver(download_file_name(url));
  BodyHandler handler{
      .begin = [&] { return receiver.begin(); },
      .take = [&](std::span<const std::uint8_t> piece) { return receiver.take(piece); },
  };
  auto got = https_get({url, prefix, settings.ca_bundle, settings.download_timeout, DOWNLOAD_CHUNK}, handler);
  if (!got) {
    const GetFailure& f = got.error();
    if (f.stage == GetStage::Handler) return unexpected(f.text);
    return unexpected("Download failed (" + f.text + ")");
  }

  const std::string digest = receiver.digest_hex();
  if (!digest_matches(digest, sha256)) {
    receiver.discard();
    return unexpected(std::string(kFingerprintMismatch));
  }
  auto reader = receiver.finish();
  if (!reader) return unexpected(std::move(reader).error());
  const std::string final_path = receiver.final_path().string();
  remember_verified(final_path, *reader, digest);
  return final_path;
}

bool with_verified_download(const std::string& path, const std::function<void(int, const std::string&)>& use) {
  VerifiedFile& v = verified();
  std::lock_guard guard(v.lock);
  if (v.fd < 0 || v.path != path) return false;
  struct stat held, now;
  if (::fstat(v.fd, &held) != 0 || ::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !same_file(held, now))
    return false;
  use(v.fd, v.sha256);
  return true;
}

}  // namespace hz::app
