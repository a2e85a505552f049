// The runner's own settings file as the runner reads it: the identifier key sets.
#include <gtest/gtest.h>

#include <fstream>

#include "session/RunnerSettings.h"
#include "tests/support/TempDir.h"

namespace stratum {
namespace {

TRunnerSettings LoadText(const TTempDir& dir, const std::string& text) {
    const std::string path = dir.File("RunnerSettings.ini");
    std::ofstream(path) << text;
    return TRunnerSettings::Load(path);
}

TEST(RunnerSettingsKeySets, NamesGiveTheirNumbers) {
    TTempDir dir;
    const struct {
        const char* file;
        const char* name;
        int expected;
    } cases[] = {
        {"", "Vantor Zuderid", 1},  // without the section the one built-in key set
        {"", "VANTOR ZUDERID", 1},
        {"", "North Authority", -1},
        {"[KeySets]\nNorth Authority=3\nSouth=12\n", "north authority", 3},
        {"[KeySets]\nNorth Authority=3\nSouth=12\n", "South", 12},
        {"[KeySets]\nNorth Authority=3\n", "Vantor Zuderid", -1},  // the section replaces the default
        {"[KeySets]\nBad=three\nNegative=-2\nGood= 4 \n", "Bad", -1},
        {"[KeySets]\nBad=three\nNegative=-2\nGood= 4 \n", "Negative", -1},
        {"[KeySets]\nBad=three\nNegative=-2\nGood= 4 \n", "Good", 4},
        {"[KeySets]\nNorth Authority=3\n", " North Authority ", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.name);
        EXPECT_EQ(LoadText(dir, c.file).KeySetID(c.name), c.expected);
    }
}

}  // namespace
}  // namespace stratum
