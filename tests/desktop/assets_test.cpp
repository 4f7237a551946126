// The embedded assets: every file of the page's build, stored once per content,
// served byte-identical on the app's scheme, 404 for anything else.

#include <filesystem>

#include <glib.h>
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "shell_harness.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> fixture_paths() {
  std::vector<std::string> paths;
  const fs::path root = fs::path(VELMORA_SOURCE_DIR) / "tests/fixture_page";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) paths.push_back("/" + fs::relative(entry.path(), root).generic_string());
  }
  std::ranges::sort(paths);
  return paths;
}

TEST(Assets, EveryFileIsStoredOnceAndDecompressesToItsBytes) {
  const auto& table = fixture_assets();
  const auto paths = fixture_paths();
  ASSERT_EQ(table.assets.size(), paths.size());
  std::map<std::string, const std::uint8_t*> storage_of_content;
  for (const auto& path : paths) {
    const shell::Asset* asset = shell::find_asset(table, path);
    ASSERT_NE(asset, nullptr) << path;
    auto content = shell::decompress_asset(*asset);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(*content, fixture_file(path)) << path;
    // Same content, same storage; different content, different storage.
    auto [it, inserted] = storage_of_content.try_emplace(*content, asset->brotli.data());
    EXPECT_EQ(it->second, asset->brotli.data()) << path;
    (void)inserted;
    for (const auto& [other, data] : storage_of_content) {
      if (other != *content) {
        EXPECT_NE(data, asset->brotli.data()) << path;
      }
    }
  }
  EXPECT_EQ(shell::find_asset(table, "/pelmo/logo.svg")->brotli.data(),
            shell::find_asset(table, "/pelmo/logo-copy.svg")->brotli.data());
  for (const char* missing : {"/missing.js", "", "/", "index.html", "/assets", "/assets/", "/INDEX.HTML",
                              "/index.html/", "/../index.html"}) {
    EXPECT_EQ(shell::find_asset(table, missing), nullptr) << missing;
  }
}

TEST(Assets, MimeTypesByExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"},
      {"/pelmo/logo.svg", "image/svg+xml"},
      {"/pelmo/a.png", "image/png"},
      {"/pelmo/platforms/edn.webp", "image/webp"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/noextension", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(shell::mime_type_for(path), type) << path;
}

TEST(Assets, ServedByteIdenticalWithTheirTypeAndUnknownPathsGet404) {
  ShellHarness harness;
  auto code = harness.run([](ShellHarness& h) {
    ASSERT_TRUE(h.report("loaded"));
    auto paths = fixture_paths();
    paths.push_back("/missing.js");
    paths.push_back("/pelmo/");
    h.page("(async () => { const out = {}; for (const path of " + json(paths).dump() +
           ") { const r = await fetch(path); const bytes = new Uint8Array(await r.arrayBuffer());"
           " let text = ''; for (const b of bytes) text += String.fromCharCode(b);"
           " out[path] = {status: r.status, type: r.headers.get('content-type'), base64: btoa(text)}; }"
           " window.__VELMORA__.invoke('report', {tag: 'fetched', ok: true, value: out}); })()");
    auto fetched = h.report("fetched");
    ASSERT_TRUE(fetched);
    for (const auto& path : fixture_paths()) {
      const auto& served = fetched->value[path];
      EXPECT_EQ(served["status"], 200) << path;
      EXPECT_EQ(served["type"], std::string(shell::mime_type_for(path))) << path;
      gsize size = 0;
      guchar* bytes = g_base64_decode(served["base64"].get<std::string>().c_str(), &size);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), fixture_file(path)) << path;
      g_free(bytes);
    }
    EXPECT_EQ(fetched->value["/missing.js"]["status"], 404);
    EXPECT_EQ(fetched->value["/pelmo/"]["status"], 404);
  });
  ASSERT_TRUE(code.has_value()) << code.error();
}

}  // namespace
}  // namespace velmora::testing
