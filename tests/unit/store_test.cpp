#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plugins/store.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::shell::plugins::KeyValueStore;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("store-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(StoreTest, ValuesSurviveSaveAndReload) {
  {
    KeyValueStore store(dir_);
    ASSERT_TRUE(store.set("settings.json", "theme", "sombre"));
    ASSERT_TRUE(store.set("settings.json", "volume", 7));
    ASSERT_TRUE(store.set("settings.json", "gone", true));
    EXPECT_EQ(store.remove("settings.json", "gone").value(), true);
    EXPECT_EQ(store.remove("settings.json", "gone").value(), false);
    ASSERT_TRUE(store.save("settings.json"));
    ASSERT_TRUE(store.set("settings.json", "unsaved", 1));
  }
  KeyValueStore store(dir_);
  EXPECT_EQ(store.get("settings.json", "theme").value(), "sombre");
  EXPECT_EQ(store.get("settings.json", "volume").value(), 7);
  EXPECT_TRUE(store.get("settings.json", "gone").value().is_null());
  EXPECT_TRUE(store.get("settings.json", "unsaved").value().is_null());
  EXPECT_TRUE(store.get("other.json", "theme").value().is_null());
}

TEST_F(StoreTest, LoadDropsUnsavedChanges) {
  KeyValueStore store(dir_);
  ASSERT_TRUE(store.set("a.json", "k", 1));
  ASSERT_TRUE(store.save("a.json"));
  ASSERT_TRUE(store.set("a.json", "k", 2));
  ASSERT_TRUE(store.load("a.json"));
  EXPECT_EQ(store.get("a.json", "k").value(), 1);
}

TEST_F(StoreTest, RefusesNamesOutsideItsFolderAndBrokenFiles) {
  KeyValueStore store(dir_);
  for (const char* name : {"../escape.json", "/etc/passwd", "sub/x.json", "..", ".hidden", ""}) {
    EXPECT_FALSE(store.set(name, "k", 1)) << name;
    EXPECT_FALSE(store.save(name)) << name;
  }
  fs::create_directories(dir_);
  std::ofstream(dir_ / "broken.json") << "[1, 2";
  EXPECT_FALSE(store.get("broken.json", "k"));
  EXPECT_FALSE(store.save("broken.json"));
  std::ifstream in(dir_ / "broken.json");
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "[1, 2");  // a file we could not read is never overwritten
}

}  // namespace
