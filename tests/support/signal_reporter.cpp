// Stands in for an executable whose start a test inspects: writes the
// ignored and blocked signal sets it was started with, and its arguments,
// to "<own path>.report" in the form child_report.h reads ("sigign:<hex>",
// "sigblk:<hex>", "arg:<text>"), then runs "<own path>.sh" with the same
// arguments. Unlike a shell or Perl, it changes no signal's disposition
// before it looks (both set SIGCHLD for themselves). Linux only: it reads
// /proc/self/status.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::string self = argv[0];
  {
    std::ifstream status("/proc/self/status");
    std::ofstream report(self + ".report.tmp");
    for (std::string line; std::getline(status, line);) {
      for (const char* key : {"SigIgn:", "SigBlk:"}) {
        const std::string prefix = key;
        if (!line.starts_with(prefix)) continue;
        const size_t value = line.find_first_not_of(" \t", prefix.size());
        std::string name = prefix.substr(0, prefix.size() - 1);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        report << name << ':' << line.substr(value) << '\n';
      }
    }
    for (int i = 1; i < argc; ++i) report << "arg:" << argv[i] << '\n';
  }
  if (std::rename((self + ".report.tmp").c_str(), (self + ".report").c_str()) != 0) return 1;
  const std::string script = self + ".sh";
  std::vector<char*> args = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str())};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv("/bin/sh", args.data());
  return 127;
}
