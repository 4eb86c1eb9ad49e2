// The names and texts the window shell shares with the page and the tests:
// its scheme, its commands, its events, its failure texts and its test
// switches.
#pragma once

#include <array>
#include <string_view>

namespace hz::shell {

// The page's origin: the embedded files and the command bridge.
inline constexpr std::string_view SCHEME = "hz";
inline constexpr std::string_view HOST = "app";
inline constexpr std::string_view ORIGIN = "hz://app";
inline constexpr std::string_view ORIGIN_PREFIX = "hz://app/";
inline constexpr std::string_view BRIDGE_PREFIX = "/ipc/";

// The page's background colours (style.css, --bg of the light and the dark
// palette), shown by the web view until the page paints.
inline constexpr std::string_view PAGE_BACKGROUND_LIGHT = "#f6f5f3";
inline constexpr std::string_view PAGE_BACKGROUND_DARK = "#151413";

// The shell's own commands; every name under this prefix belongs to it.
inline constexpr std::string_view SHELL_PREFIX = "shell.";
inline constexpr std::string_view CMD_DIALOG_OPEN = "shell.dialog.open";
inline constexpr std::string_view CMD_DIALOG_SAVE = "shell.dialog.save";
inline constexpr std::string_view CMD_DIALOG_MESSAGE = "shell.dialog.message";
inline constexpr std::string_view CMD_OPEN_PATH = "shell.opener.open_path";
inline constexpr std::string_view CMD_OPEN_URL = "shell.opener.open_url";
inline constexpr std::string_view CMD_REVEAL = "shell.opener.reveal";
inline constexpr std::string_view CMD_SET_TITLE = "shell.window.set_title";
inline constexpr std::string_view CMD_EVENT_LISTEN = "shell.event.listen";

// Events of the web view's drag and drop.
inline constexpr std::string_view EVENT_DRAG_ENTER = "drag-enter";
inline constexpr std::string_view EVENT_DRAG_OVER = "drag-over";
inline constexpr std::string_view EVENT_DRAG_DROP = "drag-drop";
inline constexpr std::string_view EVENT_DRAG_LEAVE = "drag-leave";

// Failure texts of the bridge.
inline constexpr std::string_view FAIL_UNKNOWN_COMMAND = "unknown command: ";
inline constexpr std::string_view FAIL_NOT_ALLOWED = "command not allowed: ";
inline constexpr std::string_view FAIL_BODY_NOT_JSON = "the request body is not JSON";
inline constexpr std::string_view FAIL_NOT_POST = "commands are sent with POST";
inline constexpr std::string_view FAIL_NOT_FOUND = "not found: ";
inline constexpr std::string_view FAIL_BODY_UNREADABLE = "the request body could not be read";
inline constexpr std::string_view FAIL_NEEDS_PATH = "a path is needed";
inline constexpr std::string_view FAIL_URL_SCHEME = "only http, https, mailto and tel addresses are opened: ";

// Start-up failure texts.
inline constexpr std::string_view TEXT_CONFIG_THREAD = "unable to create thread with 8MiB stack";
inline constexpr std::string_view TEXT_CONFIG_FAILED = "the configuration failed during creation";
inline constexpr std::string_view TEXT_BUILD_FAILED = "error while building Halvern Zip";
inline constexpr std::string_view TEXT_NOT_UTF8 = "Halvern Zip: argument is not valid UTF-8 text: ";
inline constexpr std::string_view TEXT_NO_DISPLAY = "cannot open the display";

// Test switches, read only by the shell:
// a file of scripted dialog answers, one JSON value per line, one line per
// dialog in the order they open (null: cancelled); what each dialog was
// asked is appended to the same path plus ".log";
inline constexpr std::string_view ENV_DIALOG_ANSWERS = "HZ_TEST_DIALOG_ANSWERS";
// "1": the web view can be driven by WebDriver and the application is not
// unique; "single-instance": driven by WebDriver and still unique;
inline constexpr std::string_view ENV_AUTOMATION = "HZ_TEST_AUTOMATION";
inline constexpr std::string_view AUTOMATION_SINGLE_INSTANCE = "single-instance";
// a file that the opener appends "open <uri>" and "reveal <uri>" lines to
// instead of starting programs.
inline constexpr std::string_view ENV_OPENER_LOG = "HZ_TEST_OPENER_LOG";
// a file that the bridge appends "<Unix time in ms> <command>" to for each
// call as it arrives (the start-up benchmark reads it).
inline constexpr std::string_view ENV_CALL_LOG = "HZ_TEST_CALL_LOG";

}  // namespace hz::shell
