// The tool's text parsers on the parsers fuzzer's seeds and findings, and on texts at the edges
// of what a user types, through the same checks the fuzzer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/parsers_case.h"

namespace {

using fendrolith::fuzz::CheckParsers;

TEST(ParsersReplay, FuzzCorpusKeepsEveryParserRule) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(FENDROLITH_PARSERS_CORPUS)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(CheckParsers(text), "");
    }
}

TEST(ParsersReplay, EdgeTextsKeepEveryParserRule) {
    const std::string wide(40, '#');
    const std::vector<std::string> texts = {
        "", ",", "-", "x", "1-", "-1--1", "1-10x0", "10-1", "1-2000000000", "-2147483648-2147483647",
        "2147483647", "2147483648", "1-1000000", "0-999999,1000000", "1,1,1", "5-1x2",
        "0=0,24=90", "0=0,0=1", "1e308=1,1.7e308=2", "-1e308=-10000,1e308=10000", "0=1e400",
        " 3 ", "+4", "inf", "nan", "0x10", "1e-320", "0=-0,1=0",
        "out.####.png", "dir####/out.png", "a/b/%04d", "%d%d", "%00d%010d", "@@@.#.tif",
        "out." + wide + ".png", "24", "29.97", "30000/1001", "0.5", "-1", "999999999999/1",
        "10/11", "0/1", "composite", "ALPHA-ADD", "720", "-360",
        // Found by the fuzzer: a line break typed into an option split its error message.
        "alpha\n\n-add", "0=1\r\n24=2", std::string("1-\0" "5", 4), "\x7f\t"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CheckParsers(text), "");
    }
}

}  // namespace
