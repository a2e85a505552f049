// What the workbook tests share: reading a saved workbook back with openpyxl
// (read_workbook.py beside this file) into a map of "key" -> "value", making a
// user's workbook with openpyxl, and reading single parts of a zip.
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace stratum::test {

inline std::string WorkbookTestDir() { return STRATUM_WORKBOOK_TEST_DIR; }

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Runs a command; returns its standard output and sets status to its exit status.
inline std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

inline std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What openpyxl reads from each file (one reader run for all of them, as
// starting the reader costs more than reading); a file it cannot read fails
// the test.
inline std::vector<std::map<std::string, std::string>> ReadBackAll(const std::vector<std::string>& paths,
                                                                   bool styles = true) {
    std::string command = "/usr/bin/python3 " + ShellQuote(WorkbookTestDir() + "/read_workbook.py") +
                          (styles ? "" : " --no-styles");
    for (const auto& p : paths) command += " " + ShellQuote(p);
    int status = 0;
    std::string text = RunCommand(command, status);
    EXPECT_EQ(status, 0) << "openpyxl could not read one of the files";
    std::vector<std::map<std::string, std::string>> maps;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            std::string key = line.substr(0, tab);
            if (key == "file") maps.emplace_back();
            else if (!maps.empty()) maps.back()[key] = Unescape(line.substr(tab + 1));
        }
        start = end + 1;
    }
    maps.resize(paths.size());
    return maps;
}

inline std::map<std::string, std::string> ReadBack(const std::string& path, bool styles = true) {
    return ReadBackAll({path}, styles).front();
}

inline std::string Value(const std::map<std::string, std::string>& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::string("<absent>") : it->second;
}

inline void MakeUserWorkbook(const std::string& path) {
    int status = 0;
    RunCommand("/usr/bin/python3 " + ShellQuote(WorkbookTestDir() + "/make_user_workbook.py") + " " + ShellQuote(path),
               status);
    ASSERT_EQ(status, 0) << "openpyxl could not write the user's workbook";
}

// One entry of a zip file, "<absent>" when it is not there.
inline std::string ZipEntry(const std::string& path, const std::string& name) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return "<not a zip>";
    std::string out = "<absent>";
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        out.assign(static_cast<size_t>(st.size), '\0');
        if (f) {
            zip_fread(f, out.data(), st.size);
            zip_fclose(f);
        }
    }
    zip_discard(z);
    return out;
}

}  // namespace stratum::test
