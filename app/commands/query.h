// The archive query commands: listing, preview, smart destinations and the
// proposed archive name. Each reads its arguments and answers on the call.
#pragma once

#include <cstdint>
#include <string>

#include "commands/call.h"

namespace hz::app {

// The largest entry preview_entry asks the engine for.
inline constexpr std::uint64_t MAX_PREVIEW_BYTES = 209'715'200;

// The three folders an extraction can go to.
struct Destinations {
  std::string here;
  std::string folder;
  std::string smart;
};

// Destinations for an archive at `archive_path` whose entries are `listing`'s.
Destinations destinations_for(const std::string& archive_path, const Listing& listing);
json destinations_json(const Destinations& d);

void list_archive(CommandCall& call);
void preview_entry(CommandCall& call);
void smart_destination(CommandCall& call);
void suggest_archive_name(CommandCall& call);
void detect_format(CommandCall& call);

}  // namespace hz::app
