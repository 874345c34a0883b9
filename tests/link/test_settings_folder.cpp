#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "link/core/settings_folder.h"

namespace ph {
namespace {

// A scratch tree shaped like an install prefix: P/bin for the program,
// P/share/ph-sensor-tool for the marker.
class SettingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/settings-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        bin = root + "/prefix/bin";
        ASSERT_EQ(EnsureFolder(bin), "");
        saveEnv("XDG_CONFIG_HOME", xdg_);
        saveEnv("HOME", home_);
    }
    void TearDown() override {
        restoreEnv("XDG_CONFIG_HOME", xdg_);
        restoreEnv("HOME", home_);
        std::system(("rm -rf '" + root + "'").c_str());
    }
    void install() {
        ASSERT_EQ(EnsureFolder(root + "/prefix/share/ph-sensor-tool"), "");
        std::ofstream(root + "/prefix/share/ph-sensor-tool/installed") << "";
    }

    std::string root, bin;

private:
    struct Saved { bool set = false; std::string value; };
    static void saveEnv(const char* name, Saved& s) {
        const char* v = std::getenv(name);
        s.set = v != nullptr;
        if (v) s.value = v;
    }
    static void restoreEnv(const char* name, const Saved& s) {
        if (s.set) ::setenv(name, s.value.c_str(), 1);
        else ::unsetenv(name);
    }
    Saved xdg_, home_;
};

TEST_F(SettingsFolderTest, BuildTreeAndPortableCopyKeepSettingsBesideTheProgram) {
    ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
    EXPECT_FALSE(IsInstalledCopy(bin));
    EXPECT_EQ(SettingsFolder(bin), bin);
    // A folder where the marker should be is no marker.
    ASSERT_EQ(EnsureFolder(root + "/prefix/share/ph-sensor-tool/installed"), "");
    EXPECT_EQ(SettingsFolder(bin), bin);
}

// The window, the command-line tool and the simulator come in packages of
// their own, each with its own marker: any one marks the tree, so that a
// command-line tool installed alone resolves COMn in the operator's folder.
TEST_F(SettingsFolderTest, EachPackagesMarkerAloneMarksTheTree) {
    ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
    for (const char* package : {"ph-sensor-tool", "ph-sensor-cli", "ph-sensor-sim"}) {
        const std::string folder = root + "/prefix/share/" + package;
        ASSERT_EQ(EnsureFolder(folder), "");
        std::ofstream(folder + "/installed") << "";
        EXPECT_EQ(SettingsFolder(bin), root + "/cfg/ph-sensor-tool") << package;
        std::system(("rm -rf '" + root + "/prefix/share'").c_str());
        EXPECT_EQ(SettingsFolder(bin), bin) << package;
    }
}

TEST_F(SettingsFolderTest, InstalledCopyUsesTheOperatorsConfigFolder) {
    install();
    ::setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
    EXPECT_TRUE(IsInstalledCopy(bin));
    EXPECT_EQ(SettingsFolder(bin), root + "/cfg/ph-sensor-tool");

    // Unset, empty or relative: the XDG default under HOME.
    ::setenv("HOME", (root + "/home").c_str(), 1);
    for (const char* xdg : {"", "relative/cfg"}) {
        ::setenv("XDG_CONFIG_HOME", xdg, 1);
        EXPECT_EQ(SettingsFolder(bin), root + "/home/.config/ph-sensor-tool") << "XDG_CONFIG_HOME='" << xdg << "'";
    }
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFolder(bin), root + "/home/.config/ph-sensor-tool");

    // A copy of the program file taken out of the tree is portable again.
    ASSERT_EQ(EnsureFolder(root + "/elsewhere"), "");
    EXPECT_EQ(SettingsFolder(root + "/elsewhere"), root + "/elsewhere");
}

TEST_F(SettingsFolderTest, EnsureFolderCreatesMissingParentsPrivately) {
    const std::string folder = root + "/a/b/ph-sensor-tool";
    EXPECT_EQ(EnsureFolder(folder), "");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(EnsureFolder(folder), "");  // already there

    std::ofstream(root + "/file") << "x";
    EXPECT_NE(EnsureFolder(root + "/file"), "");
    EXPECT_NE(EnsureFolder(root + "/file/sub"), "");
}

}  // namespace
}  // namespace ph
