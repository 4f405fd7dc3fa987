/*
 * Tests absolute_path against a table of paths, and locate_app against small directory trees that
 * each case builds in a temporary directory. Every case creates files, directories and symbolic
 * links, puts the bridge at a path below the case's root, and compares the result with the app's
 * path, with nothing, or with the bridge's own path. The cases show that links are followed when
 * the app is checked but not when the bridge's path is used: a bridge started through a link looks
 * beside the link.
 */
#include "harlo_mcp/app_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace harlo_mcp::launch {
namespace {

using harlo_test::TempDir;
using harlo_test::write_file;

TEST(AbsolutePathTest, RelativePathsGoBelowTheWorkingDirectory) {
  struct Case {
    const char* path;
    const char* working_dir;
    const char* want;
  };
  // The third case shows that join adds no second separator after a working directory that ends in
  // one, and that "./" is kept rather than folded away.
  const Case cases[] = {
      {"/opt/bin/harlo-mcp", "/home/ann", "/opt/bin/harlo-mcp"},
      {"bin/harlo-mcp", "/home/ann", "/home/ann/bin/harlo-mcp"},
      {"./harlo-mcp", "/home/ann/", "/home/ann/./harlo-mcp"},
      {"harlo-mcp", "/", "/harlo-mcp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(absolute_path(c.path, c.working_dir), c.want);
  }
}

// Builds a small directory tree per case and asks where the app is for a
// bridge at a path in it.
class LocateTest : public ::testing::Test {
 protected:
  enum class Kind { kFile, kDir, kLink };
  struct Entry {
    const char* path;  // relative to the case's directory
    Kind kind;
    const char* link_target = nullptr;
  };

  // Creates `entries` below a new directory for one case; returns it.
  std::string make_tree(const std::string& name, const std::vector<Entry>& entries) {
    // Each case gets its own directory, named after the case, so the trees of different cases
    // never meet.
    const std::string root = dir_.file(name);
    std::filesystem::create_directories(root);
    for (const Entry& entry : entries) {
      const std::string path = root + "/" + entry.path;
      // Parents are created first, so an entry such as "bin/Harlo" needs no separate entry for
      // "bin".
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      switch (entry.kind) {
        case Kind::kFile:
          write_file(path, "#!/bin/sh\n");
          break;
        case Kind::kDir:
          std::filesystem::create_directory(path);
          break;
        case Kind::kLink:
          // The target is stored as given and resolved from the link's own directory, so
          // "../lib/harlo-app" under bin names lib/harlo-app. A failure is reported, and the case
          // still runs.
          EXPECT_EQ(symlink(entry.link_target, path.c_str()), 0) << path;
          break;
      }
    }
    return root;
  }

  TempDir dir_;
};

TEST_F(LocateTest, AppBesideTheBridge) {
  constexpr const char* kAbsent = nullptr;
  // kAbsent is compared by pointer and kOwnPath by content. The null check must come first,
  // because a string_view cannot be built from a null pointer.
  constexpr const char* kOwnPath = "";
  struct Case {
    const char* name;
    std::vector<Entry> tree;
    const char* own_path;  // relative to the case's directory
    const char* want;      // relative; kAbsent, or kOwnPath for the bridge's own path
  };
  const Case cases[] = {
      {"Harlo beside harlo-mcp",
       {{"bin/harlo-mcp", Kind::kFile}, {"bin/Harlo", Kind::kFile}},
       "bin/harlo-mcp",
       "bin/Harlo"},
      {"only lower-case harlo",
       {{"bin/harlo-mcp", Kind::kFile}, {"bin/harlo", Kind::kFile}},
       "bin/harlo-mcp",
       "bin/harlo"},
      {"a directory named Harlo is no app",
       {{"bin/harlo-mcp", Kind::kFile}, {"bin/Harlo", Kind::kDir}},
       "bin/harlo-mcp",
       kAbsent},
      {"nothing beside the bridge", {{"bin/harlo-mcp", Kind::kFile}}, "bin/harlo-mcp", kAbsent},
      {"Harlo a link to a regular file",
       {{"bin/harlo-mcp", Kind::kFile},
        {"lib/harlo-app", Kind::kFile},
        {"bin/Harlo", Kind::kLink, "../lib/harlo-app"}},
       "bin/harlo-mcp",
       "bin/Harlo"},
      {"Harlo a dangling link",
       {{"bin/harlo-mcp", Kind::kFile}, {"bin/Harlo", Kind::kLink, "../lib/none"}},
       "bin/harlo-mcp",
       kAbsent},
      {"started through a link named harlo-mcp: looked for beside the link",
       {{"app/harlo-mcp", Kind::kFile},
        {"app/Harlo", Kind::kFile},
        {"bin/harlo", Kind::kFile},
        {"bin/harlo-mcp", Kind::kLink, "../app/harlo-mcp"}},
       "bin/harlo-mcp",
       "bin/harlo"},
      {"any other name starts the bridge's own path, unchecked",
       {{"bin/Harlo", Kind::kFile}},
       "bin/Harlo-MCP",
       kOwnPath},
      {"a final component that is not UTF-8",
       {{"bin/Harlo", Kind::kFile}},
       "bin/\xff\xfe",
       kAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = make_tree(c.name, c.tree);
    // The bridge's path need not exist. In the "Harlo-MCP" case there is no such file, and
    // locate_app returns the path without checking it.
    const std::string own_path = root + "/" + c.own_path;

    const std::optional<std::string> executable = locate_app(own_path);

    if (c.want == kAbsent) {
      EXPECT_EQ(executable, std::nullopt);
    } else if (std::string_view(c.want) == kOwnPath) {
      EXPECT_EQ(executable, own_path);
    } else {
      EXPECT_EQ(executable, root + "/" + c.want);
    }
  }
}

TEST_F(LocateTest, NoOwnPathOrNoFinalComponentLocatesNothing) {
  EXPECT_EQ(locate_app(std::nullopt), std::nullopt);
  EXPECT_EQ(locate_app("/"), std::nullopt);
  // Here the final component is "..", so final_component finds no name.
  EXPECT_EQ(locate_app("/opt/.."), std::nullopt);
}

}  // namespace
}  // namespace harlo_mcp::launch
