// A child that reports how it was started, for the tests that start
// programs (spawn_test.cpp, launch_test.cpp).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace harlo_test {

// A script that writes what it was started with to "report" beside itself:
// its arguments, its pid and process group and, where /proc exists, its
// standard streams, its ignored and blocked signal sets (read by the shell
// itself: while it waits for a child it blocks signals of its own) and the
// targets of its open descriptors.
inline constexpr std::string_view kReportingScript = R"sh(#!/bin/sh
out="${0%/*}/report"
streams=""
if [ -r /proc/$$/stat ]; then
  for n in 0 1 2; do
    streams="${streams}stream:$n:$(readlink /proc/$$/fd/$n)
"
  done
fi
{
  for a in "$@"; do printf 'arg:%s\n' "$a"; done
  if [ -r /proc/$$/stat ]; then
    printf '%s' "$streams"
    while read -r key value rest; do
      case $key in
        SigIgn:) echo "sigign:$value" ;;
        SigBlk:) echo "sigblk:$value" ;;
      esac
    done < /proc/$$/status
    read -r pid comm state ppid pgrp rest < /proc/$$/stat
    echo "pid:$pid"
    echo "pgrp:$pgrp"
    find /proc/$$/fd -mindepth 1 -maxdepth 1 -printf 'fd:%f:%l\n'
  else
    echo "pid:$$"
    echo "pgrp:$(ps -o pgid= -p $$ | tr -d ' ')"
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
)sh";

// Writes kReportingScript to `path` as an executable file; false on failure.
inline bool write_reporting_script(const std::string& path) {
  return write_file(path, kReportingScript) && chmod(path.c_str(), 0755) == 0;
}

// What the script reported.
struct ChildReport {
  std::vector<std::string> args;
  std::map<int, std::string> streams;         // 0, 1, 2 to target
  std::map<std::string, std::string> values;  // sigign, sigblk, pid, pgrp
  std::map<int, std::string> descriptors;     // number to target
};

inline ChildReport parse_child_report(const std::string& text) {
  ChildReport report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string rest = line.substr(colon + 1);
    if (key == "arg") {
      report.args.push_back(rest);
    } else if (key == "fd" || key == "stream") {
      const auto second = rest.find(':');
      auto& table = key == "fd" ? report.descriptors : report.streams;
      table[std::stoi(rest.substr(0, second))] = rest.substr(second + 1);
    } else {
      report.values[key] = rest;
    }
  }
  return report;
}

// The report at `path` (the script's "report"), once it is complete;
// nothing after 10 seconds.
inline std::optional<ChildReport> wait_for_child_report(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto text = read_file(path)) return parse_child_report(*text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace harlo_test
