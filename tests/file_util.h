// Small helpers for tests on real files: a fresh folder per test, and whole
// files read and written as byte strings.
#ifndef VENDREL_TESTS_FILE_UTIL_H
#define VENDREL_TESTS_FILE_UTIL_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

inline std::string Slurp(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

inline void Spill(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

inline bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The names in a folder, sorted and joined by blanks: what a run left there.
inline std::string FolderNames(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// A new empty folder under the test's working folder; returns its path with
// a trailing separator.
inline std::string FreshFolder(const std::string& name)
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec) / "work" / name;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir.string() + "/";
}

#endif
