#include "update/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "io/file.h"
#include "update/https_get.h"

namespace hz::app {

std::atomic<std::uint64_t> DOWNLOAD_DONE{0};
std::atomic<std::uint64_t> DOWNLOAD_TOTAL{0};

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string system_text(int code) { return IoError::from_errno(code).text(); }

std::string hex_of(const unsigned char* bytes, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The file a download of this process verified, held open (read only) so
// that its identity cannot pass to another file while it is remembered.
struct VerifiedFile {
  std::mutex lock;
  std::string path;
  int fd = -1;
};

VerifiedFile& verified() {
  static VerifiedFile v;
  return v;
}

void remember_verified(const std::string& path, int fd) {
  VerifiedFile& v = verified();
  std::lock_guard guard(v.lock);
  if (v.fd >= 0) ::close(v.fd);
  v.path = path;
  v.fd = fd;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// One download's working file and digest, filled piece by piece.
class Receiver {
 public:
  explicit Receiver(std::filesystem::path working) : working_(std::move(working)), digest_(EVP_MD_CTX_new()) {}

  std::optional<std::string> begin() {
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1)
      return std::string("SHA-256 is not available");
    // Removed first, then created new: a link planted at this name is
    // replaced, never followed.
    ::unlink(working_.c_str());
    auto file = FileWriter::create(working_, CreateMode::CreateNew);
    if (!file) return file.error().text();
    file_ = std::move(*file);
    return std::nullopt;
  }

  std::optional<std::string> take(std::span<const std::uint8_t> piece) {
    EVP_DigestUpdate(digest_.get(), piece.data(), piece.size());
    if (auto written = write_all(*file_, piece); !written) return written.error().text();
    DOWNLOAD_DONE.fetch_add(piece.size());
    return std::nullopt;
  }

  // The digest of everything taken, in lower-case hexadecimal.
  std::string digest_hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(digest_.get(), md, &len);
    return hex_of(md, len);
  }

  // Makes the written file executable by its owner and closes it; gives a
  // read-only descriptor of the same file (a file held open for writing
  // could not be started), or the system's text.
  Expected<int, std::string> seal() {
    if (!file_) return unexpected(std::string("the download wrote no file"));
    if (::fchmod(file_->fd(), 0700) != 0) return unexpected(system_text(errno));
    std::string self = "/proc/self/fd/" + std::to_string(file_->fd());
    int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) return unexpected(system_text(errno));
    file_.reset();
    return reader;
  }

  void close() { file_.reset(); }

 private:
  std::filesystem::path working_;
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
  std::unique_ptr<FileWriter> file_;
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

  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return unexpected(system_text(ec.value()));
  const std::string name = download_file_name(url);
  const std::filesystem::path final_path = folder / name;
  const std::filesystem::path working = folder / (name + ".partial");

  Receiver receiver(working);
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

  if (!digest_matches(receiver.digest_hex(), sha256)) {
    receiver.close();
    ::unlink(working.c_str());
    return unexpected(std::string(kFingerprintMismatch));
  }
  auto sealed = receiver.seal();
  if (!sealed) return unexpected(std::move(sealed).error());
  const int fd = *sealed;
  ::unlink(final_path.c_str());
  if (::rename(working.c_str(), final_path.c_str()) != 0) {
    int code = errno;
    ::close(fd);
    return unexpected(system_text(code));
  }

  // Another download of the same name may have replaced the working file
  // meanwhile; only the file written here counts as verified.
  struct stat mine, now;
  if (::fstat(fd, &mine) != 0 || ::lstat(final_path.c_str(), &now) != 0 || !same_file(mine, now)) {
    ::close(fd);
    return unexpected("The download was replaced while it was being checked: " + final_path.string());
  }
  remember_verified(final_path.string(), fd);
  return final_path.string();
}

bool is_verified_download(const std::string& path) {
  VerifiedFile& v = verified();
  std::lock_guard guard(v.lock);
  if (v.fd < 0 || v.path != path) return false;
  struct stat held, now;
  return ::fstat(v.fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && same_file(held, now);
}

}  // namespace hz::app
