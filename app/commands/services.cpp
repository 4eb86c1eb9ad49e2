/*
 * Answers the front end's folder, path and platform commands. list_dir reads one folder through
 * read_dir_items, which stats each visible entry without following links and orders folders before
 * files by lower_name keys. path_info runs path_facts on each path and sums a folder's contents
 * with an iterative walk. platform_info reports build facts, the home folder and the thread count.
 * Each handler takes its arguments from the CommandCall, answers with a refusal when they are
 * missing or wrong, and otherwise replies once with JSON text.
 */
#include "commands/services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "commands/command_error.h"
#include "commands/paths.h"
#include "utf8.h"

namespace hz::app {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// True only for "." and ".."; names such as "..x" or ".hidden" are not matched.
bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// The code point at `i` and its length, read by the shape of UTF-8 (as
// lower-casing reads it); 0xFFFD and one byte for a bad one.
char32_t decode_at(const std::string& s, std::size_t i, std::size_t& len) {
  Utf8Step step = decode_utf8(std::string_view(s).substr(i), Utf8Rule::Shape);
  len = step.valid ? step.length : 1;
  return step.valid ? step.code_point : 0xFFFD;
}

// The replacement character that decode_at returns for bad bytes never counts as a letter, so a
// broken byte next to a sigma cannot make it final.
bool is_cased_letter(char32_t c) { return c != 0xFFFD && is_letter(c); }

// Sums the sizes of all non-directory entries under root, using an explicit stack instead of
// recursion so a deep tree cannot exhaust the call stack. Links are measured as themselves and
// never followed, so a link loop cannot repeat. Folders that cannot be opened and entries that
// cannot be stat'ed add nothing.
std::uint64_t walk_size(const std::string& root) {
  std::uint64_t total = 0;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) continue;
    // Entries are stat'ed relative to the open folder's descriptor, so the name needs no joining
    // with the folder path.
    int fd = ::dirfd(dir.get());
    while (dirent* e = ::readdir(dir.get())) {
      if (is_dot_or_dotdot(e->d_name)) continue;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode))
        stack.push_back(join_text(folder, e->d_name));
      else
        total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

}  // namespace

// Names without a capital sigma go straight to to_lower_unicode. Otherwise the text between sigmas
// is lowered in runs, and each sigma is chosen by its neighbours. For "ΟΔΟΣ" the sigma follows a
// letter and ends the name, giving final ς. For "ΣΑ" nothing precedes it, giving σ.
std::string lower_name(const std::string& name) {
  // Capital sigma (U+03A3) is the one letter whose lower case depends on
  // its neighbours: it ends a word when a letter comes before it and none
  // after it.
  static const std::string kSigma = "\xCE\xA3";
  if (name.find(kSigma) == std::string::npos) return to_lower_unicode(name);
  std::string out;
  std::size_t start = 0;
  char32_t previous = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len;
    char32_t c = decode_at(name, i, len);
    if (c == 0x03A3) {
      out += to_lower_unicode(std::string_view(name).substr(start, i - start));
      std::size_t next_len;
      // Only the one code point right after the sigma is checked; the end of the string counts as
      // no letter.
      bool letter_after = i + len < name.size() && is_cased_letter(decode_at(name, i + len, next_len));
      out += is_cased_letter(previous) && !letter_after ? "\xCF\x82" : "\xCF\x83";
      // The next run starts past the sigma's own bytes, since they were already written above.
      start = i + len;
    }
    previous = c;
    i += len;
  }
  out += to_lower_unicode(std::string_view(name).substr(start));
  return out;
}

// Hidden entries are skipped. Entries that cannot be stat'ed are dropped rather than failing the
// listing; only a folder that cannot be opened fails.
ArchiveResult<std::vector<DirItem>> read_dir_items(const std::string& path) {
  DirHandle dir(::opendir(path.c_str()));
  if (!dir) return unexpected(error_from_io(IoError::from_errno(errno)));
  int fd = ::dirfd(dir.get());
  // A separator is added only when the path lacks a trailing one, so "/tmp" and "/tmp/" both give
  // "/tmp/a".
  std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  std::vector<DirItem> items;
  while (dirent* e = ::readdir(dir.get())) {
    if (e->d_name[0] == '.') continue;  // hidden names, "." and ".." among them
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirItem item;
    item.name = e->d_name;
    item.path = prefix + item.name;
    item.is_dir = S_ISDIR(st.st_mode);
    item.size = item.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    // Times before 1970 are clamped to 0, so the unsigned field never wraps.
    item.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    items.push_back(std::move(item));
  }
  // Each lower-cased key is computed once per item, not inside the comparator. Folders sort first,
  // then names in byte order of their lowered form; stable_sort keeps read order for equal keys.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(lower_name(items[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool da = items[a.second].is_dir, db = items[b.second].is_dir;
    if (da != db) return da;
    return a.first < b.first;
  });
  std::vector<DirItem> sorted;
  sorted.reserve(items.size());
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  return sorted;
}

ordered_json dir_item_json(const DirItem& item) {
  ordered_json j = ordered_json::object();
  j["name"] = item.name;
  j["path"] = item.path;
  j["is_dir"] = item.is_dir;
  j["size"] = item.size;
  j["modified"] = item.modified;
  return j;
}

// Uses stat, so unlike the listing, a link is followed to its target. A path that stat fails on
// reports exists false with size 0. A folder's size is the total walked beneath it.
PathFacts path_facts(const std::string& path) {
  PathFacts facts;
  facts.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return facts;
  facts.exists = true;
  if (S_ISDIR(st.st_mode)) {
    facts.is_dir = true;
    facts.size = walk_size(path);
  } else {
    facts.size = static_cast<std::uint64_t>(st.st_size);
  }
  return facts;
}

json path_facts_json(const PathFacts& f) {
  json j = json::object();
  j["path"] = f.path;
  j["exists"] = f.exists;
  j["is_dir"] = f.is_dir;
  j["size"] = f.size;
  return j;
}

json platform_info_json() {
  std::string home;
  // HOME is preferred. A variable whose bytes are not valid UTF-8 is skipped, so the JSON text
  // stays encodable. With neither variable usable, home is empty.
  if (const char* h = std::getenv("HOME"); h && is_valid_utf8(h, Utf8Rule::Shape)) {
    home = h;
  } else if (const char* u = std::getenv("USERPROFILE"); u && is_valid_utf8(u, Utf8Rule::Shape)) {
    home = u;
  }
  unsigned threads = std::thread::hardware_concurrency();
  json j = json::object();
  j["build"] = BUILD_NUMBER;
  j["home"] = home;
  j["os"] = "linux";
  j["storage_root"] = "";
  // hardware_concurrency returns 0 when the count is unknown; 1 is reported then.
  j["threads"] = threads == 0 ? 1u : threads;
  j["version"] = APP_VERSION;
  return j;
}

void list_dir(CommandCall& call) {
  auto path = arg_text(call, "path");
  if (!path) return reply_refusal(call, path.error());
  auto items = read_dir_items(*path);
  // A folder that cannot be opened answers as a failure carrying the serialized command error, not
  // as a refusal.
  if (!items) return call.reply(Answer::failure(serialize_command_error(to_command_error(std::move(items).error()))));
  ordered_json out = ordered_json::array();
  for (const auto& item : *items) out.push_back(dir_item_json(item));
  call.reply(Answer::ok(to_text(out)));
}

void path_info(CommandCall& call) {
  auto paths = arg_text_list(call, "paths");
  if (!paths) return reply_refusal(call, paths.error());
  json out = json::array();
  // Every listed path gets an entry, in order. A missing path reports exists false instead of
  // failing the call.
  for (const auto& p : *paths) out.push_back(path_facts_json(path_facts(p)));
  call.reply(Answer::ok(to_text(out)));
}

void platform_info(CommandCall& call) { call.reply(Answer::ok(to_text(platform_info_json()))); }

void install_finder_actions(CommandCall& call) {
  // Quick actions exist on another platform only; the flag is still required.
  auto remove = arg_flag(call, "remove");
  if (!remove) return reply_refusal(call, remove.error());
  // The flag is parsed only so that a missing or wrong one is refused. With a valid flag the
  // answer is "0" either way.
  call.reply(Answer::ok("0"));
}

}  // namespace hz::app
