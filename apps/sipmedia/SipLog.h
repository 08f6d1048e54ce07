#pragma once
// The SIP and media layer's own log: numbered levels (1 error ... 6 trace),
// a line "HH:MM:SS.mmm sender  text" on standard output when the level is
// at or below the console level. Tests install a writer to capture lines.
#include "SipStatus.h"

#include <functional>
#include <string>

// Console level; lines above it are dropped. Default 4.
void sm_log_set_level(int level);
int sm_log_get_level();

// printf-style line at `level` from `sender` (a short module name).
void sm_log(int level, const char* sender, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// "title: <status text> [status=N]" at level 1.
void sm_perror(const char* sender, const char* title, sm_status_t status);

// sm_perror when `status` is a failure: for a step whose failure the caller
// cannot act on but must not hide.
void sm_check(const char* sender, const char* title, sm_status_t status);

// Replaces the output (level, whole formatted line without line end);
// an empty function restores standard output.
void sm_log_set_writer(std::function<void(int, const std::string&)> writer);

// The layer's plain console texts: printed as formatted, without stamp or
// level, on standard output unless a writer takes them.
void sm_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void sm_print_set_writer(std::function<void(const std::string&)> writer);
