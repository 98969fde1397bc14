// The Windows program's version resource, read back the way Explorer reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::string QueryString(const void* info, const char* name)
{
    char path[128];
    snprintf(path, sizeof path, "\\StringFileInfo\\040904E4\\%s", name);
    char* value = nullptr;
    UINT size = 0;
    if (!VerQueryValueA(info, path, (void**)&value, &size) || !value)
        return "<none>";
    return value;
}

} // namespace

TEST(VersionResource, FileAndProductVersionOfTheCommandLineUtility)
{
    const char* program = VENDREL_C_PATH;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(program, &ignored);
    ASSERT_GT(size, 0u) << program;
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(program, 0, size, &info[0]));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void**)&fixed, &fixedSize));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(8, 2));
    EXPECT_EQ(QueryString(info.data(), "FileVersion"), "0.1.2.8");
    EXPECT_EQ(QueryString(info.data(), "ProductVersion"), "0.12");
    EXPECT_NE(QueryString(info.data(), "FileDescription").find("command-line utility"), std::string::npos);
}
