// The built Vendrel.exe: a 32-bit windowed program with the main window's
// resources, whose only top-level window is that dialog.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "../../tests/file_util.h"
#include "resource.h"
#include "window_driver.h"

namespace {

// The checks read the finished image as raw bytes, so they see what the linker wrote and not what
// the project settings ask for.
TEST(Program, IsA32BitWindowedProgram)
{
    std::string image = Slurp(VENDREL_EXE);
    // An empty or cut image stops here, before the fixed read at 0x3C would go past its end.
    ASSERT_GT(image.size(), 0x200u);
    // The four bytes at 0x3C of the DOS header hold the file offset of the PE signature. memcpy
    // copies them out because that offset need not be aligned for a DWORD.
    DWORD pe;
    memcpy(&pe, &image[0x3C], 4);
    // The count of 4 is needed: without it the string would end at the first NUL and hold just
    // "PE".
    ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
    WORD machine, subsystem;
    memcpy(&machine, &image[pe + 4], 2);
    // The optional header starts 24 bytes after the signature's offset (4 of signature, 20 of file
    // header), and its Subsystem field lies 68 bytes in.
    memcpy(&subsystem, &image[pe + 24 + 68], 2);
    EXPECT_EQ(machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

#pragma pack(push, 2)
// Must match the 14-byte entry of a group icon resource. With default packing the struct would
// grow to 16 bytes, and the second entry would be read from offset 22 instead of 20.
struct IconDirectoryEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Program, CarriesTheIconTheManifestAndAVersion)
{
    // As a data file the image is mapped for its resources alone; none of its code runs in the
    // test process.
    HMODULE program = LoadLibraryExA(VENDREL_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    DWORD size = 0;
    const BYTE* group = Resource(program, RT_GROUP_ICON, MAKEINTRESOURCEA(IDI_VENDREL), &size);
    ASSERT_NE(group, nullptr);
    // The group starts with three WORDs, the count being the third at offset 4, so the entries
    // begin at offset 6.
    WORD count;
    memcpy(&count, group + 4, 2);
    ASSERT_EQ(count, 2);
    // Joining the widths with OR leaves the order of the two images open: 32 and 16 give 48 either
    // way, while 16 twice gives 16.
    int sizes = 0;
    for (int i = 0; i < 2; i++) {
        IconDirectoryEntry e;
        memcpy(&e, group + 6 + i * sizeof e, sizeof e);
        sizes |= e.width;
        EXPECT_EQ(e.width, e.height);
        EXPECT_EQ(e.bitCount, 4);
        EXPECT_EQ(e.colours, 16);
        DWORD imageSize = 0;
        // The entry's id is the name of the RT_ICON resource that holds the pixels, so a group
        // pointing at no image fails here.
        const BYTE* image = Resource(program, RT_ICON, MAKEINTRESOURCEA(e.id), &imageSize);
        ASSERT_NE(image, nullptr);
        BITMAPINFOHEADER header;
        memcpy(&header, image, sizeof header);
        EXPECT_EQ(header.biWidth, e.width);
        EXPECT_EQ(header.biBitCount, 4);
    }
    EXPECT_EQ(sizes, 32 | 16);

    // Type 24 is RT_MANIFEST, and id 1 is the one Windows applies when it starts an executable.
    const BYTE* manifest = Resource(program, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), &size);
    ASSERT_NE(manifest, nullptr);
    // Resource data has no terminating NUL, so the length must come from size.
    std::string text((const char*)manifest, size);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(text.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
    EXPECT_EQ(text.find("requestedExecutionLevel"), std::string::npos);
    // System DPI awareness: the system scales nothing, so the text stays sharp.
    EXPECT_NE(text.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"),
              std::string::npos);

    EXPECT_NE(Resource(program, RT_VERSION, MAKEINTRESOURCEA(1), &size), nullptr);
    // The same template the tests drive.
    DWORD ownSize = 0;
    const BYTE* own = Resource(GetModuleHandleA(nullptr), RT_DIALOG, MAKEINTRESOURCEA(1), &ownSize);
    const BYTE* its = Resource(program, RT_DIALOG, MAKEINTRESOURCEA(1), &size);
    ASSERT_NE(its, nullptr);
    // Equal lengths are asserted first, so that memcmp cannot run past the shorter template.
    ASSERT_EQ(size, ownSize);
    EXPECT_EQ(memcmp(own, its, size), 0);
    FreeLibrary(program);
}

TEST(Program, ControlsOfVersion6AreInUse)
{
    // The manifest is this program's too: the library that its calls of the
    // common controls reach is the side-by-side assembly of version 6 (Wine's
    // copy reports 5.x from DllGetVersion, so the assembly's folder tells).
    HMODULE controls = nullptr;
    // The module is found from the function's address, so the answer is the library really bound
    // to this program. The reference count stays as it was, and no FreeLibrary is owed.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)(void*)InitCommonControls, &controls);
    ASSERT_NE(controls, nullptr);
    char name[MAX_PATH] = "";
    GetModuleFileNameA(controls, name, MAX_PATH);
    std::string path = name;
    // Folder names may come in either case. The cast keeps bytes above 127 from reaching tolower
    // as negative values.
    for (char& c : path)
        c = (char)tolower((unsigned char)c);
    EXPECT_NE(path.find("\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos)
        << name;
}

TEST(Program, ItsOnlyWindowIsTheMainDialogAndClosingEndsWithZero)
{
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process = {};
    char command[] = "Vendrel.exe";
    ASSERT_TRUE(CreateProcessA(VENDREL_EXE, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process));
    WaitForInputIdle(process.hProcess, 10000);
    std::vector<HWND> found;
    // The lambda keeps the last list in found, so found[0] exists once the wait succeeds.
    ASSERT_TRUE(WaitUntil(10000, [&] { return !(found = TopLevelWindows(OfProcess, process.dwProcessId, true)).empty(); }));
    EXPECT_EQ(found.size(), 1u);
    HWND window = found[0];
    // "#32770" is the system's window class for dialogs.
    EXPECT_EQ(ClassName(window), "#32770");
    EXPECT_EQ(WindowText(window), "Vendrel");
    EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
    EXPECT_EQ(WindowText(GetDlgItem(window, IDC_GO)), "&Go!");
    LONG style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    // Posted, not sent: the call returns at once, and the wait on the process below shows whether
    // the window obeyed.
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    // Starts at 1 so that a failed query cannot pass for an exit code of 0.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

} // namespace
