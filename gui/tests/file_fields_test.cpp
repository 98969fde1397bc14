// The file fields: the three pickers with their shared record and initial
// folder, driven under Wine, and files dropped onto the group boxes.
#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/file_util.h"
#include "resource.h"
#include "window_driver.h"

namespace {

const int PickerNameBox = 0x47C; // cmb13: the file name of an explorer-style picker

std::string WithoutSeparator(std::string folder)
{
    if (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

struct Picker {
    HWND box;
    std::string folder;   // the folder it opened in
    std::string proposed; // the file name it proposed
};

// Clicks a picker button and waits for the picker. The current folder goes
// to away first, so that only the window's initial folder can bring the
// picker where it opens.
Picker OpenPicker(const WindowDriver& w, int buttonId, const std::string& away)
{
    SetCurrentDirectoryA(away.c_str());
    PostMessageA(w.Item(buttonId), BM_CLICK, 0, 0);
    Picker p{w.WaitForOwnedDialog(w.window()), "", ""};
    if (!p.box)
        return p;
    // The pickers are wide-character dialogs, which answer in wide text.
    wchar_t folder[MAX_PATH] = L"";
    for (int i = 0; i < 100 && !folder[0]; i++) { // the folder is filled once it is listed
        SendMessageW(p.box, CDM_GETFOLDERPATH, MAX_PATH, (LPARAM)folder);
        if (!folder[0])
            Sleep(20);
    }
    char text[MAX_PATH * 3] = "";
    WideCharToMultiByte(CP_ACP, 0, folder, -1, text, sizeof text, nullptr, nullptr);
    p.folder = text;
    text[0] = 0;
    GetDlgItemTextA(p.box, PickerNameBox, text, MAX_PATH);
    p.proposed = text;
    return p;
}

void Cancel(const Picker& p)
{
    PostMessageA(p.box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)GetDlgItem(p.box, IDCANCEL));
    EXPECT_TRUE(WaitGone(p.box));
}

void TypeAndConfirm(const Picker& p, const std::string& name)
{
    SetDlgItemTextA(p.box, PickerNameBox, name.c_str());
    PostMessageA(p.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(p.box, IDOK));
}

// Waits until the field shows text (the picker hands it over after closing).
bool FieldBecomes(const WindowDriver& w, int id, const std::string& text)
{
    for (int i = 0; i < 300; i++) {
        if (Lower(w.Text(id)) == Lower(text))
            return true;
        Sleep(10);
    }
    return false;
}

// Fields that name a folder that is not there: they open where the last
// pick was made.
// Takes what the picker proposes: no complaint, and the field gets the
// file's whole path.
void TakeAsProposed(const WindowDriver& w, const Picker& p, int field, const std::string& path)
{
    PostMessageA(p.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(p.box, IDOK));
    EXPECT_EQ(w.WaitForOwnedDialog(p.box, 1000), nullptr) << "the picker complained";
    EXPECT_TRUE(WaitGone(p.box));
    EXPECT_TRUE(FieldBecomes(w, field, path)) << w.Text(field);
}

TEST(Pickers, ShareOneInitialFolderThatFollowsTheLastPick)
{
    std::string work = FreshWorkFolder("pickers");
    std::string a = work + "a\\", b = work + "b\\", elsewhere = work + "elsewhere\\", nowhere = work + "nowhere\\";
    CreateDirectoryA(a.c_str(), nullptr);
    CreateDirectoryA(b.c_str(), nullptr);
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    Spill(a + "in.txt", "x\n");
    Spill(b + "existing.txt", "keep\n");
    WindowDriver w;
    for (int field : {IDC_INPUT, IDC_MASK, IDC_NOMASK})
        w.SetText(field, nowhere + w.Text(field));
    // The first picker opens in the program's folder, proposing the name.
    Picker p = OpenPicker(w, IDC_INPUT_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(StartFolder())));
    EXPECT_EQ(p.proposed, "input.txt");
    Cancel(p);
    Sleep(100);
    EXPECT_EQ(w.Text(IDC_INPUT), nowhere + "input.txt");

    // The open picker takes only an existing file: it complains and stays.
    p = OpenPicker(w, IDC_INPUT_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    TypeAndConfirm(p, a + "missing.txt");
    HWND complaint = w.WaitForOwnedDialog(p.box);
    EXPECT_NE(complaint, nullptr);
    if (complaint) {
        PostMessageA(complaint, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        WaitGone(complaint);
    }
    EXPECT_TRUE(IsWindow(p.box));
    Cancel(p);
    Sleep(100);
    EXPECT_EQ(w.Text(IDC_INPUT), nowhere + "input.txt");

    // A cancelled picker did not move the folder; a pick does, for all three.
    p = OpenPicker(w, IDC_INPUT_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(StartFolder())));
    TypeAndConfirm(p, a + "in.txt");
    EXPECT_TRUE(WaitGone(p.box));
    EXPECT_TRUE(FieldBecomes(w, IDC_INPUT, a + "in.txt"));

    p = OpenPicker(w, IDC_MASK_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(a)));
    EXPECT_EQ(p.proposed, "mask.txt");
    // The save picker takes a name that does not exist yet and makes nothing.
    TypeAndConfirm(p, b + "new.txt");
    EXPECT_TRUE(WaitGone(p.box));
    EXPECT_TRUE(FieldBecomes(w, IDC_MASK, b + "new.txt"));
    EXPECT_FALSE(Exists(b + "new.txt"));

    // A drop moves no folder; an existing file is taken without a question.
    w.Drop(IDC_INPUT_GROUP, {work + "dropped.txt"});
    EXPECT_EQ(w.Text(IDC_INPUT), work + "dropped.txt");
    p = OpenPicker(w, IDC_NOMASK_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(b)));
    EXPECT_EQ(p.proposed, "nomask.txt");
    TypeAndConfirm(p, b + "existing.txt");
    EXPECT_TRUE(WaitGone(p.box));
    EXPECT_TRUE(FieldBecomes(w, IDC_NOMASK, b + "existing.txt"));
    EXPECT_EQ(Slurp(b + "existing.txt"), "keep\n");

    // A pick with "<--" moves the folder of "-->" too.
    w.SetText(IDC_INPUT, nowhere + "input.txt");
    p = OpenPicker(w, IDC_INPUT_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(b)));
    Cancel(p);

    // A field holding a full path proposes it: the picker shows its folder
    // and its name.
    w.SetText(IDC_MASK, a + "in.txt");
    p = OpenPicker(w, IDC_MASK_PICK, elsewhere);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(a)));
    EXPECT_EQ(p.proposed, "in.txt");
    Cancel(p);
    Sleep(100);
    EXPECT_EQ(w.Text(IDC_MASK), a + "in.txt");
    SetCurrentDirectoryA(StartFolder().c_str());
}

std::string CurrentFolder()
{
    char path[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, path);
    return path;
}

// Browsing moves the picker, never the process's current folder, where the
// relative names of the fields (the defaults among them) resolve.
TEST(Pickers, LeaveTheCurrentFolderAlone)
{
    std::string work = FreshWorkFolder("picker-folder");
    std::string inner = work + "inner\\";
    CreateDirectoryA(inner.c_str(), nullptr);
    Spill(inner + "pick.txt", "x\n");
    WindowDriver w;
    const std::string start = CurrentFolder();
    for (int button : {IDC_INPUT_PICK, IDC_MASK_PICK}) {
        SCOPED_TRACE(button);
        Picker p = OpenPicker(w, button, start);
        ASSERT_NE(p.box, nullptr);
        TypeAndConfirm(p, inner); // a folder's name: the picker goes there and stays open
        for (int i = 0; i < 100 && Lower(p.folder) != Lower(WithoutSeparator(inner)); i++) {
            Sleep(20);
            wchar_t folder[MAX_PATH] = L"";
            SendMessageW(p.box, CDM_GETFOLDERPATH, MAX_PATH, (LPARAM)folder);
            char text[MAX_PATH * 3] = "";
            WideCharToMultiByte(CP_ACP, 0, folder, -1, text, sizeof text, nullptr, nullptr);
            p.folder = text;
        }
        EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(inner)));
        Cancel(p);
        EXPECT_EQ(CurrentFolder(), start);
    }
    Picker p = OpenPicker(w, IDC_INPUT_PICK, start);
    ASSERT_NE(p.box, nullptr);
    TypeAndConfirm(p, inner + "pick.txt");
    EXPECT_TRUE(WaitGone(p.box));
    EXPECT_TRUE(FieldBecomes(w, IDC_INPUT, inner + "pick.txt"));
    EXPECT_EQ(CurrentFolder(), start);
    // The next picker still opens where the pick was made (for a field that
    // names no folder that is there).
    w.SetText(IDC_NOMASK, work + "nowhere\\nomask.txt");
    p = OpenPicker(w, IDC_NOMASK_PICK, start);
    ASSERT_NE(p.box, nullptr);
    EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(inner)));
    Cancel(p);
    EXPECT_EQ(CurrentFolder(), start);
}

// A picked name reaches the field whole, also where the code page lacks a
// character ("Go!" then refuses it rather than using a look-alike).
TEST(Pickers, APickedNameKeepsWhatTheCodePageLacks)
{
    std::string work = FreshWorkFolder("picker-wide");
    wchar_t folder[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, work.c_str(), -1, folder, MAX_PATH);
    std::wstring name = std::wstring(folder) + L"\u0101.txt";
    WindowDriver w;
    Picker p = OpenPicker(w, IDC_MASK_PICK, StartFolder());
    ASSERT_NE(p.box, nullptr);
    SetDlgItemTextW(p.box, PickerNameBox, name.c_str());
    PostMessageA(p.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(p.box, IDOK));
    EXPECT_TRUE(WaitGone(p.box));
    for (int i = 0; i < 300 && w.TextW(IDC_MASK) != name; i++)
        Sleep(10);
    EXPECT_TRUE(w.TextW(IDC_MASK) == name);
    std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Name or text not in the system's code page!");
    EXPECT_FALSE(Exists(work + "a.txt"));
}

std::string Slashed(std::string path)
{
    for (char& c : path)
        c = c == '\\' ? '/' : c;
    return path;
}

// Each picker starts in its field's own folder, proposing the field's file
// name, whatever folder the last pick left. Handed a path written with
// slashes, or relative to the current folder, the open picker proposed it
// whole in another folder, and accepting it said "File does not exist". A
// folder that is not there leaves the picker where the last pick was made,
// with the name alone.
TEST(Pickers, EachStartsInItsFieldsFolderWithItsName)
{
    std::string work = FreshWorkFolder("picker-own-folder");
    std::string own = work + "own\\", elsewhere = work + "elsewhere\\";
    CreateDirectoryA(own.c_str(), nullptr);
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    Spill(own + "in.txt", "x\n");
    Spill(own + "out.txt", "keep\n");
    // Another drive, with a blank in the name, as a user's folder may be.
    std::string drive = "C:\\vendrel picker\\";
    std::error_code ignored;
    std::filesystem::create_directories(drive, ignored);
    Spill(drive + "notes.txt", "x\n");
    WindowDriver w;
    // The current folder moves away, but for the relative name, which
    // names a file in the current folder.
    struct Case {
        int button, field;
        std::string text, folder, proposed, current;
    } cases[] = {
        {IDC_INPUT_PICK, IDC_INPUT, "gui_work\\picker-own-folder\\own\\in.txt", own, "in.txt", StartFolder()},
        {IDC_INPUT_PICK, IDC_INPUT, drive + "notes.txt", drive, "notes.txt", elsewhere},
        {IDC_INPUT_PICK, IDC_INPUT, own + "in.txt", own, "in.txt", elsewhere},
        {IDC_INPUT_PICK, IDC_INPUT, Slashed(own) + "in.txt", own, "in.txt", elsewhere},
        {IDC_MASK_PICK, IDC_MASK, own + "out.txt", own, "out.txt", elsewhere},
        {IDC_NOMASK_PICK, IDC_NOMASK, own + "new.txt", own, "new.txt", elsewhere},
        {IDC_MASK_PICK, IDC_MASK, work + "missing\\new.txt", own, "new.txt", elsewhere}, // where the last pick was
        {IDC_LIST_PICK, IDC_LIST_PATH, own + "in.txt", own, "in.txt", elsewhere},
    };
    w.Click(IDC_LIST); // its field and picker shown
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        w.SetText(c.field, c.text);
        Picker p = OpenPicker(w, c.button, c.current);
        ASSERT_NE(p.box, nullptr);
        EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(c.folder)));
        EXPECT_EQ(p.proposed, c.proposed);
        if (c.text.find("missing") != std::string::npos) {
            Cancel(p);
            continue;
        }
        TakeAsProposed(w, p, c.field, c.folder + c.proposed);
    }
    EXPECT_EQ(Slurp(own + "out.txt"), "keep\n");
    EXPECT_FALSE(Exists(own + "new.txt"));
    SetCurrentDirectoryA(StartFolder().c_str());
}

// A bare name or a relative path means a file of the current folder, as
// "Go!" reads it: its picker opens there, proposing the name, whichever
// folder the last pick was made in. The default "input.txt" in a folder
// that holds one is picked as it stands. A folder that is not there opens
// where the last pick was made, and so does an empty field.
TEST(Pickers, ABareNameOrARelativePathOpensInTheCurrentFolder)
{
    std::string work = FreshWorkFolder("picker-current");
    std::string current = work + "current\\", picked = work + "picked\\", sub = current + "sub\\";
    for (const std::string& folder : {current, picked, sub})
        CreateDirectoryA(folder.c_str(), nullptr);
    Spill(current + "input.txt", "x\n");
    Spill(sub + "in.txt", "x\n");
    Spill(picked + "first.txt", "x\n");
    WindowDriver w;
    // The last pick made in a folder of its own, before each case.
    auto lastPickInPicked = [&] {
        w.SetText(IDC_INPUT, picked + "first.txt");
        Picker p = OpenPicker(w, IDC_INPUT_PICK, current);
        ASSERT_NE(p.box, nullptr);
        PostMessageA(p.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(p.box, IDOK));
        ASSERT_TRUE(WaitGone(p.box));
        ASSERT_TRUE(FieldBecomes(w, IDC_INPUT, picked + "first.txt"));
    };
    struct Case {
        int button, field;
        std::string text, folder, proposed;
        bool take; // taken as proposed, without a complaint
    } cases[] = {
        {IDC_INPUT_PICK, IDC_INPUT, "input.txt", current, "input.txt", true},
        {IDC_MASK_PICK, IDC_MASK, "mask.txt", current, "mask.txt", false},
        {IDC_INPUT_PICK, IDC_INPUT, "sub\\in.txt", sub, "in.txt", true},
        {IDC_NOMASK_PICK, IDC_NOMASK, "sub/new.txt", sub, "new.txt", false},
        {IDC_INPUT_PICK, IDC_INPUT, ".\\input.txt", current, "input.txt", true},
        {IDC_MASK_PICK, IDC_MASK, "missing\\new.txt", picked, "new.txt", false},
        {IDC_NOMASK_PICK, IDC_NOMASK, "", picked, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        lastPickInPicked();
        w.SetText(c.field, c.text);
        Picker p = OpenPicker(w, c.button, current);
        ASSERT_NE(p.box, nullptr);
        EXPECT_EQ(Lower(p.folder), Lower(WithoutSeparator(c.folder)));
        EXPECT_EQ(p.proposed, c.proposed);
        if (c.take)
            TakeAsProposed(w, p, c.field, c.folder + c.proposed);
        else
            Cancel(p);
    }
    SetCurrentDirectoryA(StartFolder().c_str());
}

TEST(Drops, TheFirstNameFillsTheFieldOfTheGroupBox)
{
    WindowDriver w;
    struct Case {
        int group, field;
    } cases[] = {{IDC_INPUT_GROUP, IDC_INPUT},
                 {IDC_MASK_GROUP, IDC_MASK},
                 {IDC_NOMASK_GROUP, IDC_NOMASK},
                 {IDC_FILTER_GROUP, IDC_LIST_PATH}}; // with the list's field shown
    w.Click(IDC_LIST);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        std::string first = "C:\\drop\\first " + std::to_string(c.group) + ".txt";
        w.Drop(c.group, {first, "C:\\drop\\second.txt", "C:\\drop\\third.txt"});
        EXPECT_EQ(w.Text(c.field), first);
        const char* caption = c.group == IDC_INPUT_GROUP  ? " &Input "
                            : c.group == IDC_MASK_GROUP   ? " &MaskOut "
                            : c.group == IDC_NOMASK_GROUP ? " &NoMaskOut "
                                                          : " &Filter ";
        EXPECT_EQ(w.Text(c.group), caption);
    }
    // A folder is taken as it comes.
    w.Drop(IDC_INPUT_GROUP, {"C:\\windows"});
    EXPECT_EQ(w.Text(IDC_INPUT), "C:\\windows");
}

TEST(Drops, LongNamesArriveWhole)
{
    WindowDriver w;
    for (size_t length : {259u, 260u, 261u, 400u, 2000u}) {
        std::string name = "C:\\" + std::string(length - 3, 'n');
        w.Drop(IDC_MASK_GROUP, {name});
        EXPECT_EQ(w.Text(IDC_MASK), name) << length;
    }
}

} // namespace
