// The folder browser's callback, called directly with a window of the test's own in the place
// of the browser. Needs a display: it makes windows and shows a real message box.
#include "platform/win32/folder_browser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "import_hook.h"
#include "platform/win32/scoped_handle.h"
#include "support/cp932_text.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

using test::DebugOutputCapture;
using test::ImportWatch;
using test::TempDir;
using test::WriteBytes;

// The browser messages, by their numbers, so a wrong header value cannot hide a wrong message.
constexpr UINT kEnableOk = 0x465;
constexpr UINT kSetSelectionA = 0x466;
constexpr char kGameExecutable[] = "larkvane.exe";
const std::string kSelectedText = test::Cp932("選択された");
constexpr char kEditBefore[] = "before";

struct ReceivedMessage {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::string edit_text;  // the edit field's text when the message came
};

void PrintTo(const ReceivedMessage& m, std::ostream* out) {
  *out << "message 0x" << std::hex << m.message << " wParam 0x" << m.wparam << " lParam 0x"
       << m.lparam << std::dec << " edit \"" << m.edit_text << "\"";
}

std::string WindowText(HWND window) {
  char text[1024] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

// A top-level window that records every message it receives, with one child of class EDIT:
// what the callback needs of the browser.
class StandInBrowser {
 public:
  StandInBrowser() {
    static const ATOM registered = [] {
      WNDCLASSA window_class{};
      window_class.lpfnWndProc = &StandInBrowser::Procedure;
      window_class.hInstance = ::GetModuleHandleA(nullptr);
      window_class.lpszClassName = "UpdatePatchStandInBrowser";
      return ::RegisterClassA(&window_class);
    }();
    EXPECT_NE(registered, 0) << "error " << ::GetLastError();
    window_ = ::CreateWindowExA(0, "UpdatePatchStandInBrowser", "stand-in",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300, nullptr,
                                nullptr, ::GetModuleHandleA(nullptr), this);
    EXPECT_NE(window_, nullptr) << "no window, error " << ::GetLastError()
                                << " (is there a display?)";
    if (window_ == nullptr) return;
    edit_ = ::CreateWindowExA(0, "EDIT", kEditBefore, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10,
                              10, 300, 24, window_, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(edit_, nullptr) << "no edit field, error " << ::GetLastError();
    received.clear();
  }
  ~StandInBrowser() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  StandInBrowser(const StandInBrowser&) = delete;
  StandInBrowser& operator=(const StandInBrowser&) = delete;

  bool valid() const { return window_ != nullptr && edit_ != nullptr; }
  HWND window() const { return window_; }
  std::string EditText() const { return WindowText(edit_); }

  // The messages of the browser's own range (WM_USER up), in the order they came.
  std::vector<ReceivedMessage> BrowserMessages() const {
    std::vector<ReceivedMessage> messages;
    for (const ReceivedMessage& m : received) {
      if (m.message >= WM_USER && m.message < WM_APP) messages.push_back(m);
    }
    return messages;
  }

  std::vector<ReceivedMessage> received;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      ::SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<StandInBrowser*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr) {
      self->received.push_back(
          {message, wparam, lparam, self->edit_ != nullptr ? self->EditText() : std::string()});
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  HWND edit_ = nullptr;
};

bool SameMessages(const std::vector<ReceivedMessage>& actual,
                  const std::vector<ReceivedMessage>& expected, bool compare_edit) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i].message != expected[i].message || actual[i].wparam != expected[i].wparam ||
        actual[i].lparam != expected[i].lparam ||
        (compare_edit && actual[i].edit_text != expected[i].edit_text)) {
      return false;
    }
  }
  return true;
}

std::string Describe(const std::vector<ReceivedMessage>& messages) {
  std::ostringstream out;
  for (const ReceivedMessage& m : messages) {
    PrintTo(m, &out);
    out << "\n";
  }
  return out.str();
}

// What the callback tests for, for as long as it lives.
class BrowsedExecutable {
 public:
  BrowsedExecutable() { SetBrowsedGameExecutable(&name_); }
  ~BrowsedExecutable() { SetBrowsedGameExecutable(nullptr); }

 private:
  const std::string name_ = kGameExecutable;
};

// Every path that PathFileExistsA is asked about while it lives.
class ExistenceTests : public ImportWatch<ExistenceTests> {
 public:
  ExistenceTests()
      : ImportWatch("SHLWAPI.dll", "PathFileExistsA", reinterpret_cast<const void*>(&Recording)) {}

  std::vector<std::string> Take() {
    std::vector<std::string> paths;
    paths.swap(paths_);
    return paths;
  }

 private:
  static BOOL WINAPI Recording(LPCSTR path) {
    ExistenceTests& self = current();
    self.paths_.push_back(path != nullptr ? path : "(null)");
    return self.original<decltype(&::PathFileExistsA)>()(path);
  }

  std::vector<std::string> paths_;
};

// The callback in a stand-in browser, testing for the game executable.
class BrowseCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(browser_.valid()); }

  StandInBrowser browser_;
  BrowsedExecutable executable_;
};

TEST_F(BrowseCallbackTest, InitializedSelectsTheDataThenDisablesOk) {
  DebugOutputCapture debug;
  ASSERT_TRUE(debug.installed());
  static const char kFirstSelection[] = "C:";
  const LPARAM data = reinterpret_cast<LPARAM>(kFirstSelection);

  int result = BrowseCallbackProc(browser_.window(), BFFM_INITIALIZED, 0, data);
  // Taken at once: a failing check writes to the debug output too.
  EXPECT_EQ(debug.TakeTexts(), std::vector<std::string>{});
  EXPECT_EQ(result, 0);
  const std::vector<ReceivedMessage> with_data = {{kSetSelectionA, TRUE, data, kEditBefore},
                                                  {kEnableOk, 0, 0, kEditBefore}};
  EXPECT_TRUE(SameMessages(browser_.BrowserMessages(), with_data, false))
      << Describe(browser_.BrowserMessages());

  browser_.received.clear();
  debug.TakeTexts();
  result = BrowseCallbackProc(browser_.window(), BFFM_INITIALIZED, 0, 0);
  EXPECT_EQ(debug.TakeTexts(), std::vector<std::string>{});
  EXPECT_EQ(result, 0);
  const std::vector<ReceivedMessage> without_data = {{kEnableOk, 0, 0, kEditBefore}};
  EXPECT_TRUE(SameMessages(browser_.BrowserMessages(), without_data, false))
      << Describe(browser_.BrowserMessages());

  EXPECT_EQ(browser_.EditText(), kEditBefore);
}

// An item list for a folder, released when done.
ScopedItemList ItemListOf(const std::string& folder) {
  ScopedItemList item(::ILCreateFromPathA(folder.c_str()));
  EXPECT_TRUE(item.IsValid()) << "no item list for " << folder;
  return item;
}

ScopedItemList MyComputer() {
  LPITEMIDLIST item = nullptr;
  EXPECT_EQ(::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &item), S_OK);
  return ScopedItemList(item);
}

struct SelectionCase {
  const char* what;
  std::string folder;  // empty for an item without a file-system path
  bool enabled;
};

// OK follows the last selection: enabled, with the folder in the edit field, only while the
// selected folder holds something named like the game executable. Each change writes
// "選択された" and then the candidate to the debug output.
TEST_F(BrowseCallbackTest, SelectionChangeEnablesOkOnlyForAGameFolder) {
  TempDir dir;
  const std::string with_file = dir.MakeFolder("with file");
  WriteBytes(with_file + "\\" + kGameExecutable, "MZ");
  const std::string without = dir.MakeFolder("without");
  WriteBytes(without + "\\larkvane.ex", "MZ");
  WriteBytes(without + "\\larkvane.exe.lnk", "L");
  const std::string with_folder = dir.MakeFolder("with folder");
  dir.MakeFolder("with folder\\larkvane.exe");
  const SelectionCase cases[] = {
      {"a folder holding the game executable", with_file, true},
      {"a folder without it", without, false},
      {"a folder holding a sub-folder of that name", with_folder, true},
      {"the game folder again", with_file, true},
      {"no file-system path (My Computer)", "", false},
  };

  DebugOutputCapture debug;
  ASSERT_TRUE(debug.installed());
  ExistenceTests tested;
  ASSERT_TRUE(tested.installed());
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedItemList item = c.folder.empty() ? MyComputer() : ItemListOf(c.folder);
    ASSERT_TRUE(item.IsValid());
    const std::string edit_before = browser_.EditText();
    browser_.received.clear();
    debug.TakeTexts();

    const int result = BrowseCallbackProc(browser_.window(), BFFM_SELCHANGED,
                                          reinterpret_cast<LPARAM>(item.Get()), 0);
    // Taken at once: a failing check writes to the debug output too.
    const std::vector<std::string> texts = debug.TakeTexts();
    const std::vector<std::string> candidates = tested.Take();

    EXPECT_EQ(result, 0);

    // The edit field still held its old text when OK was enabled or disabled.
    const std::vector<ReceivedMessage> expected = {{kEnableOk, 0, c.enabled ? 1 : 0, edit_before}};
    EXPECT_TRUE(SameMessages(browser_.BrowserMessages(), expected, true))
        << Describe(browser_.BrowserMessages());
    EXPECT_EQ(browser_.EditText(), c.enabled ? c.folder : edit_before);
    if (c.folder.empty()) {
      EXPECT_EQ(texts, std::vector<std::string>{kSelectedText});
      EXPECT_EQ(candidates, std::vector<std::string>{}) << "a candidate was tested";
    } else {
      const std::string candidate = c.folder + "\\" + kGameExecutable;
      EXPECT_EQ(texts, (std::vector<std::string>{kSelectedText, candidate}));
      EXPECT_EQ(candidates, std::vector<std::string>{candidate});
    }
  }
}

// A candidate path is tested only while it would fit a 2048-byte buffer with its NUL; a longer
// one disables OK untested, as a folder without the game would.
TEST_F(BrowseCallbackTest, SelectionChangeTestsOnlyACandidateThatFits) {
  TempDir dir;
  const std::string folder = dir.MakeFolder("long");
  const ScopedItemList item = ItemListOf(folder);
  ASSERT_TRUE(item.IsValid());
  struct LengthCase {
    const char* what;
    std::size_t candidate_length;
    bool tested;
  };
  const LengthCase cases[] = {
      {"2047 bytes, the longest that fits", 2047, true},
      {"2048 bytes, one too many", 2048, false},
      {"4096 bytes", 4096, false},
  };
  DebugOutputCapture debug;
  ASSERT_TRUE(debug.installed());
  ExistenceTests tested;
  ASSERT_TRUE(tested.installed());
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string executable(c.candidate_length - folder.size() - 1, 'x');
    SetBrowsedGameExecutable(&executable);
    browser_.received.clear();
    debug.TakeTexts();
    const int result = BrowseCallbackProc(browser_.window(), BFFM_SELCHANGED,
                                          reinterpret_cast<LPARAM>(item.Get()), 0);
    SetBrowsedGameExecutable(nullptr);
    const std::vector<std::string> texts = debug.TakeTexts();
    const std::vector<std::string> candidates = tested.Take();

    EXPECT_EQ(result, 0);
    const std::string candidate = folder + "\\" + executable;
    ASSERT_EQ(candidate.size(), c.candidate_length);
    if (c.tested) {
      EXPECT_EQ(texts, (std::vector<std::string>{kSelectedText, candidate}));
      EXPECT_EQ(candidates, std::vector<std::string>{candidate});
    } else {
      EXPECT_EQ(texts, std::vector<std::string>{kSelectedText});
      EXPECT_EQ(candidates, std::vector<std::string>{}) << "an overlong candidate was tested";
    }
    // No such file either way, so OK ends disabled.
    const std::vector<ReceivedMessage> expected = {{kEnableOk, 0, 0, browser_.EditText()}};
    EXPECT_TRUE(SameMessages(browser_.BrowserMessages(), expected, true))
        << Describe(browser_.BrowserMessages());
  }
}

// The message boxes of this thread, read and answered with OK from a second thread, as a
// user would. Every box is closed, so an unexpected one cannot hang the test.
class BoxAnswerer {
 public:
  struct Box {
    HWND owner;
    bool owner_enabled;
    std::string title;
    std::string text;
    HICON icon;
    std::vector<int> buttons;  // the ids of the visible buttons
  };

  BoxAnswerer() : thread_id_(::GetCurrentThreadId()), thread_([this] { Watch(); }) {}
  ~BoxAnswerer() { Stop(); }

  // Ends the watch and gives the boxes seen.
  std::vector<Box> Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return boxes_;
  }

 private:
  void Watch() {
    while (!done_) {
      HWND box = FindBox();
      if (box != nullptr) {
        boxes_.push_back(Read(box));
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        // Until it is gone, so it is not read twice.
        while (!done_ && ::IsWindow(box)) ::Sleep(10);
      }
      ::Sleep(10);
    }
  }

  static BOOL CALLBACK TakeBox(HWND window, LPARAM result) {
    char class_name[16] = {};
    ::GetClassNameA(window, class_name, sizeof class_name);
    if (std::string(class_name) != "#32770" || !::IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(result) = window;
    return FALSE;
  }

  HWND FindBox() const {
    HWND found = nullptr;
    ::EnumThreadWindows(thread_id_, &BoxAnswerer::TakeBox, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  static Box Read(HWND box) {
    Box seen{};
    seen.owner = ::GetWindow(box, GW_OWNER);
    seen.owner_enabled = seen.owner != nullptr && ::IsWindowEnabled(seen.owner);
    seen.title = WindowText(box);
    seen.text = WindowText(::GetDlgItem(box, 0xFFFF));
    seen.icon = reinterpret_cast<HICON>(::SendDlgItemMessageA(box, 1088, STM_GETICON, 0, 0));
    for (const int id :
         {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO, IDTRYAGAIN, IDCONTINUE}) {
      HWND button = ::GetDlgItem(box, id);
      if (button != nullptr && ::IsWindowVisible(button)) seen.buttons.push_back(id);
    }
    return seen;
  }

  const DWORD thread_id_;
  std::atomic<bool> done_{false};
  std::vector<Box> boxes_;
  std::thread thread_;
};

// The arguments of every MessageBoxA while it lives, for the flags that cannot be seen on the
// box under Wine (MB_TOPMOST).
class MessageBoxCalls : public ImportWatch<MessageBoxCalls> {
 public:
  struct Call {
    HWND owner;
    std::string text;
    std::string title;
    UINT type;
  };

  MessageBoxCalls()
      : ImportWatch("USER32.dll", "MessageBoxA", reinterpret_cast<const void*>(&Recording)) {}

  std::vector<Call> calls;

 private:
  static int WINAPI Recording(HWND owner, LPCSTR text, LPCSTR title, UINT type) {
    MessageBoxCalls& self = current();
    self.calls.push_back(
        {owner, text != nullptr ? text : "(null)", title != nullptr ? title : "(null)", type});
    return self.original<decltype(&::MessageBoxA)>()(owner, text, title, type);
  }
};

// A typed name that cannot be resolved: a warning owned by the browser, titled with the fixed
// text and showing the name, then an empty edit field, and the browser stays open.
TEST_F(BrowseCallbackTest, FailedValidationWarnsAndClearsTheEditField) {
  MessageBoxCalls boxes_shown;
  ASSERT_TRUE(boxes_shown.installed());
  // As typed, in code page 932.
  static const std::string kTyped = test::Cp932("Q:\\ゲーム\\無い");
  browser_.received.clear();

  BoxAnswerer answerer;
  const int result = BrowseCallbackProc(browser_.window(), BFFM_VALIDATEFAILEDA,
                                        reinterpret_cast<LPARAM>(kTyped.c_str()), 0);
  const std::vector<BoxAnswerer::Box> seen = answerer.Stop();

  EXPECT_EQ(result, 1);
  ASSERT_EQ(seen.size(), 1u);
  const BoxAnswerer::Box& box = seen[0];
  EXPECT_EQ(box.owner, browser_.window());
  EXPECT_FALSE(box.owner_enabled) << "the browser was not disabled under its box";
  EXPECT_EQ(box.title, test::Cp932("無効なフォルダー名が入力されました"));
  EXPECT_EQ(box.text, kTyped);
  EXPECT_EQ(box.icon, ::LoadIconA(nullptr, IDI_WARNING)) << "not the warning icon";
  EXPECT_NE(box.icon, nullptr);
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  ASSERT_EQ(boxes_shown.calls.size(), 1u);
  EXPECT_EQ(boxes_shown.calls[0].owner, browser_.window());
  EXPECT_EQ(boxes_shown.calls[0].type, static_cast<UINT>(MB_ICONWARNING | MB_TOPMOST));
  EXPECT_EQ(browser_.EditText(), "");
  EXPECT_TRUE(browser_.BrowserMessages().empty()) << Describe(browser_.BrowserMessages());
}

// Events the callback does not handle change nothing and keep the browser's default.
TEST_F(BrowseCallbackTest, OtherEventsDoNothing) {
  DebugOutputCapture debug;
  ASSERT_TRUE(debug.installed());
  static const wchar_t kTypedWide[] = L"Q:\\missing";
  const struct {
    const char* what;
    UINT event;
    LPARAM lparam;
  } cases[] = {
      {"BFFM_VALIDATEFAILEDW", BFFM_VALIDATEFAILEDW, reinterpret_cast<LPARAM>(kTypedWide)},
      {"BFFM_IUNKNOWN", BFFM_IUNKNOWN, 0},
      {"an unknown event", 99, 0},
  };
  BoxAnswerer answerer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    browser_.received.clear();
    debug.TakeTexts();
    const int result = BrowseCallbackProc(browser_.window(), c.event, c.lparam, 0);
    EXPECT_EQ(debug.TakeTexts(), std::vector<std::string>{});
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(browser_.BrowserMessages().empty()) << Describe(browser_.BrowserMessages());
    EXPECT_EQ(browser_.EditText(), kEditBefore);
  }
  EXPECT_TRUE(answerer.Stop().empty()) << "a message box was shown";
}

}  // namespace
}  // namespace update_patch
