// The selection step: when the program is started for one file although the
// user selected several, a PowerShell script asks the open file-manager
// windows for the whole selection that holds the clicked file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hz::app {

inline constexpr std::string_view SELECTION_PROGRAM = "powershell.exe";
// The clicked path reaches the script through this variable.
inline constexpr std::string_view SELECTION_CLICKED_VAR = "HZ_CLICKED";
inline constexpr std::string_view SELECTION_SCRIPT =
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"
    "$t = $env:HZ_CLICKED\n"
    "foreach ($w in (New-Object -ComObject Shell.Application).Windows()) {\n"
    "  try {\n"
    "    $sel = @($w.Document.SelectedItems() | ForEach-Object { $_.Path })\n"
    "    if ($sel -contains $t) { $sel; break }\n"
    "  } catch {}\n"
    "}";
// A script still running after this long is stopped and its output dropped.
inline constexpr std::chrono::seconds SELECTION_TIME_LIMIT{10};

// The paths the request ends up with: the printed selection when it has at
// least two lines and one of them is the clicked path (ASCII letters in any
// case), else the clicked path alone.
std::vector<std::string> explorer_selection(const std::string& clicked);

// The rule above on captured output (raw bytes).
std::vector<std::string> selection_from_output(const std::string& clicked, std::string_view output);

// Runs the script with SELECTION_PROGRAM from PATH: empty standard input,
// the clicked path in SELECTION_CLICKED_VAR. Its standard output, or nothing
// when it cannot start or outlives SELECTION_TIME_LIMIT. Exit status and
// error output are not looked at.
std::optional<std::string> run_selection_script(const std::string& clicked);

}  // namespace hz::app
